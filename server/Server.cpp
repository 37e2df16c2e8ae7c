/*
 * Starts and stops the service and holds the checks its requests pass through. Start prepares the
 * archive, TLS, page and routes, then starts the audit writer and last the listener. A request to
 * a guarded route has its session looked up by Route, is lent an archive connection by Serve, and
 * reaches its handler after the account, CSRF and role checks. Handlers record through Record and
 * report trouble through Failed and Unaudited. Requests run on several threads, so the cached
 * accounts are used under their mutex.
 */
#include "Server.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string_view>

#include "Credentials.h"
#include "ServerImpl.h"

// The page, made part of the program at build time (page/index.html).
extern const char kServerPage[];
extern const size_t kServerPageSize;

namespace {

std::string Base64(const unsigned char* bytes, size_t size) {
  // Four characters for every three bytes begun, and one for the NUL that EVP_EncodeBlock adds. A
  // SHA-256 digest of 32 bytes needs 4 * 11 + 1 = 45; the call returns 44, and the resize cuts the
  // NUL off.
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
  // The browser hashes the exact text between the tags, blanks and line breaks included, so the
  // same bytes are hashed here. Only a bare <script> tag is found, and only the first one. Without
  // a match or a digest the policy stays at 'none' and the page's script does not run.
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

// The caller owns the context returned; Start puts it in TImpl, whose destructor frees it. On
// failure it is freed here and `error` is set.
SSL_CTX* NewTlsContext(const std::string& cert, const std::string& key, std::string& error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    error = "TLS cannot be set up";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The certificate is loaded before the key, and the last check confirms that the two belong
  // together.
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
  // Past the first test an empty certificate means an empty key too, so this is the case of no TLS
  // at all.
  if (o.tlsCert.empty() && !IsLoopbackHost(o.host))
    return "listening on " + o.host +
           " would send passwords and serials unencrypted to other machines: give --tls-cert and"
           " --tls-key, or listen on 127.0.0.1";
  return {};
}

// The user is passed separately, as the context of a sign-in has no session yet. False means the
// entry was not taken, and the caller then answers with Unaudited instead of its result.
bool TServer::TImpl::Record(const TContext& c, const std::string& user, const std::string& action,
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
bool TServer::TImpl::AccountStands(const TSession& s, TArchive& archive, bool& stands) {
  // Held while the archive is read, so requests arriving meanwhile wait and use the new list
  // instead of each reading it.
  std::lock_guard<std::mutex> lock(accountsMutex);
  const int64_t now = Now();
  // Accounts read at second 100 still serve at 101 and are read again at 102.
  if (!accountsReadAt || now - *accountsReadAt >= kAccountsFreshSeconds) {
    std::vector<TAccount> list;
    // The old time is kept on failure, so the next request tries to read again and does not fall
    // back on the stale list.
    if (!archive.Accounts(list)) return false;
    accounts.clear();
    // The key is copied before the account is moved from, because a pair builds its first member
    // first.
    for (TAccount& a : list) accounts.emplace(a.name, std::move(a));
    accountsReadAt = now;
  }
  const auto it = accounts.find(s.user);
  stands = it != accounts.end() && RoleOf(it->second.role) == s.role && it->second.hash == s.hash;
  return true;
}

// Only forgets the time, which makes the next AccountStands read the list again. Call it after the
// change is stored: called before, a request in between could cache the old accounts for another
// kAccountsFreshSeconds.
void TServer::TImpl::AccountsChanged() {
  std::lock_guard<std::mutex> lock(accountsMutex);
  accountsReadAt.reset();
}

std::string TServer::TImpl::TokenOf(const httplib::Request& req) const {
  const std::string cookies = req.get_header_value("Cookie");
  std::string token;
  const std::string name = std::string(kSessionCookie) + "=";
  // Goes through the cookies one by one. In "a=1; quorlin_session=xyz" the first ends at 3 and
  // does not match; the blanks and semicolons are skipped to 5, where the name matches, and the
  // token is the text from 21 to the end. The name has to start the cookie, so a longer name
  // ending in it does not match. If the cookie appears twice, the last one wins.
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
std::string TServer::TImpl::CrossSiteProblem(const httplib::Request& req) const {
  // A header that is absent passes, as clients other than browsers may send neither this one nor
  // Origin. "none" is what a browser sends when the user opened the address directly.
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin" && site != "none")
    return "requests from other sites are refused";
  const std::string origin = req.get_header_value("Origin");
  // An origin is scheme and host together, so a page served over http does not match a server that
  // runs TLS.
  if (!origin.empty() &&
      origin != std::string(tls ? "https://" : "http://") + req.get_header_value("Host"))
    return "requests from other sites are refused";
  if (req.method == "POST") {
    std::string type = req.get_header_value("Content-Type");
    // Parameters, trailing blanks and case do not count: "Application/JSON ; charset=utf-8"
    // passes. Browsers do not let a page send this type to another site without asking that site
    // first, which a plain form cannot do.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (type != "application/json") return "the body must be application/json";
  }
  return {};
}

// A route that needs a session of at least `role` whose account still
// stands; a request that changes something (`changes`) also needs the
// session's CSRF token. A signed-in request refused is audited.
httplib::Server::Handler TServer::TImpl::Route(TRole role, bool changes, THandler handler) {
  // The checks run in two stages. Origin and session are checked from the request and memory
  // alone, so a request that is not signed in takes no archive connection. The account check needs
  // the archive and therefore runs inside Serve.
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
        // Drops the session itself, so the token stays unusable even if a matching account appears
        // later.
        sessions.End(c.token);
        return Refuse(res, 401, "not signed in");
      }
      std::string why;
      if (changes && !SameToken(req.get_header_value("X-CSRF-Token"), c.session.csrf))
        why = "missing or wrong X-CSRF-Token";
      else if (c.session.role < role)
        why = "this needs an administrator";
      if (why.empty()) return handler(req, res, c);
      // The -1 sets a refusal apart from a search that found 0.
      if (!Record(c, c.session.user, "refused", req.method + " " + req.path,
                  JsonText(json{{"status", 403}, {"why", why}}), "", -1))
        return Unaudited(res);
      Refuse(res, 403, why);
    });
  };
}

