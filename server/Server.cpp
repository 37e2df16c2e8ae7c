#include "Server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "Archive.h"
#include "ArchiveQuery.h"
#include "Credentials.h"
#include "FoundColumns.h"
#include "Listener.h"
#include "Png.h"
#include "SerialPicture.h"
#include "Sessions.h"
#include "SignInLimits.h"
#include "WatchList.h"

// The page, made part of the program at build time (page/index.html).
extern const char kServerPage[];
extern const size_t kServerPageSize;

using json = nlohmann::json;

namespace {

constexpr const char* kSessionCookie = "quorlin_session";
constexpr size_t kMaxBody = 1 << 20;
// A sign-in's body holds a name and a password: a few hundred bytes.
constexpr size_t kMaxSignInBody = 4 << 10;
constexpr int kMaxLimit = 1000, kDefaultLimit = 100;
constexpr uint64_t kMaxCsvNotes = 100000;
// Five tries for one name within ten minutes, the fifth failing, lock it for
// ten; one address may try thirty times in ten minutes, whatever the names.
constexpr int kMaxFailures = 5, kMaxAddressTries = 30;
constexpr int64_t kFailureWindow = 600, kLockSeconds = 600;
// How long the accounts read from the archive are taken as they stand: a
// removed account, a new role or a new password ends its sessions within this.
constexpr int64_t kAccountsFreshSeconds = 2;

std::string Base64(const unsigned char* bytes, size_t size) {
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                static_cast<int>(size));
  text.resize(static_cast<size_t>(std::max(n, 0)));
  return text;
}

// The page's policy: its one script is allowed by its hash, nothing inline
// beside it.
std::string PagePolicy() {
  const std::string_view page(kServerPage, kServerPageSize);
  const size_t open = page.find("<script>");
  const size_t close = page.find("</script>", open);
  std::string script = "'none'";
  if (open != std::string_view::npos && close != std::string_view::npos) {
    const std::string_view body = page.substr(open + 8, close - open - 8);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(body.data(), body.size(), digest, &size, EVP_sha256(), nullptr) == 1)
      script = "'sha256-" + Base64(digest, size) + "'";
  }
  return "default-src 'none'; script-src " + script +
         "; style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' blob:;"
         " form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

std::string LocalTimeText(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  char text[32] = "";
  if (localtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

int64_t WallClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string JsonText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(JsonText(body), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& why) {
  Answer(res, status, json{{"error", why}});
}

// A name as the audit trail keeps it: one longer than any account's is cut,
// with its length said.
std::string RecordedName(const std::string& name) {
  if (name.size() <= kMaxAccountName) return name;
  size_t cut = kMaxAccountName;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "… (" + std::to_string(name.size()) + " bytes)";
}

// The archive connections of the request threads: one each, opened when a
// thread first needs one and kept for the next request.
class TArchivePool {
 public:
  explicit TArchivePool(std::string db) : db_(std::move(db)) {}
  std::unique_ptr<TArchive> Take(std::string& error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<TArchive> archive = std::move(idle_.back());
        idle_.pop_back();
        return archive;
      }
    }
    std::unique_ptr<TArchive> archive = OpenArchive(db_, TOpenMode::Existing, error);
    if (archive && !archive->PrepareForService()) {
      error = archive->Error();
      return nullptr;
    }
    return archive;
  }
  void Give(std::unique_ptr<TArchive> archive) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(archive));
  }

 private:
  std::string db_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<TArchive>> idle_;
};

// The audit trail's writer. A request queues its entry and waits; the writer
// takes every entry queued, appends them in one transaction, and wakes the
// requests it held once they are committed: many requests share one synced
// commit.
class TAuditWriter {
 public:
  bool Start(std::unique_ptr<TArchive> archive) {
    archive_ = std::move(archive);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~TAuditWriter() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // True once the entry is committed.
  bool Write(TAuditEntry entry) {
    auto ticket = std::make_shared<TTicket>();
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return false;
    queue_.push_back({std::move(entry), ticket});
    wake_.notify_all();
    done_.wait(lock, [&] { return ticket->done; });
    return ticket->ok;
  }

 private:
  struct TTicket {
    bool done = false, ok = false;
  };
  struct TQueued {
    TAuditEntry entry;
    std::shared_ptr<TTicket> ticket;
  };
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to write
      std::vector<TQueued> batch;
      batch.swap(queue_);
      lock.unlock();
      std::vector<TAuditEntry> entries;
      entries.reserve(batch.size());
      for (const TQueued& q : batch) entries.push_back(q.entry);
      const bool ok = archive_->AppendAudit(entries);
      if (!ok) std::fprintf(stderr, "quorlin-server: audit: %s\n", archive_->Error().c_str());
      lock.lock();
      for (TQueued& q : batch) {
        q.ticket->done = true;
        q.ticket->ok = ok;
      }
      done_.notify_all();
    }
  }
  std::unique_ptr<TArchive> archive_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<TQueued> queue_;
  bool stopping_ = false;
};

