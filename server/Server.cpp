#include "Server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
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
#include "Png.h"
#include "SerialPicture.h"
#include "WatchList.h"

// The page, made part of the program at build time (page/index.html).
extern const char kServerPage[];
extern const size_t kServerPageSize;

using json = nlohmann::json;

namespace {

constexpr const char* kSessionCookie = "quorlin_session";
constexpr size_t kMaxBody = 1 << 20;
constexpr int kMaxLimit = 1000, kDefaultLimit = 100;
constexpr uint64_t kMaxCsvNotes = 100000;
// Five failed sign-ins for one name within ten minutes lock it for ten.
constexpr int kMaxFailures = 5;
constexpr int64_t kFailureWindow = 600, kLockSeconds = 600;

constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline';"
    " connect-src 'self'; img-src 'self' blob:; form-action 'self'; base-uri 'none';"
    " frame-ancestors 'none'";

enum class TRole { None, Clerk, Admin };

TRole RoleOf(const std::string& role) {
  return role == "admin" ? TRole::Admin : role == "clerk" ? TRole::Clerk : TRole::None;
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

struct TSession {
  std::string user;
  TRole role = TRole::None;
  std::string csrf;
  int64_t lastSeen = 0;
};

// What a handler is given: the request's session and an archive connection.
struct TContext {
  std::string token;
  TSession session;
  TArchive* archive = nullptr;
  std::string client;
};

// The filters of a search as the audit trail keeps them: a JSON object of
// those given.
std::string FiltersText(const httplib::Request& req) {
  json filters = json::object();
  for (const char* key : {"from", "to", "denomination", "currency", "result", "machine", "tolerant",
                          "offset", "limit"})
    if (req.has_param(key)) filters[key] = req.get_param_value(key);
  return JsonText(filters);
}

// Reads a search's query; false, with `why`, when it is not one.
bool ReadFindQuery(const httplib::Request& req, TFindQuery& q, std::string& why) {
  if (!req.has_param("pattern") || req.get_param_value("pattern").empty()) {
    why = "pattern is required";
    return false;
  }
  q.pattern = CompileSerialPattern(req.get_param_value("pattern"));
  int64_t t = 0;
  if (req.has_param("from")) {
    if (!ParseArchiveTime(req.get_param_value("from"), false, t)) {
      why = "from: expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS";
      return false;
    }
    q.from = t;
  }
  if (req.has_param("to")) {
    if (!ParseArchiveTime(req.get_param_value("to"), true, t)) {
      why = "to: expected YYYY-MM-DD or YYYY-MM-DD HH:MM:SS";
      return false;
    }
    q.to = t;
  }
  if (req.has_param("denomination") && !req.get_param_value("denomination").empty()) {
    const std::string text = req.get_param_value("denomination");
    if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
      why = "denomination: expected a whole number";
      return false;
    }
    q.denomination = std::stoull(text);
  }
  if (req.has_param("currency") && !req.get_param_value("currency").empty())
    q.currency = req.get_param_value("currency");
  if (req.has_param("machine") && !req.get_param_value("machine").empty())
    q.machine = req.get_param_value("machine");
  if (req.has_param("result") && !req.get_param_value("result").empty()) {
    std::string text = req.get_param_value("result");
    size_t at = 0;
    for (;;) {
      const size_t comma = text.find(',', at);
      const std::string name = text.substr(at, comma == std::string::npos ? comma : comma - at);
      const auto it = ArchiveResultNames().find(name);
      if (it == ArchiveResultNames().end()) {
        why = "result: expected genuine, suspect, damaged or old";
        return false;
      }
      q.results.push_back(static_cast<int>(it->second));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  q.tolerant = req.has_param("tolerant") && req.get_param_value("tolerant") == "1";
  return true;
}

bool ReadCount(const httplib::Request& req, const char* key, int64_t fallback, int64_t most,
               int64_t& value) {
  value = fallback;
  if (!req.has_param(key)) return true;
  const std::string text = req.get_param_value(key);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoll(text);
  return value <= most;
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
  explicit TImpl(TServerOptions o) : options(std::move(o)), pool(options.db) {
    if (!options.clock)
      options.clock = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      };
  }

  TServerOptions options;
  TArchivePool pool;
  TAuditWriter audit;
  std::unique_ptr<httplib::Server> http;
  std::thread listener;
  int port = 0;
  bool tls = false;
  std::string dummyHash;  // verified against for a name with no account

  std::mutex mutex;  // sessions and failures
  std::map<std::string, TSession> sessions;
  struct TFailures {
    std::deque<int64_t> times;
    int64_t lockedUntil = 0;
  };
  std::map<std::string, TFailures> failures;
  size_t failuresSwept = 0;  // names tracked after the last sweep

  // Counts a failed sign-in of `user`, locking the name at the fifth in the
  // window. Every name tried is a key here, so the names with nothing left to
  // count are dropped each time the map has doubled since the last sweep.
  void CountFailure(const std::string& user) {
    if (user.size() > kMaxAccountName) return;  // no account to protect
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t now = Now();
    const auto stale = [now](TFailures& f) {
      while (!f.times.empty() && now - f.times.front() >= kFailureWindow) f.times.pop_front();
      return f.times.empty() && f.lockedUntil <= now;
    };
    TFailures& f = failures[user];
    f.times.push_back(now);
    stale(f);
    if (static_cast<int>(f.times.size()) >= kMaxFailures) {
      f.lockedUntil = now + kLockSeconds;
      f.times.clear();
    }
    if (failures.size() >= std::max(2 * failuresSwept, options.failureSweepAt)) {
      for (auto it = failures.begin(); it != failures.end();)
        it = stale(it->second) ? failures.erase(it) : std::next(it);
      failuresSwept = failures.size();
    }
  }

  int64_t Now() const { return options.clock(); }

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

  // The session a request's cookie names, brought up to now; none when it
  // has none, or one idle too long.
  std::optional<std::pair<std::string, TSession>> SessionOf(const httplib::Request& req) {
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
    if (token.empty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t now = Now();
    const auto it = sessions.find(token);
    if (it == sessions.end()) return std::nullopt;
    if (now - it->second.lastSeen >= options.sessionSeconds) {
      sessions.erase(it);
      return std::nullopt;
    }
    it->second.lastSeen = now;
    return std::make_pair(token, it->second);
  }

  using THandler = std::function<void(const httplib::Request&, httplib::Response&, TContext&)>;

  // A route that needs a session of at least `role`; a request that changes
  // something (`changes`) also needs the session's CSRF token.
  httplib::Server::Handler Route(TRole role, bool changes, THandler handler) {
    return [this, role, changes, handler](const httplib::Request& req, httplib::Response& res) {
      TContext c;
      c.client = req.remote_addr;
      const auto session = SessionOf(req);
      if (!session) return Refuse(res, 401, "not signed in");
      c.token = session->first;
      c.session = session->second;
      if (changes && !SameToken(req.get_header_value("X-CSRF-Token"), c.session.csrf))
        return Refuse(res, 403, "missing or wrong X-CSRF-Token");
      if (c.session.role < role) return Refuse(res, 403, "this needs an administrator");
      Serve(req, res, c, handler);
    };
  }

  void Serve(const httplib::Request& req, httplib::Response& res, TContext& c,
             const THandler& handler) {
    std::string error;
    std::unique_ptr<TArchive> archive = pool.Take(error);
    if (!archive) {
      std::fprintf(stderr, "quorlin-server: %s\n", error.c_str());
      return Refuse(res, 503, "the archive cannot be opened");
    }
    c.archive = archive.get();
    handler(req, res, c);
    pool.Give(std::move(archive));
  }

  bool ReadBody(const httplib::Request& req, httplib::Response& res, json& body) {
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      Refuse(res, 400, "the body is not a JSON object");
      return false;
    }
    return true;
  }
  static std::string Field(const json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  void Failed(httplib::Response& res, TContext& c) {
    std::fprintf(stderr, "quorlin-server: %s\n", c.archive->Error().c_str());
    Refuse(res, 500, "the archive failed");
  }
  void Unaudited(httplib::Response& res) {
    res.body.clear();
    res.headers.erase("Content-Disposition");
    Refuse(res, 500, "the audit trail cannot be written");
  }

  // --- sign-in -------------------------------------------------------------

  void Login(const httplib::Request& req, httplib::Response& res, TContext& c) {
    json body;
    if (!ReadBody(req, res, body)) return;
    const std::string user = Field(body, "user"), password = Field(body, "password");
    bool locked = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const auto it = failures.find(user);
      locked = it != failures.end() && it->second.lockedUntil > Now();
    }
    if (locked) {
      if (!Record(c, user, "login-locked", "", "", "", -1)) return Unaudited(res);
      return Refuse(res, 429, "too many failed sign-ins: try again later");
    }
    std::vector<TAccount> accounts;
    if (!c.archive->Accounts(accounts)) return Failed(res, c);
    const auto account = std::find_if(accounts.begin(), accounts.end(),
                                      [&](const TAccount& a) { return a.name == user; });
    // A name without an account costs the same hashing as one with.
    const bool known = account != accounts.end();
    const bool right = VerifyPassword(known ? account->hash : dummyHash, password) && known &&
                       RoleOf(account->role) != TRole::None;
    if (!right) {
      CountFailure(user);
      if (!Record(c, user, "login-failed", "", "", "", -1)) return Unaudited(res);
      return Refuse(res, 401, "wrong name or password");
    }
    TSession s;
    s.user = user;
    s.role = RoleOf(account->role);
    s.csrf = RandomToken();
    const std::string token = RandomToken();
    if (s.csrf.empty() || token.empty()) return Refuse(res, 500, "no randomness");
    if (!Record(c, user, "login", "", "", "", -1)) return Unaudited(res);
    {
      std::lock_guard<std::mutex> lock(mutex);
      failures.erase(user);
      s.lastSeen = Now();
      sessions[token] = s;
    }
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + token +
                                     "; Path=/; HttpOnly; SameSite=Strict" +
                                     (tls ? "; Secure" : ""));
    Answer(res, 200, json{{"user", s.user}, {"role", account->role}, {"csrf", s.csrf}});
  }

  void Logout(const httplib::Request&, httplib::Response& res, TContext& c) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      sessions.erase(c.token);
    }
    if (!Record(c, c.session.user, "logout", "", "", "", -1)) return Unaudited(res);
    res.set_header("Set-Cookie", std::string(kSessionCookie) +
                                     "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" +
                                     (tls ? "; Secure" : ""));
    Answer(res, 200, json::object());
  }

  void Session(const httplib::Request&, httplib::Response& res, TContext& c) {
    Answer(res, 200,
           json{{"user", c.session.user},
                {"role", c.session.role == TRole::Admin ? "admin" : "clerk"},
                {"csrf", c.session.csrf}});
  }

  void Password(const httplib::Request& req, httplib::Response& res, TContext& c) {
    json body;
    if (!ReadBody(req, res, body)) return;
    const std::string old = Field(body, "old"), fresh = Field(body, "new");
    if (fresh.size() < kMinPasswordLength)
      return Refuse(res, 400,
                    "the new password needs at least " + std::to_string(kMinPasswordLength) +
                        " characters");
    std::vector<TAccount> accounts;
    if (!c.archive->Accounts(accounts)) return Failed(res, c);
    const auto account = std::find_if(accounts.begin(), accounts.end(),
                                      [&](const TAccount& a) { return a.name == c.session.user; });
    if (account == accounts.end() || !VerifyPassword(account->hash, old))
      return Refuse(res, 403, "the old password is wrong");
    const std::string hash = HashPassword(fresh);
    bool changed = false;
    if (hash.empty()) return Refuse(res, 500, "the password cannot be hashed");
    if (!c.archive->SetAccountHash(c.session.user, hash, changed)) return Failed(res, c);
    if (!Record(c, c.session.user, "password", "", "", "", -1)) return Unaudited(res);
    Answer(res, 200, json::object());
  }

  // --- searches ------------------------------------------------------------

  bool SearchArguments(const httplib::Request& req, httplib::Response& res, TFindQuery& q,
                       std::string& reason) {
    reason = req.has_param("reason") ? req.get_param_value("reason") : std::string();
    if (reason.find_first_not_of(" \t\r\n") == std::string::npos) {
      Refuse(res, 400, "reason is required: the customer or case the lookup is for");
      return false;
    }
    std::string why;
    if (!ReadFindQuery(req, q, why)) {
      Refuse(res, 400, why);
      return false;
    }
    return true;
  }

  void Find(const httplib::Request& req, httplib::Response& res, TContext& c) {
    TFindQuery q;
    std::string reason;
    if (!SearchArguments(req, res, q, reason)) return;
    int64_t offset = 0, limit = 0;
    if (!ReadCount(req, "offset", 0, 999999999, offset))
      return Refuse(res, 400, "offset: expected a whole number");
    if (!ReadCount(req, "limit", kDefaultLimit, kMaxLimit, limit))
      return Refuse(res, 400, "limit: expected a whole number up to 1000");
    json notes = json::array();
    int64_t total = 0;
    const bool ok = c.archive->Find(q, [&](const TFoundNote& n) {
      if (total >= offset && total < offset + limit) notes.push_back(NoteJson(n));
      ++total;
      return true;
    });
    if (!ok) return Failed(res, c);
    if (!Record(c, c.session.user, "search", req.get_param_value("pattern"), FiltersText(req),
                reason, total))
      return Unaudited(res);
    Answer(res, 200, json{{"total", total}, {"notes", std::move(notes)}});
  }

  void FindCsv(const httplib::Request& req, httplib::Response& res, TContext& c) {
    TFindQuery q;
    std::string reason;
    if (!SearchArguments(req, res, q, reason)) return;
    const std::vector<int> columns = FoundNoteColumns(q.tolerant);
    std::string csv = FoundCsvHead(columns);
    uint64_t count = 0;
    const bool ok = c.archive->Find(q, [&](const TFoundNote& n) {
      if (count == kMaxCsvNotes) return false;
      AppendFoundCsvLine(csv, n, columns);
      ++count;
      return true;
    });
    if (!ok) return Failed(res, c);
    if (!Record(c, c.session.user, "csv", req.get_param_value("pattern"), FiltersText(req), reason,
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
    if (a.name.empty() || a.name.size() > kMaxAccountName)
      return Refuse(res, 400, "user: 1 to " + std::to_string(kMaxAccountName) + " characters");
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
    bool removed = false;
    if (!c.archive->RemoveAccount(name, removed)) return Failed(res, c);
    if (removed) {
      // Its sessions end with it.
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = sessions.begin(); it != sessions.end();)
        it = it->second.user == name ? sessions.erase(it) : std::next(it);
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
    json entries = json::array();
    const bool ok = c.archive->Audit(q, [&](const TAuditEntry& e) {
      json entry{{"id", e.id},         {"time", LocalTimeText(e.time)}, {"at", e.time},
                 {"user", e.user},     {"client", e.client},             {"action", e.action},
                 {"pattern", e.pattern}, {"filters", e.filters},         {"reason", e.reason},
                 {"results", nullptr}};
      if (e.results >= 0) entry["results"] = e.results;
      entries.push_back(std::move(entry));
      return true;
    });
    if (!ok) return Failed(res, c);
    Answer(res, 200, json{{"entries", entries}});
  }

  void Routes() {
    httplib::Server& s = *http;
    using namespace std::placeholders;
    const auto bind = [this](void (TImpl::*f)(const httplib::Request&, httplib::Response&,
                                              TContext&)) {
      return [this, f](const httplib::Request& req, httplib::Response& res, TContext& c) {
        (this->*f)(req, res, c);
      };
    };
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy", kPagePolicy);
      res.set_content(std::string(kServerPage, kServerPageSize), "text/html; charset=utf-8");
    });
    s.Post("/api/login", [this, bind](const httplib::Request& req, httplib::Response& res) {
      TContext c;
      c.client = req.remote_addr;
      Serve(req, res, c, bind(&TImpl::Login));
    });
    s.Post("/api/logout", Route(TRole::Clerk, true, bind(&TImpl::Logout)));
    s.Get("/api/session", Route(TRole::Clerk, false, bind(&TImpl::Session)));
    s.Post("/api/password", Route(TRole::Clerk, true, bind(&TImpl::Password)));
    s.Get("/api/find", Route(TRole::Clerk, false, bind(&TImpl::Find)));
    s.Get("/api/find\\.csv", Route(TRole::Clerk, false, bind(&TImpl::FindCsv)));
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
    auto ssl = std::make_unique<httplib::SSLServer>(m.options.tlsCert.c_str(),
                                                    m.options.tlsKey.c_str());
    if (!ssl->is_valid()) {
      error = m.options.tlsCert + ", " + m.options.tlsKey + ": not a certificate and its key";
      return false;
    }
    m.http = std::move(ssl);
    m.tls = true;
  } else {
    m.http = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *m.http;
  const size_t threads = static_cast<size_t>(std::max(2, m.options.threads));
  s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(5);
  s.set_read_timeout(m.options.readTimeoutSeconds, 0);
  s.set_write_timeout(30, 0);
  s.set_payload_max_length(kMaxBody);
  s.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                         {"Cache-Control", "no-store"},
                         {"Referrer-Policy", "no-referrer"}});
  m.Routes();
  if (m.options.port == 0) {
    m.port = s.bind_to_any_port(m.options.host);
    if (m.port <= 0) {
      error = m.options.host + ": cannot listen";
      return false;
    }
  } else {
    if (!s.bind_to_port(m.options.host, m.options.port)) {
      error = m.options.host + ":" + std::to_string(m.options.port) + ": cannot listen";
      return false;
    }
    m.port = m.options.port;
  }
  m.audit.Start(std::move(writer));
  m.listener = std::thread([&s] { s.listen_after_bind(); });
  return true;
}

int TServer::Port() const { return impl_->port; }

size_t TServer::SignInNamesCounted() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->failures.size();
}

void TServer::Stop() {
  TImpl& m = *impl_;
  if (m.http) m.http->stop();
  if (m.listener.joinable()) m.listener.join();
  m.audit.Stop();
}