void TServer::TImpl::Serve(const httplib::Request& req, httplib::Response& res, TContext& c,
           const THandler& handler) {
  std::string error;
  std::unique_ptr<TArchive> archive = pool.Take(error);
  if (!archive) {
    Log(error);
    return Refuse(res, 503, "the archive cannot be opened");
  }
  // Lent for the length of the handler only. The connection goes back to the pool right after, so
  // a handler must not keep the pointer.
  c.archive = archive.get();
  handler(req, res, c);
  pool.Give(std::move(archive));
}

bool TServer::TImpl::ReadBody(const httplib::Request& req, httplib::Response& res, json& body) {
  // With exceptions turned off, bad JSON comes back as a discarded value. Arrays and bare values
  // are refused too, because the handlers look fields up by name.
  body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    Refuse(res, 400, "the body is not a JSON object of UTF-8 texts");
    return false;
  }
  return true;
}

// The archive's own message goes to the log and the client gets a fixed text. Call it while the
// connection is still lent, since the message is read from it.
void TServer::TImpl::Failed(httplib::Response& res, TContext& c) {
  Log(c.archive->Error());
  Refuse(res, 500, "the archive failed");
}

void TServer::TImpl::Unaudited(httplib::Response& res) {
  // Takes back whatever answer was already prepared. The header has to go as well, or a browser
  // would save the error as notes.csv.
  res.body.clear();
  res.headers.erase("Content-Disposition");
  Refuse(res, 500, "the audit trail cannot be written");
}

void TServer::TImpl::Routes() {
  httplib::Server& s = router;
  // Turns a member function into a handler bound to this TImpl, in the form that Route and Serve
  // take.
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
  // Does not go through Route, which demands a session. The cross-site check is therefore made
  // here, and Serve is called directly.
  s.Post("/api/login", [this, bind](const httplib::Request& req, httplib::Response& res) {
    if (const std::string why = CrossSiteProblem(req); !why.empty()) return Refuse(res, 403, why);
    TContext c;
    c.client = req.remote_addr;
    Serve(req, res, c, bind(&TImpl::Login));
  });
  s.Post("/api/logout", Route(TRole::Clerk, true, bind(&TImpl::Logout)));
  s.Get("/api/session", Route(TRole::Clerk, false, bind(&TImpl::Session)));
  s.Post("/api/password", Route(TRole::Clerk, true, bind(&TImpl::Password)));
  // Searches only read, yet are marked as changes so that they need the CSRF token. Being POSTs,
  // they carry the pattern and the reason in the body, not in the URL.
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
    // A body already there came from a handler's own refusal and is kept. Only errors raised by
    // the router itself get a text here.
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


TServer::TServer(TServerOptions options) : impl_(std::make_unique<TImpl>(std::move(options))) {}

// Runs Stop before impl_ is destroyed, since the listener's callback uses it. Stop can thus run a
// second time, or on a server that never started, and its two calls have to allow for that.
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
  // A hash of a random password that is not kept, made the same way as a real account's. It also
  // shows at startup whether hashing works at all.
  m.dummyHash = HashPassword(RandomToken(16));
  if (m.dummyHash.empty()) {
    error = "cannot hash passwords";
    return false;
  }
  if (!m.options.tlsCert.empty()) {
    m.tlsContext = NewTlsContext(m.options.tlsCert, m.options.tlsKey, error);
    if (!m.tlsContext) return false;
    // Also decides which scheme CrossSiteProblem expects in an Origin and whether the header below
    // is sent.
    m.tls = true;
  }
  m.pagePolicy = PagePolicy();
  httplib::Headers headers = {{"X-Content-Type-Options", "nosniff"},
                              {"Cache-Control", "no-store"},
                              {"Referrer-Policy", "no-referrer"}};
  // One year in seconds, 365 * 24 * 3600.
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
  // At least two workers, even when the options ask for 0 or 1.
  l.workers = std::max(2, m.options.threads);
  l.requestSeconds = m.options.readTimeoutSeconds;
  l.idleSeconds = m.options.readTimeoutSeconds;
  l.maxConnections = m.options.maxConnections;
  l.maxPerClient = m.options.maxConnectionsPerClient;
  l.maxBody = kMaxBody;
  // Takes over the connection opened above. It starts before the listener, so that the first
  // request can already be recorded, and is stopped again if the listener fails.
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

// Names only; the addresses are counted apart, in addressTries.
size_t TServer::SignInNamesCounted() const { return impl_->nameTries.KeysHeld(); }

size_t TServer::Connections() const { return impl_->listener.Connections(); }

void TServer::Stop() {
  TImpl& m = *impl_;
  // The listener goes first, so that requests still in hand can write their audit entries before
  // the writer finishes its queue.
  m.listener.Stop();
  m.audit.Stop();
}