// What a handler is given: the request's session and an archive connection.
struct TContext {
  std::string token;
  TSession session;
  TArchive* archive = nullptr;
  std::string client;
};

std::string Field(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A whole number in a body, given as a number or as digits; false when it
// is neither, or over `most`.
bool ReadCount(const json& body, const char* key, int64_t fallback, int64_t most, int64_t& value) {
  value = fallback;
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(most)) return false;
    value = it->get<int64_t>();
    return true;
  }
  if (!it->is_string()) return false;
  const std::string text = it->get<std::string>();
  if (text.empty()) return true;
  if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoll(text);
  return value <= most;
}

constexpr const char* kFilterKeys[] = {"from",    "to",       "denomination", "currency", "result",
                                       "machine", "tolerant", "offset",       "limit"};

// The filters of a search as the audit trail keeps them: a JSON object of
// those given.
std::string FiltersText(const json& body) {
  json filters = json::object();
  for (const char* key : kFilterKeys)
    if (const auto it = body.find(key); it != body.end() && !it->is_null()) filters[key] = *it;
  return JsonText(filters);
}

// Reads a search from its body; false, with `why`, when it is not one.
bool ReadFindQuery(const json& body, TFindQuery& q, std::string& why) {
  const std::string pattern = Field(body, "pattern");
  if (pattern.empty()) {
    why = "pattern is required";
    return false;
  }
  q.pattern = CompileSerialPattern(pattern);
  int64_t t = 0;
  if (const std::string from = Field(body, "from"); !from.empty()) {
    if (!ParseNoteTime(from, false, t)) {
      why = "from: expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS";
      return false;
    }
    q.from = t;
  }
  if (const std::string to = Field(body, "to"); !to.empty()) {
    if (!ParseNoteTime(to, true, t)) {
      why = "to: expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS";
      return false;
    }
    q.to = t;
  }
  int64_t denomination = -1;
  if (!ReadCount(body, "denomination", -1, int64_t{1} << 62, denomination)) {
    why = "denomination: expected a whole number";
    return false;
  }
  if (denomination >= 0) q.denomination = static_cast<uint64_t>(denomination);
  if (const std::string currency = Field(body, "currency"); !currency.empty()) q.currency = currency;
  if (const std::string machine = Field(body, "machine"); !machine.empty()) q.machine = machine;
  if (const std::string text = Field(body, "result"); !text.empty()) {
    for (size_t at = 0;;) {
      const size_t comma = text.find(',', at);
      const std::string name = text.substr(at, comma == std::string::npos ? comma : comma - at);
      const auto it = ArchiveResultNames().find(name);
      if (it == ArchiveResultNames().end()) {
        why = "result: expected genuine, suspect, damaged, old or other";
        return false;
      }
      q.results.push_back(static_cast<int>(it->second));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  const auto tolerant = body.find("tolerant");
  q.tolerant = tolerant != body.end() &&
               ((tolerant->is_boolean() && tolerant->get<bool>()) ||
                (tolerant->is_string() && tolerant->get<std::string>() == "1"));
  return true;
}

json NoteJson(const TFoundNote& n) {
  return json{{"id", n.id},
              {"file", n.path},
              {"row", n.row},
              {"serial", n.serial},
              {"value", n.value},
              {"currency", n.currency},
              {"edition", n.edition},
              {"time", n.timeText},
              {"result", n.resultText},
              {"machine", n.machine},
              {"match", MatchKey(n.match)}};
}

// cpp-httplib's routing and answers, run on requests the listener has read
// whole.
class TRouter : public httplib::Server {
 public:
  bool Run(httplib::Stream& stream, bool close, bool& closed) {
    return process_request(stream, close, closed, nullptr);
  }
};

SSL_CTX* NewTlsContext(const std::string& cert, const std::string& key, std::string& error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    error = "TLS cannot be set up";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    error = cert + ", " + key + ": not a certificate and its key";
    return nullptr;
  }
  return ctx;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr addr{};
  return inet_pton(AF_INET, host.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

std::string ListenProblem(const TServerOptions& o) {
  if (o.tlsCert.empty() != o.tlsKey.empty())
    return "--tls-cert and --tls-key go together: give both or neither";
  if (o.tlsCert.empty() && !IsLoopbackHost(o.host))
    return "listening on " + o.host +
           " would send passwords and serials unencrypted to other machines: give --tls-cert and"
           " --tls-key, or listen on 127.0.0.1";
  return {};
}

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

  bool Record(const TContext& c, const std::string& user, const std::string& action,
              const std::string& pattern, const std::string& filters, const std::string& reason,
              int64_t results) {
    TAuditEntry e;
    e.time = WallClock();
    e.user = user;
    e.client = c.client;
    e.action = action;
    e.pattern = pattern;
    e.filters = filters;
    e.reason = reason;
    e.results = results;
    return audit.Write(std::move(e));
  }

  // Whether the session's account still stands as it signed in: there, with
  // the same role and the same password. The accounts are read again when
  // older than a moment.
  bool AccountStands(const TSession& s, TArchive& archive, bool& stands) {
    std::lock_guard<std::mutex> lock(accountsMutex);
    const int64_t now = Now();
    if (!accountsReadAt || now - *accountsReadAt >= kAccountsFreshSeconds) {
      std::vector<TAccount> list;
      if (!archive.Accounts(list)) return false;
      accounts.clear();
      for (TAccount& a : list) accounts.emplace(a.name, std::move(a));
      accountsReadAt = now;
    }
    const auto it = accounts.find(s.user);
    stands = it != accounts.end() && RoleOf(it->second.role) == s.role && it->second.hash == s.hash;
    return true;
  }
  void AccountsChanged() {
    std::lock_guard<std::mutex> lock(accountsMutex);
    accountsReadAt.reset();
  }

  std::string TokenOf(const httplib::Request& req) const {
    const std::string cookies = req.get_header_value("Cookie");
    std::string token;
    const std::string name = std::string(kSessionCookie) + "=";
    for (size_t at = 0; at < cookies.size();) {
      while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
      const size_t end = std::min(cookies.find(';', at), cookies.size());
      if (cookies.compare(at, name.size(), name) == 0)
        token = cookies.substr(at + name.size(), end - at - name.size());
      at = end;
    }
    return token;
  }

  // Why a request that changes something, or runs a search, may not be
  // served as sent: a page of another site sent it, or its body is not JSON.
  std::string CrossSiteProblem(const httplib::Request& req) const {
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin" && site != "none")
      return "requests from other sites are refused";
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() &&
        origin != std::string(tls ? "https://" : "http://") + req.get_header_value("Host"))
      return "requests from other sites are refused";
    if (req.method == "POST") {
      std::string type = req.get_header_value("Content-Type");
      type = type.substr(0, type.find(';'));
      while (!type.empty() && type.back() == ' ') type.pop_back();
      std::transform(type.begin(), type.end(), type.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (type != "application/json") return "the body must be application/json";
    }
    return {};
  }

  using THandler = std::function<void(const httplib::Request&, httplib::Response&, TContext&)>;

  // A route that needs a session of at least `role` whose account still
  // stands; a request that changes something (`changes`) also needs the
  // session's CSRF token. A signed-in request refused is audited.
  httplib::Server::Handler Route(TRole role, bool changes, THandler handler) {
    return [this, role, changes, handler](const httplib::Request& req, httplib::Response& res) {
      TContext c;
      c.client = req.remote_addr;
      if (req.method != "GET") {
        if (const std::string why = CrossSiteProblem(req); !why.empty()) return Refuse(res, 403, why);
      }
      c.token = TokenOf(req);
      const std::optional<TSession> session =
          c.token.empty() ? std::nullopt : sessions.Touch(c.token, Now());
      if (!session) return Refuse(res, 401, "not signed in");
      c.session = *session;
      Serve(req, res, c, [this, role, changes, handler](const httplib::Request& req,
                                                        httplib::Response& res, TContext& c) {
        bool stands = false;
        if (!AccountStands(c.session, *c.archive, stands)) return Failed(res, c);
        if (!stands) {
          sessions.End(c.token);
          return Refuse(res, 401, "not signed in");
        }
        std::string why;
        if (changes && !SameToken(req.get_header_value("X-CSRF-Token"), c.session.csrf))
          why = "missing or wrong X-CSRF-Token";
        else if (c.session.role < role)
          why = "this needs an administrator";
        if (why.empty()) return handler(req, res, c);
        if (!Record(c, c.session.user, "refused", req.method + " " + req.path,
                    JsonText(json{{"status", 403}, {"why", why}}), "", -1))
          return Unaudited(res);
        Refuse(res, 403, why);
      });
    };
  }

  void Serve(const httplib::Request& req, httplib::Response& res, TContext& c,
             const THandler& handler) {
    std::string error;
    std::unique_ptr<TArchive> archive = pool.Take(error);
    if (!archive) {
      Log(error);
      return Refuse(res, 503, "the archive cannot be opened");
    }
    c.archive = archive.get();
    handler(req, res, c);
    pool.Give(std::move(archive));
  }

  bool ReadBody(const httplib::Request& req, httplib::Response& res, json& body) {
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      Refuse(res, 400, "the body is not a JSON object of UTF-8 texts");
      return false;
    }
    return true;
  }

  void Failed(httplib::Response& res, TContext& c) {
    Log(c.archive->Error());
    Refuse(res, 500, "the archive failed");
  }
  void Unaudited(httplib::Response& res) {
    res.body.clear();
    res.headers.erase("Content-Disposition");
    Refuse(res, 500, "the audit trail cannot be written");
  }

  // --- sign-in -------------------------------------------------------------

  void Login(const httplib::Request& req, httplib::Response& res, TContext& c) {
    if (req.body.size() > kMaxSignInBody) return Refuse(res, 413, "a sign-in's body is over 4 KiB");
    json body;
    if (!ReadBody(req, res, body)) return;
    const std::string user = Field(body, "user"), password = Field(body, "password");
    const std::string recorded = RecordedName(user);
    // A name longer than any account's has no account to protect: it is not
    // counted, only the address's tries are.
    const bool counted = user.size() <= kMaxAccountName;
    const int64_t now = Now();
    if (!addressTries.Begin(c.client, now)) {
      if (!Record(c, recorded, "login-locked", "", JsonText(json{{"address", c.client}}), "", -1))
        return Unaudited(res);
      return Refuse(res, 429, "too many sign-ins from this address: try again later");
    }
    if (counted && !nameTries.Begin(user, now)) {
      addressTries.GiveBack(c.client);
      if (!Record(c, recorded, "login-locked", "", "", "", -1)) return Unaudited(res);
      return Refuse(res, 429, "too many failed sign-ins: try again later");
    }
    std::vector<TAccount> list;
    if (!c.archive->Accounts(list)) return Failed(res, c);
    const auto account =
        std::find_if(list.begin(), list.end(), [&](const TAccount& a) { return a.name == user; });
    // A name without an account costs the same hashing as one with.
    const bool known = account != list.end();
    const bool right = VerifyPassword(known ? account->hash : dummyHash, password) && known &&
                       RoleOf(account->role) != TRole::None;
    if (!right) {
      if (counted && nameTries.Failed(user, Now())) Log("locked the name " + recorded);
      if (addressTries.Failed(c.client, Now())) Log("locked sign-ins from " + c.client);
      if (!Record(c, recorded, "login-failed", "", "", "", -1)) return Unaudited(res);
      return Refuse(res, 401, "wrong name or password");
    }
    nameTries.Succeeded(user, Now());
    addressTries.GiveBack(c.client);
    TSession s;
    s.user = user;
    s.role = RoleOf(account->role);
    s.hash = account->hash;
    if (!Record(c, user, "login", "", "", "", -1)) return Unaudited(res);
    const std::string token = sessions.Open(s, Now());
    if (token.empty()) return Refuse(res, 500, "no randomness");
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + token +
                                     "; Path=/; HttpOnly; SameSite=Strict" +
                                     (tls ? "; Secure" : ""));
    Answer(res, 200, json{{"user", s.user}, {"role", account->role}, {"csrf", s.csrf}});
  }

  void Logout(const httplib::Request&, httplib::Response& res, TContext& c) {
    sessions.End(c.token);
    if (!Record(c, c.session.user, "logout", "", "", "", -1)) return Unaudited(res);
    res.set_header("Set-Cookie", std::string(kSessionCookie) +
                                     "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" +
                                     (tls ? "; Secure" : ""));
    Answer(res, 200, json::object());
  }

  void Session(const httplib::Request&, httplib::Response& res, TContext& c) {
    Answer(res, 200,
           json{{"user", c.session.user}, {"role", RoleName(c.session.role)}, {"csrf", c.session.csrf}});
  }

  // A wrong current password counts toward the name's lock, as a failed
  // sign-in does. A change ends the account's other sessions and gives this
  // one a new CSRF token, which the answer carries.
  void Password(const httplib::Request& req, httplib::Response& res, TContext& c) {
    json body;
    if (!ReadBody(req, res, body)) return;
    const std::string old = Field(body, "old"), fresh = Field(body, "new");
    if (fresh.size() < kMinPasswordLength)
      return Refuse(res, 400,
                    "the new password needs at least " + std::to_string(kMinPasswordLength) +
                        " characters");
    const std::string& user = c.session.user;
    if (!nameTries.Begin(user, Now())) {
      if (!Record(c, user, "password-locked", "", "", "", -1)) return Unaudited(res);
      return Refuse(res, 429, "too many wrong passwords: try again later");
    }
    std::vector<TAccount> list;
    if (!c.archive->Accounts(list)) return Failed(res, c);
    const auto account =
        std::find_if(list.begin(), list.end(), [&](const TAccount& a) { return a.name == user; });
    if (account == list.end() || !VerifyPassword(account->hash, old)) {
      if (nameTries.Failed(user, Now())) Log("locked the name " + user);
      if (!Record(c, user, "password-failed", "", "", "", -1)) return Unaudited(res);
      return Refuse(res, 403, "the old password is wrong");
    }
    nameTries.Succeeded(user, Now());
    const std::string hash = HashPassword(fresh);
    if (hash.empty()) return Refuse(res, 500, "the password cannot be hashed");
    bool changed = false;
    if (!c.archive->SetAccountHash(user, hash, changed)) return Failed(res, c);
    AccountsChanged();
    const std::string csrf = sessions.Renew(c.token, hash);
    if (!Record(c, user, "password", "", "", "", -1)) return Unaudited(res);
    if (csrf.empty()) return Refuse(res, 500, "no randomness: sign in again");
    Answer(res, 200, json{{"csrf", csrf}});
  }

  // --- searches ------------------------------------------------------------

  bool SearchArguments(const httplib::Request& req, httplib::Response& res, json& body,
                       TFindQuery& q, std::string& reason) {
    if (!ReadBody(req, res, body)) return false;
    reason = Field(body, "reason");
    if (reason.find_first_not_of(" \t\r\n") == std::string::npos) {
      Refuse(res, 400, "reason is required: the customer or case the lookup is for");
      return false;
    }
    std::string why;
    if (!ReadFindQuery(body, q, why)) {
      Refuse(res, 400, why);
      return false;
    }
    return true;
  }

  void Find(const httplib::Request& req, httplib::Response& res, TContext& c) {
    json body;
    TFindQuery q;
    std::string reason;
    if (!SearchArguments(req, res, body, q, reason)) return;
    int64_t offset = 0, limit = 0;
    if (!ReadCount(body, "offset", 0, 999999999, offset))
      return Refuse(res, 400, "offset: expected a whole number");
    if (!ReadCount(body, "limit", kDefaultLimit, kMaxLimit, limit))
      return Refuse(res, 400, "limit: expected a whole number up to 1000");
    json notes = json::array();
    int64_t total = 0;
    const bool ok = c.archive->Find(q, [&](const TFoundNote& n) {
      if (total >= offset && total < offset + limit) notes.push_back(NoteJson(n));
      ++total;
      return true;
    });
    if (!ok) return Failed(res, c);
    if (!Record(c, c.session.user, "search", Field(body, "pattern"), FiltersText(body), reason,
                total))
      return Unaudited(res);
    Answer(res, 200, json{{"total", total}, {"notes", std::move(notes)}});
  }

  // The notes found as CSV, each field a spreadsheet would run as a formula
  // written behind a '.
  void FindCsv(const httplib::Request& req, httplib::Response& res, TContext& c) {
    json body;
    TFindQuery q;
    std::string reason;
    if (!SearchArguments(req, res, body, q, reason)) return;
    const std::vector<int> columns = FoundNoteColumns(q.tolerant);
    std::string csv = FoundCsvHead(columns);
    uint64_t count = 0;
    const bool ok = c.archive->Find(q, [&](const TFoundNote& n) {
      if (count == kMaxCsvNotes) return false;
      AppendFoundCsvLine(csv, n, columns, true);
      ++count;
      return true;
    });
    if (!ok) return Failed(res, c);
    if (!Record(c, c.session.user, "csv", Field(body, "pattern"), FiltersText(body), reason,
                static_cast<int64_t>(count)))
      return Unaudited(res);
    res.status = 200;
    res.set_header("Content-Disposition", "attachment; filename=\"notes.csv\"");
    res.set_content(std::move(csv), "text/csv; charset=utf-8");
  }

  void Picture(const httplib::Request& req, httplib::Response& res, TContext& c) {
    const std::string id = req.matches[1];
    TFoundNote note;
    bool found = false;
    if (!c.archive->NoteById(id, note, found)) return Failed(res, c);
    std::string png;
    if (found && !note.picture.empty()) {
      const TSerialPictureRef ref = PictureOfBytes(static_cast<TVariant>(note.variant), note.picture);
      if (ref.image && ref.bits) png = EncodePng(ref.bits(ref.image));
    }
    if (!Record(c, c.session.user, "picture", found ? note.serial : std::string(),
                JsonText(json{{"id", id}}), "", png.empty() ? 0 : 1))
      return Unaudited(res);
    if (!found) return Refuse(res, 404, "no such note");
    if (png.empty()) return Refuse(res, 404, "the note has no picture");
    res.status = 200;
    res.set_content(std::move(png), "image/png");
  }

  void Stats(const httplib::Request&, httplib::Response& res, TContext& c) {
    TArchiveStats stats;
    if (!c.archive->Stats(stats)) return Failed(res, c);
    json groups = json::array();
    for (const TStatsGroup& g : stats.groups)
      groups.push_back(json{{"currency", g.currency},
                            {"value", g.value},
                            {"result", g.resultText},
                            {"notes", g.notes}});
    Answer(res, 200, json{{"files", stats.files}, {"notes", stats.notes}, {"groups", groups}});
  }

  // --- the watch list ------------------------------------------------------

  static json EntryJson(const TWatchEntry& e) {
    json entry{{"id", e.id},
               {"pattern", e.pattern},
               {"currency", nullptr},
               {"denomination", nullptr},
               {"reason", e.reason},
               {"added", LocalTimeText(e.addedAt)},
               {"by", e.addedBy}};
    if (e.currency) entry["currency"] = *e.currency;
    if (e.denomination) entry["denomination"] = *e.denomination;
    return entry;
  }

  void WatchList(const httplib::Request&, httplib::Response& res, TContext& c) {
    std::vector<TWatchEntry> entries;
    if (!c.archive->WatchEntries(entries)) return Failed(res, c);
    json list = json::array();
    for (const TWatchEntry& e : entries) list.push_back(EntryJson(e));
    Answer(res, 200, json{{"entries", list}});
  }

  void WatchAdd(const httplib::Request& req, httplib::Response& res, TContext& c) {
    json body;
    if (!ReadBody(req, res, body)) return;
    TWatchEntry e;
    e.pattern = UpperAscii(Field(body, "pattern"));
    e.reason = Field(body, "reason");
    if (const std::string currency = Field(body, "currency"); !currency.empty())
      e.currency = currency;
    if (const auto it = body.find("denomination"); it != body.end() && !it->is_null()) {
      if (!it->is_number_unsigned()) return Refuse(res, 400, "denomination: expected a number");
      e.denomination = it->get<uint64_t>();
    }
    e.addedBy = c.session.user;
    e.addedAt = WallClock();
    if (e.reason.find_first_not_of(" \t\r\n") == std::string::npos)
      return Refuse(res, 400, "reason is required");
    if (const std::string why = WatchEntryProblem(e); !why.empty()) return Refuse(res, 400, why);
    std::vector<TWatchEntry> entries{e};
    uint64_t onList = 0;
    if (!c.archive->AddWatchEntries(entries, onList)) return Failed(res, c);
    json filters = json::object();
    if (e.currency) filters["currency"] = *e.currency;
    if (e.denomination) filters["denomination"] = *e.denomination;
    if (!Record(c, c.session.user, "watchlist-add", e.pattern, JsonText(filters), e.reason,
                static_cast<int64_t>(onList)))
      return Unaudited(res);
    Answer(res, 200, json{{"entry", EntryJson(entries[0])}, {"notes", onList}});
  }

  void WatchRemove(const httplib::Request& req, httplib::Response& res, TContext& c) {
    const std::string text = req.matches[1];
    if (text.size() > 18) return Refuse(res, 404, "no such entry");
    uint64_t removed = 0;
    if (!c.archive->RemoveWatchEntries({std::stoll(text)}, removed)) return Failed(res, c);
    if (!Record(c, c.session.user, "watchlist-remove", "", JsonText(json{{"id", text}}), "",
                static_cast<int64_t>(removed)))
      return Unaudited(res);
    if (removed == 0) return Refuse(res, 404, "no such entry");
    Answer(res, 200, json::object());
  }

  void WatchHits(const httplib::Request&, httplib::Response& res, TContext& c) {
    json hits = json::array();
    const bool ok = c.archive->WatchHits(std::nullopt, std::nullopt, [&](const TWatchHit& h) {
      json hit = NoteJson(h.note);
      hit.erase("id");
      hit.erase("match");
      hit["entry"] = h.entryId;
      hit["reason"] = h.reason;
      hit["found"] = LocalTimeText(h.foundAt);
      hits.push_back(std::move(hit));
      return hits.size() < 10000;
    });
    if (!ok) return Failed(res, c);
    Answer(res, 200, json{{"hits", hits}});
  }

  // --- accounts and the audit trail -------------------------------------------

  void Users(const httplib::Request&, httplib::Response& res, TContext& c) {
    std::vector<TAccount> accounts;
    if (!c.archive->Accounts(accounts)) return Failed(res, c);
    json list = json::array();
    for (const TAccount& a : accounts)
      list.push_back(json{{"user", a.name}, {"role", a.role}, {"created", LocalTimeText(a.createdAt)}});
    Answer(res, 200, json{{"users", list}});
  }


  void UserAdd(const httplib::Request& req, httplib::Response& res, TContext& c) {
    json body;
    if (!ReadBody(req, res, body)) return;
    TAccount a;
    a.name = Field(body, "user");
    a.role = Field(body, "role");
    const std::string password = Field(body, "password");
    if (const std::string why = AccountNameProblem(a.name); !why.empty())
      return Refuse(res, 400, "user: " + why);
    if (RoleOf(a.role) == TRole::None) return Refuse(res, 400, "role: clerk or admin");
    if (password.size() < kMinPasswordLength)
      return Refuse(res, 400,
                    "the password needs at least " + std::to_string(kMinPasswordLength) +
                        " characters");
    a.hash = HashPassword(password);
    if (a.hash.empty()) return Refuse(res, 500, "the password cannot be hashed");
    a.createdAt = WallClock();
    bool added = false;
    if (!c.archive->AddAccount(a, added)) return Failed(res, c);
    if (!Record(c, c.session.user, "user-add", a.name, JsonText(json{{"role", a.role}}), "",
                added ? 1 : 0))
      return Unaudited(res);
    if (!added) return Refuse(res, 409, "there is already an account of that name");
    Answer(res, 201, json{{"user", a.name}, {"role", a.role}});
  }

  void UserRemove(const httplib::Request& req, httplib::Response& res, TContext& c) {
    const std::string name = req.matches[1];
    std::lock_guard<std::mutex> changing(accountChanges);
    std::vector<TAccount> list;
    if (!c.archive->Accounts(list)) return Failed(res, c);
    if (const std::string why = LastAdminProblem(list, name); !why.empty()) {
      if (!Record(c, c.session.user, "user-remove", name, JsonText(json{{"refused", why}}), "", 0))
        return Unaudited(res);
      return Refuse(res, 409, why);
    }
    bool removed = false;
    if (!c.archive->RemoveAccount(name, removed)) return Failed(res, c);
    if (removed) {
      sessions.EndAccount(name);
      AccountsChanged();
    }
    if (!Record(c, c.session.user, "user-remove", name, "{}", "", removed ? 1 : 0))
      return Unaudited(res);
    if (!removed) return Refuse(res, 404, "no such account");
    Answer(res, 200, json::object());
  }

  void Audit(const httplib::Request& req, httplib::Response& res, TContext& c) {
    TAuditQuery q;
    int64_t t = 0;
    if (req.has_param("from") && !req.get_param_value("from").empty()) {
      if (!ParseArchiveTime(req.get_param_value("from"), false, t))
        return Refuse(res, 400, "from: expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS");
      q.from = t;
    }
    if (req.has_param("to") && !req.get_param_value("to").empty()) {
      if (!ParseArchiveTime(req.get_param_value("to"), true, t))
        return Refuse(res, 400, "to: expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS");
      q.to = t;
    }
    if (req.has_param("user") && !req.get_param_value("user").empty())
      q.user = req.get_param_value("user");
    // A page of at most kMaxLimit entries, after the entry `cursor` names:
    // `next` names the page's last entry while there are more.
    const auto number = [&](const char* key, int64_t& value) {
      const std::string text = req.get_param_value(key);
      if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
      value = std::stoll(text);
      return true;
    };
    int64_t limit = kMaxLimit;
    if (req.has_param("limit") && (!number("limit", limit) || limit < 1 || limit > kMaxLimit))
      return Refuse(res, 400, "limit: expected a whole number from 1 to 1000");
    if (req.has_param("cursor")) {
      int64_t after = 0;
      if (!number("cursor", after))
        return Refuse(res, 400, "cursor: expected the next of an earlier page");
      q.after = after;
    }
    q.limit = static_cast<size_t>(limit) + 1;
    json entries = json::array();
    int64_t lastId = 0;
    bool more = false;
    const bool ok = c.archive->Audit(q, [&](const TAuditEntry& e) {
      if (static_cast<int64_t>(entries.size()) == limit) {
        more = true;
        return false;
      }
      lastId = e.id;
      json entry{{"id", e.id},         {"time", LocalTimeText(e.time)}, {"at", e.time},
                 {"user", e.user},     {"client", e.client},             {"action", e.action},
                 {"pattern", e.pattern}, {"filters", e.filters},         {"reason", e.reason},
                 {"results", nullptr}};
      if (e.results >= 0) entry["results"] = e.results;
      entries.push_back(std::move(entry));
      return true;
    });
    if (!ok) return Failed(res, c);
    json page{{"entries", entries}};
    if (more) page["next"] = std::to_string(lastId);
    Answer(res, 200, page);
  }


  void Routes() {
    httplib::Server& s = router;
    const auto bind = [this](void (TImpl::*f)(const httplib::Request&, httplib::Response&,
                                              TContext&)) {
      return [this, f](const httplib::Request& req, httplib::Response& res, TContext& c) {
        (this->*f)(req, res, c);
      };
    };
    s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy", pagePolicy);
      res.set_content(std::string(kServerPage, kServerPageSize), "text/html; charset=utf-8");
    });
    s.Post("/api/login", [this, bind](const httplib::Request& req, httplib::Response& res) {
      if (const std::string why = CrossSiteProblem(req); !why.empty()) return Refuse(res, 403, why);
      TContext c;
      c.client = req.remote_addr;
      Serve(req, res, c, bind(&TImpl::Login));
    });
    s.Post("/api/logout", Route(TRole::Clerk, true, bind(&TImpl::Logout)));
    s.Get("/api/session", Route(TRole::Clerk, false, bind(&TImpl::Session)));
    s.Post("/api/password", Route(TRole::Clerk, true, bind(&TImpl::Password)));
    s.Post("/api/find", Route(TRole::Clerk, true, bind(&TImpl::Find)));
    s.Post("/api/find\\.csv", Route(TRole::Clerk, true, bind(&TImpl::FindCsv)));
    s.Get("/api/notes/([0-9a-f-]{1,600})/picture", Route(TRole::Clerk, false, bind(&TImpl::Picture)));
    s.Get("/api/stats", Route(TRole::Clerk, false, bind(&TImpl::Stats)));
    s.Get("/api/watchlist", Route(TRole::Clerk, false, bind(&TImpl::WatchList)));
    s.Post("/api/watchlist", Route(TRole::Admin, true, bind(&TImpl::WatchAdd)));
    s.Delete("/api/watchlist/([0-9]+)", Route(TRole::Admin, true, bind(&TImpl::WatchRemove)));
    s.Get("/api/watchlist/hits", Route(TRole::Clerk, false, bind(&TImpl::WatchHits)));
    s.Get("/api/users", Route(TRole::Admin, false, bind(&TImpl::Users)));
    s.Post("/api/users", Route(TRole::Admin, true, bind(&TImpl::UserAdd)));
    s.Delete("/api/users/([^/]+)", Route(TRole::Admin, true, bind(&TImpl::UserRemove)));
    s.Get("/api/audit", Route(TRole::Admin, false, bind(&TImpl::Audit)));

    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return;
      const char* why = res.status == 404   ? "no such route"
                        : res.status == 413 ? "the request body is over 1 MiB"
                        : res.status == 405 ? "method not allowed"
                                            : "bad request";
      res.set_content(JsonText(json{{"error", why}}), "application/json");
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      Refuse(res, 500, "internal error");
    });
  }
};

