// The service's insides, shared by the files its routes are in: the
// server's state (TServer::TImpl), what a handler is given, and the limits
// the routes keep. Routes are members of TImpl, one file per concern.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ApiJson.h"
#include "Archive.h"
#include "ArchivePool.h"
#include "AuditWriter.h"
#include "Listener.h"
#include "Server.h"
#include "Sessions.h"
#include "SignInLimits.h"

inline constexpr const char* kSessionCookie = "quorlin_session";
inline constexpr size_t kMaxBody = 1 << 20;
// A sign-in's body holds a name and a password: a few hundred bytes.
inline constexpr size_t kMaxSignInBody = 4 << 10;
inline constexpr int kMaxLimit = 1000, kDefaultLimit = 100;
inline constexpr uint64_t kMaxCsvNotes = 100000;
// Five tries for one name within ten minutes, the fifth failing, lock it for
// ten; one address may try thirty times in ten minutes, whatever the names.
inline constexpr int kMaxFailures = 5, kMaxAddressTries = 30;
inline constexpr int64_t kFailureWindow = 600, kLockSeconds = 600;
// How long the accounts read from the archive are taken as they stand: a
// removed account, a new role or a new password ends its sessions within this.
inline constexpr int64_t kAccountsFreshSeconds = 2;

// What a handler is given: the request's session and an archive connection.
struct TContext {
  std::string token;
  TSession session;
  TArchive* archive = nullptr;
  std::string client;
};

// cpp-httplib's routing and answers, run on requests the listener has read
// whole.
class TRouter : public httplib::Server {
 public:
  bool Run(httplib::Stream& stream, bool close, bool& closed) {
    return process_request(stream, close, closed, nullptr);
  }
};

// A note found, as the API answers it.
json NoteJson(const TFoundNote& n);

struct TServer::TImpl {
  explicit TImpl(TServerOptions o)
      : options(std::move(o)),
        pool(options.db),
        sessions(options.sessionSeconds, options.sessionLifetimeSeconds),
        nameTries(kMaxFailures, kFailureWindow, kLockSeconds, options.failureSweepAt),
        addressTries(kMaxAddressTries, kFailureWindow, kLockSeconds, options.failureSweepAt) {
    if (!options.clock)
      options.clock = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      };
  }
  ~TImpl() {
    if (tlsContext) SSL_CTX_free(tlsContext);
  }

  TServerOptions options;
  TArchivePool pool;
  TAuditWriter audit;
  TRouter router;
  TListener listener;
  SSL_CTX* tlsContext = nullptr;
  bool tls = false;
  std::string dummyHash;  // verified against for a name with no account
  std::string pagePolicy;

  TSessions sessions;
  TTryLimit nameTries, addressTries;

  // The accounts as last read, and when.
  std::mutex accountsMutex;
  std::map<std::string, TAccount> accounts;
  std::optional<int64_t> accountsReadAt;
  // Account changes one at a time, so the last administrator stays.
  std::mutex accountChanges;

  int64_t Now() const { return options.clock(); }

  void Log(const std::string& line) { std::fprintf(stderr, "quorlin-server: %s\n", line.c_str()); }

  using THandler = std::function<void(const httplib::Request&, httplib::Response&, TContext&)>;

  // The requests every route shares (Server.cpp).
  bool Record(const TContext& c, const std::string& user, const std::string& action,
              const std::string& pattern, const std::string& filters, const std::string& reason,
              int64_t results);
  // Whether the session's account still stands as it signed in: there, with
  // the same role and the same password. The accounts are read again when
  // older than a moment.
  bool AccountStands(const TSession& s, TArchive& archive, bool& stands);
  void AccountsChanged();
  std::string TokenOf(const httplib::Request& req) const;
  // Why a request that changes something, or runs a search, may not be
  // served as sent: a page of another site sent it, or its body is not JSON.
  std::string CrossSiteProblem(const httplib::Request& req) const;
  // A route that needs a session of at least `role` whose account still
  // stands; a request that changes something (`changes`) also needs the
  // session's CSRF token. A signed-in request refused is audited.
  httplib::Server::Handler Route(TRole role, bool changes, THandler handler);
  void Serve(const httplib::Request& req, httplib::Response& res, TContext& c,
             const THandler& handler);
  bool ReadBody(const httplib::Request& req, httplib::Response& res, json& body);
  void Failed(httplib::Response& res, TContext& c);
  void Unaudited(httplib::Response& res);
  void Routes();

  // Sign-in, sessions and passwords (SignInRoutes.cpp).
  void Login(const httplib::Request& req, httplib::Response& res, TContext& c);
  void Logout(const httplib::Request&, httplib::Response& res, TContext& c);
  void Session(const httplib::Request&, httplib::Response& res, TContext& c);
  // A wrong current password counts toward the name's lock, as a failed
  // sign-in does. A change ends the account's other sessions and gives this
  // one a new CSRF token, which the answer carries.
  void Password(const httplib::Request& req, httplib::Response& res, TContext& c);

  // Searches, pictures and stats (SearchRoutes.cpp).
  bool SearchArguments(const httplib::Request& req, httplib::Response& res, json& body,
                       TFindQuery& q, std::string& reason);
  void Find(const httplib::Request& req, httplib::Response& res, TContext& c);
  // The notes found as CSV, each field a spreadsheet would run as a formula
  // written behind a '.
  void FindCsv(const httplib::Request& req, httplib::Response& res, TContext& c);
  void Picture(const httplib::Request& req, httplib::Response& res, TContext& c);
  void Stats(const httplib::Request&, httplib::Response& res, TContext& c);

  // The watch list (WatchRoutes.cpp).
  void WatchList(const httplib::Request&, httplib::Response& res, TContext& c);
  void WatchAdd(const httplib::Request& req, httplib::Response& res, TContext& c);
  void WatchRemove(const httplib::Request& req, httplib::Response& res, TContext& c);
  void WatchHits(const httplib::Request&, httplib::Response& res, TContext& c);

  // Accounts and the audit trail (AccountRoutes.cpp).
  void Users(const httplib::Request&, httplib::Response& res, TContext& c);
  void UserAdd(const httplib::Request& req, httplib::Response& res, TContext& c);
  void UserRemove(const httplib::Request& req, httplib::Response& res, TContext& c);
  void Audit(const httplib::Request& req, httplib::Response& res, TContext& c);
};