TServer::TServer(TServerOptions options) : impl_(std::make_unique<TImpl>(std::move(options))) {}

TServer::~TServer() { Stop(); }

bool TServer::Start(std::string& error) {
  TImpl& m = *impl_;
  if (const std::string why = ListenProblem(m.options); !why.empty()) {
    error = why;
    return false;
  }
  // The archive must be there, brought up to date once here rather than by
  // every connection at once.
  std::unique_ptr<TArchive> writer = OpenArchive(m.options.db, TOpenMode::Existing, error);
  if (!writer) return false;
  if (!writer->PrepareForService()) {
    error = writer->Error();
    return false;
  }
  m.dummyHash = HashPassword(RandomToken(16));
  if (m.dummyHash.empty()) {
    error = "cannot hash passwords";
    return false;
  }
  if (!m.options.tlsCert.empty()) {
    m.tlsContext = NewTlsContext(m.options.tlsCert, m.options.tlsKey, error);
    if (!m.tlsContext) return false;
    m.tls = true;
  }
  m.pagePolicy = PagePolicy();
  httplib::Headers headers = {{"X-Content-Type-Options", "nosniff"},
                              {"Cache-Control", "no-store"},
                              {"Referrer-Policy", "no-referrer"}};
  if (m.tls) headers.emplace("Strict-Transport-Security", "max-age=31536000");
  m.router.set_default_headers(headers);
  m.router.set_keep_alive_max_count(1000);
  m.router.set_keep_alive_timeout(m.options.readTimeoutSeconds);
  m.router.set_payload_max_length(kMaxBody);
  m.Routes();
  TListenerOptions l;
  l.host = m.options.host;
  l.port = m.options.port;
  l.tls = m.tlsContext;
  l.workers = std::max(2, m.options.threads);
  l.requestSeconds = m.options.readTimeoutSeconds;
  l.idleSeconds = m.options.readTimeoutSeconds;
  l.maxConnections = m.options.maxConnections;
  l.maxPerClient = m.options.maxConnectionsPerClient;
  l.maxBody = kMaxBody;
  m.audit.Start(std::move(writer));
  if (!m.listener.Start(
          l, [&m](httplib::Stream& s, bool close, bool& closed) { return m.router.Run(s, close, closed); },
          error)) {
    m.audit.Stop();
    return false;
  }
  return true;
}

int TServer::Port() const { return impl_->listener.Port(); }

size_t TServer::SignInNamesCounted() const { return impl_->nameTries.KeysHeld(); }

size_t TServer::Connections() const { return impl_->listener.Connections(); }

void TServer::Stop() {
  TImpl& m = *impl_;
  m.listener.Stop();
  m.audit.Stop();
}
