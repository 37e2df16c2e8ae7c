// The lookup service, started in this process on a free port over an SQLite
// archive and over the PostgreSQL test server, asked through cpp-httplib's
// client as a browser would: roles against routes, CSRF tokens, lockouts,
// expired sessions, hostile texts, oversized bodies, a client that stalls,
// and the audit trail each action leaves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Archive.h"
#include "AuditChain.h"
#include "CliRun.h"
#include "Credentials.h"
#include "PgTestServer.h"
#include "RawHttp.h"
#include "SampleWriter.h"
#include "Server.h"
#include "Sha256.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quorlin_test::Quote;
using quorlin_test::BackendName;
using quorlin_test::TBackend;
using quorlin_test::TPgServer;
using quorlin_test::TScratchDir;
using quorlin_test::SqlOn;
using quorlin_test::PostText;
using quorlin_test::RawRequest;

// Tests the service from three sides: over HTTP against a TServer in this process, through the
// quorlin-server program run as a child, and through the stored archive itself. The ServerTest
// fixture imports a few notes and two accounts, then starts the service on a clock the tests move
// by hand, so locks and expiries need no waiting. Requests go through SignIn, Ask and Search, and
// their traces are read back through an archive handle separate from the service's. The hash chain
// tests build a known trail, alter it by SQL and run `audit verify` on the result. The last suite
// serves again under a PostgreSQL role with fewer rights.
const bool kSizeCapped = [] {
  rlimit limit{};
  // Both the soft and the hard limit come down to 268,435,456 bytes a file, so this process cannot
  // simply raise it again, and the programs it forks inherit it. This runs before main, where no
  // test can fail yet, so the outcome is kept in the constant and asserted by the fixtures and the
  // tests that stand alone.
  limit.rlim_cur = limit.rlim_max = rlim_t{256} << 20;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}();



constexpr const char* kClerkPassword = "clerk-password";
constexpr const char* kAdminPassword = "admin-password";
// The idle span given to the service. AnIdleSessionExpires steps exactly to its edge, and the
// twelve-hour check steps 1500 seconds at a time, which must stay below this value or the session
// would end from idleness and not from its age.
constexpr int64_t kSessionSeconds = 1800;

// A signed-in client: its cookie and CSRF token.
struct TSignIn {
  // `cookie` holds just the name=value pair that goes back in a Cookie header. Both stay empty
  // when a sign-in is refused, and Ask then sends no cookie, so a default TSignIn stands for a
  // client with no session.
  std::string cookie, csrf;
};

// The audit trail of the archive `db`, as it holds it.
std::vector<TAuditEntry> AuditTrailOf(const std::string& db) {
  std::string error;
  // A handle of its own, opened beside a service that may still be running, so what is read is
  // what was stored and not what the service says of it. A failed open marks the test failed but
  // does not stop it: the caller then gets an empty trail.
  std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Existing, error);
  EXPECT_TRUE(archive) << error;
  std::vector<TAuditEntry> entries;
  if (archive) {
    EXPECT_TRUE(archive->Audit({}, [&](const TAuditEntry& e) {
      entries.push_back(e);
      return true;
    })) << archive->Error();
  }
  return entries;
}

// The fixture for the HTTP tests. GoogleTest builds a new object for each test and each backend,
// so locks, sessions, clock and archive never carry over from one test to the next.
class ServerTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSizeCapped);
    NewTestArchive(GetParam(), dir_.path(), db_);
    // A skip or a fatal failure inside NewTestArchive leaves only that helper, so it has to be
    // looked for here before the archive is used. GoogleTest then leaves out the test body but
    // still calls TearDown.
    if (IsSkipped() || HasFatalFailure()) return;
    // Two files: AB1234567 twice (once without a picture), and others.
    const auto write = [&](const std::string& name, TVariant variant,
                           std::vector<TSampleNote> notes) {
      const std::string path = (dir_.path() / name).string();
      const std::vector<unsigned char> bytes = BuildSampleFile(variant, notes);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      return path;
    };
    // Many tests count on these four notes: AB1234567 at 09:30 with a picture and at 11:30
    // without, CD7654321 at 10:30, and O'B_1% at 09:30. Three of them are genuine and one has
    // another result. A note added here changes the totals and lists expected further down.
    TSampleNote a, b, c, d;
    a.serial = "AB1234567";
    b.serial = "CD7654321";
    b.hour = 10;
    c.serial = "AB1234567";
    c.picture = false;
    c.hour = 11;
    // The serial holds a quote, which would end an SQL string, and the two LIKE wildcards, _ and
    // %. HostileTextsStayData searches for it and must find this one note.
    d.serial = "O'B_1%";
    d.authFlag = 7;  // no result the others name: 其它
    write("one.fsn", TVariant::Standard, {a, b, d});
    write("two.fsn", TVariant::NoPic, {c});
    // The notes come in through the command line's import, before the service starts. None of this
    // setup leaves an audit entry, so the trails the tests compare begin with their own first
    // sign-in.
    const quorlin_test::TCliRun import = quorlin_test::Cli(
        "archive import --now --db " + Quote(db_) + " " + Quote(dir_.path().string()));
    ASSERT_EQ(import.exit, 0) << import.err;
    std::string error;
    std::unique_ptr<TArchive> archive = OpenArchive(db_, TOpenMode::Existing, error);
    ASSERT_TRUE(archive) << error;
    bool added = false;
    ASSERT_TRUE(archive->AddAccount({"clerk", "clerk", HashPassword(kClerkPassword), 1}, added));
    ASSERT_TRUE(archive->AddAccount({"admin", "admin", HashPassword(kAdminPassword), 1}, added));
    TFindQuery q;
    q.pattern = CompileSerialPattern("AB1234567");
    q.pictures = true;
    // Both notes with this serial come back, and only the presence of picture bytes tells them
    // apart, which is why the query asks for pictures. One id must open a picture and the other
    // must give 404, so the setup stops if either is missing.
    ASSERT_TRUE(archive->Find(q, [&](const TFoundNote& n) {
      (n.picture.empty() ? noPictureId_ : pictureId_) = n.id;
      return true;
    })) << archive->Error();
    ASSERT_FALSE(pictureId_.empty());
    ASSERT_FALSE(noPictureId_.empty());

    TServerOptions o;
    o.db = db_;
    // Port 0 lets the system choose a free port, so runs side by side do not collide. Client reads
    // the chosen one from Port().
    o.port = 0;
    o.threads = 8;
    // Kept to one second because AHalfSentRequestStallsNoOne waits in real time for this timeout.
    // The clock below does not drive that wait.
    o.readTimeoutSeconds = 1;
    o.sessionSeconds = kSessionSeconds;
    // Low enough for NamesTriedAreNotHeldForEver to reach the sweep with eight names.
    o.failureSweepAt = 8;
    // The service reads its time from `now_`, which stands still until a test adds to it. Five
    // failures in a row therefore fall at the same second, and a ten-minute lock ends with one
    // addition. The variable is atomic because the service's threads read it while the test thread
    // changes it.
    o.clock = [this] { return now_.load(); };
    server_ = std::make_unique<TServer>(o);
    ASSERT_TRUE(server_->Start(error)) << error;
  }
  void TearDown() override {
    // The service goes first, so that it no longer holds the archive when that is dropped:
    // PostgreSQL does not drop a database with open connections unless forced. The pointer is null
    // when SetUp ended before making the service.
    if (server_) server_->Stop();
    server_.reset();
    DropTestArchive(GetParam(), db_);
  }

  // Each call makes a new client, so no connection or header carries over between requests, and
  // threads can ask at the same time without sharing one. The long read timeout is there to turn a
  // hang into a failed request.
  std::unique_ptr<httplib::Client> Client() {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    client->set_read_timeout(60, 0);
    client->set_keep_alive(true);
    return client;
  }

  // Signs in; the status of the answer in `status`.
  TSignIn SignIn(const std::string& user, const std::string& password, int* status = nullptr) {
    // Gives an empty TSignIn for anything but a 200. `status` tells the cases apart: the HTTP
    // status when an answer came, -1 when none did.
    auto client = Client();
    const auto res = client->Post("/api/login", json{{"user", user}, {"password", password}}.dump(),
                                  "application/json");
    TSignIn s;
    if (status) *status = res ? res->status : -1;
    if (!res || res->status != 200) return s;
    const std::string cookie = res->get_header_value("Set-Cookie");
    // Cuts the attributes off: from "name=abc; Path=/; HttpOnly" it keeps "name=abc". With no
    // semicolon, find gives npos and substr keeps the whole text.
    s.cookie = cookie.substr(0, cookie.find(';'));
    s.csrf = json::parse(res->body).value("csrf", "");
    return s;
  }

  // One request: method, path, body; with the session's cookie and, when
  // `csrf` is set, its token (or the one given).
  httplib::Result Ask(const std::string& method, const std::string& path, const TSignIn* as,
                      const std::string& body = "", std::optional<std::string> csrf = {}) {
    // The token is never taken from `as`; the caller passes it or goes without. No value sends no
    // X-CSRF-Token header, while an empty string sends an empty one, and
    // StateChangesNeedTheSessionsCsrfToken tries both.
    auto client = Client();
    httplib::Headers headers;
    if (as && !as->cookie.empty()) headers.emplace("Cookie", as->cookie);
    if (csrf) headers.emplace("X-CSRF-Token", *csrf);
    // The body is used for POST alone: GET and DELETE drop it. A method other than these two is
    // sent as a POST.
    if (method == "GET") return client->Get(path, headers);
    if (method == "DELETE") return client->Delete(path, headers);
    return client->Post(path, headers, body, "application/json");
  }
  // The status alone, with -1 for no answer, so a dropped connection shows as a failed comparison
  // and not as a null result being read.
  int Status(const std::string& method, const std::string& path, const TSignIn* as,
             const std::string& body = "", std::optional<std::string> csrf = {}) {
    const auto res = Ask(method, path, as, body, csrf);
    return res ? res->status : -1;
  }
  // A search (or its CSV) as the page asks for it: a JSON body, with the
  // session's CSRF token.
  httplib::Result Search(const TSignIn& as, const json& body, const std::string& path = "/api/find") {
    // Searches are POSTs and need the token like a state change, so the sign-in's own is passed
    // along. A test that wants a stale token passes a TSignIn that still holds it.
    return Ask("POST", path, &as, body.dump(), as.csrf);
  }
  int SearchStatus(const TSignIn& as, const json& body, const std::string& path = "/api/find") {
    const auto res = Search(as, body, path);
    return res ? res->status : -1;
  }

  // The audit trail, as the archive holds it.
  std::vector<TAuditEntry> AuditTrail() { return AuditTrailOf(db_); }

  // Runs SQL on the store behind the service's back. Some callers expect it to fail, so the reason
  // is dropped and only success is told.
  bool Sql(const std::string& sql) {
    std::string why;
    return quorlin_test::SqlOn(GetParam(), db_, sql, why);
  }

  TScratchDir dir_;
  std::string db_, pictureId_, noPictureId_;
  std::atomic<int64_t> now_{1000000};
  // Declared last and so destroyed first: its clock function reads `now_` through the fixture and
  // must not outlive it.
  std::unique_ptr<TServer> server_;
};

// Runs each test of the suite once on SQLite and once on PostgreSQL, with the backend in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Stores, ServerTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::Postgres), BackendName);

// Every route against no session, a clerk and an administrator.
TEST_P(ServerTest, EachRoleGetsWhatItMay) {
  const TSignIn none;
  const TSignIn clerk = SignIn("clerk", kClerkPassword);
  const TSignIn admin = SignIn("admin", kAdminPassword);
  ASSERT_FALSE(clerk.cookie.empty());
  ASSERT_FALSE(admin.cookie.empty());
  // One row is one request and the status each of the three callers must get. `changes` marks the
  // requests that carry the caller's token, the two searches among them, so that a refusal comes
  // from the role and not from a missing token.
  struct TCase {
    std::string method, path, body;
    bool changes;
    int none, clerk, admin;
  };
  const std::string find = R"({"pattern":"AB1234567","reason":"case 1"})";
  // The rows also pin the order of the checks. A clerk deleting an entry that does not exist gets
  // 403 and not 404, so the role is checked before the entry is looked up. An unknown route gives
  // 404 even without a session, while a known one gives 401 first.
  const std::vector<TCase> cases = {
      {"GET", "/", "", false, 200, 200, 200},
      {"GET", "/api/session", "", false, 401, 200, 200},
      {"POST", "/api/find", find, true, 401, 200, 200},
      {"POST", "/api/find.csv", find, true, 401, 200, 200},
      {"GET", "/api/notes/" + pictureId_ + "/picture", "", false, 401, 200, 200},
      {"GET", "/api/notes/" + noPictureId_ + "/picture", "", false, 401, 404, 404},
      {"GET", "/api/notes/1-99-4142/picture", "", false, 401, 404, 404},
      {"GET", "/api/stats", "", false, 401, 200, 200},
      {"GET", "/api/watchlist", "", false, 401, 200, 200},
      {"POST", "/api/watchlist", R"({"pattern":"ZZ99*","reason":"stolen"})", true, 401, 403, 200},
      {"DELETE", "/api/watchlist/999999", "", true, 401, 403, 404},
      {"GET", "/api/watchlist/hits", "", false, 401, 200, 200},
      {"GET", "/api/users", "", false, 401, 403, 200},
      {"POST", "/api/users", R"({"user":"newbie","password":"long enough","role":"clerk"})", true,
       401, 403, 201},
      {"DELETE", "/api/users/nobody", "", true, 401, 403, 404},
      {"GET", "/api/audit", "", false, 401, 403, 200},
      {"GET", "/api/nothing", "", false, 404, 404, 404},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const TSignIn* who[] = {&none, &clerk, &admin};
    const int expected[] = {c.none, c.clerk, c.admin};
    for (int i = 0; i < 3; ++i) {
      // The caller with no session has an empty token, so its changing requests carry an empty
      // header. They must still answer 401, since a missing session counts before a bad token.
      const auto res = Ask(c.method, c.path, who[i], c.body,
                           c.changes ? std::optional<std::string>(who[i]->csrf) : std::nullopt);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, expected[i]) << "as " << i << ": " << res->body;
      if (res->status >= 400) {
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        // Parsing with exceptions off turns a body that is not JSON into a discarded value, for
        // which contains() is false. The check then fails in the ordinary way and the test goes
        // on.
        EXPECT_TRUE(json::parse(res->body, nullptr, false).contains("error")) << res->body;
      }
      EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    }
  }
  // Everyone's own password, and signing out, last. A change of password
  // gives the session a new token.
  for (const auto& [who, password] :
       {std::pair{&clerk, kClerkPassword}, std::pair{&admin, kAdminPassword}}) {
    // Old and new are the same password on purpose: the change succeeds and renews the token,
    // while the account keeps its password.
    const std::string body = json{{"old", password}, {"new", password}}.dump();
    const auto changed = Ask("POST", "/api/password", who, body, who->csrf);
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->status, 200);
    const std::string csrf = json::parse(changed->body)["csrf"];
    // Follows one session to its end. A wrong current password gives 403 even with the new token,
    // the token from before the change no longer signs out, the new one does, and the cookie is
    // then worth 401. This comes after the table because the table needs both sessions alive.
    EXPECT_EQ(Status("POST", "/api/password", who,
                     json{{"old", "not it at all"}, {"new", "whatever1"}}.dump(), csrf),
              403);
    EXPECT_EQ(Status("POST", "/api/logout", who, "", who->csrf), 403);
    EXPECT_EQ(Status("POST", "/api/logout", who, "", csrf), 200);
    EXPECT_EQ(Status("GET", "/api/session", who), 401);
  }
  EXPECT_EQ(Status("POST", "/api/password", &none, "{}", ""), 401);
  EXPECT_EQ(Status("POST", "/api/logout", &none, "", ""), 401);
}

// What the answers carry: the page's headers, the session, a search's notes,
// the CSV, the picture.
TEST_P(ServerTest, AnswersCarryWhatTheyShould) {
  const auto page = Ask("GET", "/", nullptr);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("img-src 'self' blob:"), std::string::npos) << policy;
  EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  // The page's one script is allowed by its hash, and nothing inline besides.
  const size_t open = page->body.find("<script>"), close = page->body.find("</script>");
  ASSERT_NE(close, std::string::npos);
  // The hash in a content security policy covers the exact text between the tags, spaces and line
  // ends included. The 8 is the length of the opening tag, so the slice starts at the first byte
  // after it.
  const std::string script = page->body.substr(open + 8, close - open - 8);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  ASSERT_EQ(EVP_Digest(script.data(), script.size(), digest, &digestSize, EVP_sha256(), nullptr), 1);
  // Room for the Base64 text and the NUL that EVP_EncodeBlock writes after it. A SHA-256 digest is
  // 32 bytes, so this is 4 * (34 / 3) + 1 = 45. The call returns 44, and the resize drops the NUL,
  // which would otherwise end up inside the policy text searched for.
  std::string base64(4 * ((digestSize + 2) / 3) + 1, '\0');
  base64.resize(static_cast<size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(digestSize))));
  EXPECT_NE(policy.find("script-src 'sha256-" + base64 + "';"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("script-src 'unsafe-inline'"), std::string::npos) << policy;

  auto client = Client();
  const auto login = client->Post("/api/login", R"({"user":"clerk","password":"clerk-password"})",
                                  "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  const std::string cookie = login->get_header_value("Set-Cookie");
  for (const char* part : {"HttpOnly", "SameSite=Strict", "Path=/"})
    EXPECT_NE(cookie.find(part), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "no TLS here: " << cookie;
  const TSignIn clerk{cookie.substr(0, cookie.find(';')), json::parse(login->body)["csrf"]};
  EXPECT_EQ(clerk.csrf.size(), 64u);

  const auto session = Ask("GET", "/api/session", &clerk);
  ASSERT_TRUE(session);
  // Compares the whole object, so a field added to the session answer fails here as well as one
  // missing.
  EXPECT_EQ(json::parse(session->body),
            (json{{"user", "clerk"}, {"role", "clerk"}, {"csrf", clerk.csrf}}));

  // The pattern is in lower case and must still find the upper-case serial. With limit 1 and
  // offset 1 the page holds only the second of two hits, while `total` still counts both.
  const auto found =
      Search(clerk, {{"pattern", "ab1234567"}, {"reason", "r"}, {"limit", 1}, {"offset", 1}});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->status, 200) << found->body;
  EXPECT_EQ(found->get_header_value("Content-Type"), "application/json");
  const json page2 = json::parse(found->body);
  EXPECT_EQ(page2["total"], 2);
  ASSERT_EQ(page2["notes"].size(), 1u);
  const json note = page2["notes"][0];
  for (const char* key : {"id", "file", "row", "serial", "value", "currency", "edition", "time",
                          "result", "machine", "match"})
    EXPECT_TRUE(note.contains(key)) << key;
  EXPECT_EQ(note["serial"], "AB1234567");
  EXPECT_EQ(note["id"], noPictureId_);  // the later of the two
  EXPECT_EQ(note["time"], "2024-03-15 11:30:00");

  // Results by name, any of those given; the window asks for 其它 too.
  const std::pair<const char*, int> byResult[] = {
      {"other", 1}, {"genuine", 3}, {"genuine,other", 4}, {"suspect,damaged,old", 0}};
  // Names joined by commas widen the search: genuine finds 3, other finds 1, and both together
  // find all 4. Names that fit no note give an empty answer with status 200, not a refusal.
  for (const auto& [names, total] : byResult) {
    const auto res = Search(clerk, {{"pattern", "*"}, {"reason", "r"}, {"result", names}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << names << ": " << res->body;
    EXPECT_EQ(json::parse(res->body)["total"], total) << names;
  }

  // The CSV has no pages: it takes no offset or limit to refuse.
  struct TBad {
    std::string body;
    bool paging;
  } bad[] = {{R"({"pattern":"AB1234567"})", false},
             {R"({"pattern":"AB1234567","reason":" "})", false},
             {R"({"reason":"r"})", false},
             {R"({"pattern":"AB*","reason":"r","limit":1001})", true},
             {R"({"pattern":"AB*","reason":"r","from":"yesterday"})", false},
             {R"({"pattern":"AB*","reason":"r","to":"2024-02-30"})", false},
             {R"({"pattern":"AB*","reason":"r","result":"fake"})", false},
             {R"({"pattern":"AB*","reason":"r","denomination":"ten"})", false},
             {R"({"pattern":"AB*","reason":"r","offset":-1})", true},
             // A reason that is not UTF-8 text is refused, not stored as bytes.
             {"{\"pattern\":\"AB*\",\"reason\":\"case \xff\"}", false},
             {"{\"pattern\":\"AB*\",\"reason\":\"\\udc00\"}", false},
             {"pattern=AB*&reason=r", false}};
  // Each body goes to both routes. Those marked `paging` are wrong only in `limit` or `offset`, so
  // the page search must refuse them while the CSV answers 200.
  for (const TBad& b : bad) {
    const auto res = Ask("POST", "/api/find", &clerk, b.body, clerk.csrf);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << b.body;
    EXPECT_TRUE(json::parse(res->body, nullptr, false).contains("error")) << res->body;
    EXPECT_EQ(Status("POST", "/api/find.csv", &clerk, b.body, clerk.csrf), b.paging ? 200 : 400)
        << b.body;
  }
  // A refused result name must come with an answer that mentions `other`, one of the names that
  // would have been taken.
  const auto badResult = Search(clerk, {{"pattern", "*"}, {"reason", "r"}, {"result", "fake"}});
  ASSERT_TRUE(badResult);
  EXPECT_NE(badResult->body.find("other"), std::string::npos) << badResult->body;
  // The reason never travels in a URL: searches are not taken as GETs.
  EXPECT_NE(Status("GET", "/api/find?pattern=AB1234567&reason=r", &clerk), 200);
  EXPECT_NE(Status("GET", "/api/find.csv?pattern=AB1234567&reason=r", &clerk), 200);

  const auto csv = Search(clerk, {{"pattern", "AB1234567"}, {"reason", "r"}}, "/api/find.csv");
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  // The command line writes the same search, and the two texts must match byte for byte. That
  // holds because no serial found here starts with a character the service puts a quote before;
  // TheServicesCsvRunsNoFormula covers those.
  const quorlin_test::TCliRun cli =
      quorlin_test::Cli("archive find --db " + Quote(db_) + " AB1234567");
  ASSERT_EQ(cli.exit, 0) << cli.err;
  EXPECT_EQ(csv->body, cli.out);

  const auto png = Ask("GET", "/api/notes/" + pictureId_ + "/picture", &clerk);
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  ASSERT_GT(png->body.size(), 8u);
  // The eight bytes that open each PNG file. The length is given so that the string is taken by
  // count and not up to a NUL.
  EXPECT_EQ(png->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// A request that changes something without the session's token, or with
// another one, is refused and changes nothing.
// The bounds of a search are the sorters' wall-clock readings, the notes'
// own: the archive was imported in UTC, the service runs eight hours ahead.
TEST_P(ServerTest, SearchBoundsAreTheNotesReadings) {
  const char* zone = std::getenv("TZ");
  const std::string ownZone = zone ? zone : "";
  // The environment belongs to the whole process, so the service's threads get the new zone too.
  // Were a bound read as local time, 10:30 would become 02:30 UTC and miss the note read at 10:30.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const TSignIn clerk = SignIn("clerk", kClerkPassword);
  // The value is copied first, since setenv may invalidate what getenv returned. Later `zone` is
  // only compared with null, to know whether TZ was set at all.
  struct {
    // Both bounds include their own second: 10:30:00 to 10:30:00 finds the note at 10:30:00, and
    // starting at 10:30:01 leaves only the one at 11:30. A bare date as both bounds takes in that
    // whole day. The lists are compared in order, earliest note first.
    json bounds;
    std::vector<std::string> found;  // serial and time of each note
  } cases[] = {
      {{{"from", "2024-03-15 10:30:00"}, {"to", "2024-03-15 10:30:00"}},
       {"CD7654321 2024-03-15 10:30:00"}},
      {{{"from", "2024-03-15 10:30:01"}}, {"AB1234567 2024-03-15 11:30:00"}},
      {{{"to", "2024-03-15 09:29:59"}}, {}},
      {{{"from", "2024-03-15"}, {"to", "2024-03-15"}},
       {"AB1234567 2024-03-15 09:30:00", "O'B_1% 2024-03-15 09:30:00",
        "CD7654321 2024-03-15 10:30:00", "AB1234567 2024-03-15 11:30:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bounds.dump());
    json body = c.bounds;
    body["pattern"] = "*";
    body["reason"] = "r";
    const auto res = Search(clerk, body);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const json answer = json::parse(res->body);
    std::vector<std::string> found;
    for (const json& n : answer["notes"])
      found.push_back(n["serial"].get<std::string>() + " " + n["time"].get<std::string>());
    EXPECT_EQ(found, c.found) << res->body;
  }
  // TZ is put back for the tests that follow in this process. It is removed if it was not set
  // before, because an empty TZ is not the same as none.
  if (zone)
    setenv("TZ", ownZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_P(ServerTest, StateChangesNeedTheSessionsCsrfToken) {
  const TSignIn admin = SignIn("admin", kAdminPassword);
  const TSignIn clerk = SignIn("clerk", kClerkPassword);
  ASSERT_FALSE(admin.csrf.empty());
  struct TCase {
    std::string method, path, body;
  } cases[] = {
      {"POST", "/api/watchlist", R"({"pattern":"ZZ99*","reason":"stolen"})"},
      {"POST", "/api/users", R"({"user":"sneaky","password":"long enough","role":"admin"})"},
      {"DELETE", "/api/users/clerk", ""},
      {"POST", "/api/password", R"({"old":"admin-password","new":"changed-password"})"},
      {"POST", "/api/logout", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Four ways to get the token wrong: no header, an empty one, a token that is valid but belongs
    // to another session, and the right one shifted by a character so that its length still fits.
    // The third shows that a token is tied to its session and not merely known to the service.
    EXPECT_EQ(Status(c.method, c.path, &admin, c.body), 403);
    EXPECT_EQ(Status(c.method, c.path, &admin, c.body, ""), 403);
    EXPECT_EQ(Status(c.method, c.path, &admin, c.body, clerk.csrf), 403);
    EXPECT_EQ(Status(c.method, c.path, &admin, c.body, admin.csrf.substr(1) + "0"), 403);
  }
  // Nothing happened: the list is empty, the accounts and the password are
  // as they were, and the session still stands.
  const auto list = Ask("GET", "/api/watchlist", &admin);
  ASSERT_TRUE(list);
  EXPECT_EQ(json::parse(list->body)["entries"].size(), 0u);
  const auto users = Ask("GET", "/api/users", &admin);
  ASSERT_TRUE(users);
  EXPECT_EQ(json::parse(users->body)["users"].size(), 2u);
  // Stands for the refused sign-out in the table. The sign-in after it, with the old password,
  // stands for the refused change of password.
  EXPECT_EQ(Status("GET", "/api/session", &admin), 200);
  int status = 0;
  SignIn("admin", kAdminPassword, &status);
  EXPECT_EQ(status, 200);
}

// Every name tried is counted, but not for ever: once eight are held, the
// names whose failures are all older than ten minutes are dropped, a locked
// one is kept, and a name too long for any account is not counted at all.
TEST_P(ServerTest, NamesTriedAreNotHeldForEver) {
  int status = 0;
  // Seven names with one failure each stay below the sweep's threshold of eight, so all are held.
  // The whole test makes 22 tries from one address, fewer than the thirty after which
  // OneAddressSprayingNamesIsHeldBack sees refusals.
  for (int i = 0; i < 7; ++i) SignIn("guess" + std::to_string(i), "wrong", &status);
  EXPECT_EQ(server_->SignInNamesCounted(), 7u);
  now_ += 601;
  // The clock is now 601 seconds on, past the ten minutes. Counting clerk makes eight names, the
  // sweep drops the seven stale guesses, and clerk is the one left. The five failures also lock
  // it, which the next step needs.
  for (int i = 0; i < 5; ++i) SignIn("clerk", "wrong", &status);
  EXPECT_EQ(server_->SignInNamesCounted(), 1u);
  // The next sweep keeps the locked name, which has no failures left to count.
  for (int i = 0; i < 7; ++i) SignIn("again" + std::to_string(i), "wrong", &status);
  EXPECT_EQ(server_->SignInNamesCounted(), 8u);
  // The right password still gets 429, which proves that the sweep kept the lock and not just the
  // name.
  SignIn("clerk", kClerkPassword, &status);
  EXPECT_EQ(status, 429);
  // 65 bytes is one more than an account name may have, so the count stays at 8, though the answer
  // is the same 401. At 64 bytes a name is counted, and the count goes to 9: the failures held are
  // all recent, so none is dropped.
  SignIn(std::string(65, 'x'), "wrong", &status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(server_->SignInNamesCounted(), 8u);
  SignIn(std::string(64, 'x'), "wrong", &status);
  EXPECT_EQ(server_->SignInNamesCounted(), 9u);
}

// Five failures for one name lock it, whether the name has an account or
// not, with the same answers; the right password then fails too, until the
// lock runs out. Other names are not touched.
TEST_P(ServerTest, FiveFailuresLockAName) {
  // "ghost" has no account. It must get the same status, the same body and the same lock as
  // "clerk", so that nobody can learn from the answers which names exist.
  for (const std::string name : {"clerk", "ghost"}) {
    SCOPED_TRACE(name);
    for (int i = 0; i < 5; ++i) {
      const auto res = Ask("POST", "/api/login", nullptr,
                           json{{"user", name}, {"password", "wrong " + std::to_string(i)}}.dump());
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401);
      EXPECT_EQ(res->body, R"({"error":"wrong name or password"})");
    }
    int status = 0;
    SignIn(name, name == "clerk" ? kClerkPassword : "anything", &status);
    EXPECT_EQ(status, 429);
  }
  int status = 0;
  SignIn("admin", kAdminPassword, &status);
  EXPECT_EQ(status, 200);
  // 599 seconds in, the lock still holds; two more make 601 and it is over. The try refused in
  // between must not start the lock anew, or the last sign-in would fail.
  now_ += 599;
  SignIn("clerk", kClerkPassword, &status);
  EXPECT_EQ(status, 429);
  now_ += 2;
  SignIn("clerk", kClerkPassword, &status);
  EXPECT_EQ(status, 200);
  // Failures spread over more than ten minutes do not add up.
  for (int i = 0; i < 4; ++i) SignIn("admin", "wrong", &status);
  now_ += 601;
  // The fifth failure for admin, but the other four are 601 seconds old by now. Only one counts,
  // so the right password is taken straight after; were all five counted, it would get 429.
  SignIn("admin", "wrong", &status);
  EXPECT_EQ(status, 401);
  SignIn("admin", kAdminPassword, &status);
  EXPECT_EQ(status, 200);
  size_t failed = 0, locked = 0;
  for (const TAuditEntry& e : AuditTrail()) {
    failed += e.action == "login-failed";
    locked += e.action == "login-locked";
  }
  // Failures: five for clerk, five for ghost, then four and one for admin, 15 in all. Locked
  // tries: the sixth for clerk, the sixth for ghost, and clerk's at 599 seconds, 3 in all.
  EXPECT_EQ(failed, 15u);
  EXPECT_EQ(locked, 3u);
}

// A session idle for its whole span is gone; one in use stays.
TEST_P(ServerTest, AnIdleSessionExpires) {
  const TSignIn clerk = SignIn("clerk", kClerkPassword);
  // Two waits of 1799 seconds together exceed the span of 1800, so the second request succeeds
  // only if the first renewed the session. The third wait is exactly 1800 and ends it, so the last
  // usable second is 1799.
  now_ += kSessionSeconds - 1;
  EXPECT_EQ(Status("GET", "/api/session", &clerk), 200);
  now_ += kSessionSeconds - 1;
  EXPECT_EQ(Status("GET", "/api/stats", &clerk), 200);
  now_ += kSessionSeconds;
  EXPECT_EQ(Status("GET", "/api/session", &clerk), 401);
  EXPECT_EQ(SearchStatus(clerk, {{"pattern", "AB*"}, {"reason", "r"}}), 401);
}

// Patterns and reasons that look like SQL, HTML, quotes or control bytes
// are searched for as they are and come back in the audit trail verbatim.
TEST_P(ServerTest, HostileTextsStayData) {
  const TSignIn clerk = SignIn("clerk", kClerkPassword);
  // One of the literals is written in two pieces because b is a hexadecimal digit: joined to \x1f
  // it would become part of the escape. The text %00%27 checks that a JSON field is not decoded as
  // a URL would be.
  const std::string texts[] = {
      "' OR 1=1 --",
      "'; DROP TABLE notes; --",
      "<script>alert(1)</script>",
      "\"quoted\" \\ back",
      "a\x01\x1f" "b",
      "%00%27",
      "O'B_1%",
      "冠字号\t\r\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto res = Search(clerk, {{"pattern", text}, {"reason", text}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const json body = json::parse(res->body);
    // Only O'B_1% is the serial of a note, and it must match once, with its wildcards taken as
    // plain characters. The other texts contain no `*` and match nothing.
    EXPECT_EQ(body["total"], text == "O'B_1%" ? 1 : 0);
  }
  std::vector<std::string> patterns, reasons;
  for (const TAuditEntry& e : AuditTrail()) {
    if (e.action != "search") continue;
    patterns.push_back(e.pattern);
    reasons.push_back(e.reason);
    EXPECT_EQ(e.user, "clerk");
  }
  // The searches ran in this order, so the trail must give the same texts in the same order. The
  // closing search for `*` comes after the trail is read and does not appear in it.
  const std::vector<std::string> expected(std::begin(texts), std::end(texts));
  EXPECT_EQ(patterns, expected);
  EXPECT_EQ(reasons, expected);
  // The notes are all still there.
  const auto res = Search(clerk, {{"pattern", "*"}, {"reason", "check"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["total"], 4);
}

// A body over 1 MiB is refused before it is read, signed in or not.
TEST_P(ServerTest, BodiesOverOneMebibyteAreRefused) {
  const TSignIn admin = SignIn("admin", kAdminPassword);
  // The password alone is 1,048,576 bytes, so the text around it takes the body past the limit.
  // Sent to the watchlist with a good session and token, size is the only ground left for a
  // refusal.
  const std::string big = R"({"user":"admin","password":")" + std::string(1 << 20, 'x') + "\"}";
  EXPECT_EQ(Status("POST", "/api/login", nullptr, big), 413);
  EXPECT_EQ(Status("POST", "/api/watchlist", &admin, big, admin.csrf), 413);
  // Just under it is read (and found wanting).
  const std::string fits = R"({"user":"x","password":")" + std::string((1 << 20) - 100, 'x') + "\"}";
  EXPECT_EQ(Status("POST", "/api/watchlist", &admin, fits, admin.csrf), 400);
}

// A client that sends half a request holds one thread until the read
// timeout drops it; everyone else is served meanwhile.
TEST_P(ServerTest, AHalfSentRequestStallsNoOne) {
  const int slow = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(slow, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server_->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The head is complete and promises 100 bytes of body, but only 8 follow. The service has to
  // wait for the other 92, which is the state this test needs.
  const std::string half =
      "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n{\"user\":";
  ASSERT_EQ(send(slow, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
  const TSignIn clerk = SignIn("clerk", kClerkPassword);
  ASSERT_FALSE(clerk.cookie.empty());
  std::vector<std::thread> others;
  std::atomic<int> served{0};
  for (int i = 0; i < 4; ++i)
    others.emplace_back([&] {
      // The threads only count successes, and the total is checked after the join: 4 threads with
      // 5 searches each make 20. The sign-in is shared but only read, and each search makes its
      // own client.
      for (int j = 0; j < 5; ++j)
        if (SearchStatus(clerk, {{"pattern", "AB1234567"}, {"reason", "r"}}) == 200) ++served;
    });
  for (std::thread& t : others) t.join();
  EXPECT_EQ(served.load(), 20);
  // The server closes the stalled connection (at most a generous wait).
  pollfd p{slow, POLLIN, 0};
  // A closed connection counts as readable too, so poll returns whether the service answers or
  // just hangs up. The limit is a minute, though the read timeout is one second, to allow for a
  // loaded machine.
  ASSERT_EQ(poll(&p, 1, 60000), 1);
  char buffer[256];
  // Accepts a plain close, or an answer with a 4xx status before it. A recv error gives -1; the
  // max turns that into an empty string, which cannot match, instead of a huge length.
  const ssize_t got = recv(slow, buffer, sizeof buffer, 0);
  EXPECT_TRUE(got == 0 || std::string(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0)))
                                  .find("HTTP/1.1 4") == 0)
      << got;
  close(slow);
}

// Each action leaves its entry, with who, from where, what and why; the
// administrator reads them, narrowed by user; the database refuses to change
// them.
TEST_P(ServerTest, EachActionIsAudited) {
  const TSignIn admin = SignIn("admin", kAdminPassword);
  int status = 0;
  SignIn("clerk", "wrong password", &status);
  ASSERT_EQ(status, 401);
  EXPECT_EQ(SearchStatus(admin, {{"pattern", "AB1234567"}, {"reason", "case 7"}, {"currency", "CNY"}}),
            200);
  EXPECT_EQ(SearchStatus(admin, {{"pattern", "CD*"}, {"reason", "case 8"}}, "/api/find.csv"), 200);
  EXPECT_EQ(Status("GET", "/api/notes/" + pictureId_ + "/picture", &admin), 200);
  // The pattern is sent in lower case and comes back from the trail as AB12*. The answer also
  // counts the notes already in the archive that match, the two AB1234567.
  const auto added = Ask("POST", "/api/watchlist", &admin,
                         R"({"pattern":"ab12*","reason":"stolen","currency":"CNY"})", admin.csrf);
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 200) << added->body;
  const int64_t entry = json::parse(added->body)["entry"]["id"];
  EXPECT_EQ(json::parse(added->body)["notes"], 2);
  EXPECT_EQ(Status("DELETE", "/api/watchlist/" + std::to_string(entry), &admin, "", admin.csrf),
            200);
  EXPECT_EQ(Status("POST", "/api/users", &admin,
                   R"({"user":"temp","password":"long enough","role":"clerk"})", admin.csrf),
            201);
  EXPECT_EQ(Status("DELETE", "/api/users/temp", &admin, "", admin.csrf), 200);
  const auto changed = Ask("POST", "/api/password", &admin,
                           json{{"old", kAdminPassword}, {"new", "another-password"}}.dump(),
                           admin.csrf);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->status, 200);
  const std::string newCsrf = json::parse(changed->body)["csrf"];
  // Signed in before `admin` signs out, because the trail can only be read with a living session.
  // It also puts the second login before the logout in the expected list.
  const TSignIn again = SignIn("admin", "another-password");
  ASSERT_FALSE(again.cookie.empty());
  EXPECT_EQ(Status("POST", "/api/logout", &admin, "", newCsrf), 200);

  struct TExpected {
    std::string user, action, pattern, reason;
    int64_t results;
  };
  // One row for each call above, in the order they ran, so a call added or moved there needs the
  // same here. A result of -1 stands for an action that counts nothing and must appear as null in
  // the answer.
  const std::vector<TExpected> expected = {
      {"admin", "login", "", "", -1},
      {"clerk", "login-failed", "", "", -1},
      {"admin", "search", "AB1234567", "case 7", 2},
      {"admin", "csv", "CD*", "case 8", 1},
      {"admin", "picture", "AB1234567", "", 1},
      {"admin", "watchlist-add", "AB12*", "stolen", 2},
      {"admin", "watchlist-remove", "", "", 1},
      {"admin", "user-add", "temp", "", 1},
      {"admin", "user-remove", "temp", "", 1},
      {"admin", "password", "", "", -1},
      {"admin", "login", "", "", -1},
      {"admin", "logout", "", "", -1},
  };
  const auto res = Ask("GET", "/api/audit", &again);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const json entries = json::parse(res->body)["entries"];
  ASSERT_EQ(entries.size(), expected.size()) << res->body;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const json& e = entries[i];
    EXPECT_EQ(e["user"], expected[i].user);
    EXPECT_EQ(e["action"], expected[i].action);
    EXPECT_EQ(e["pattern"], expected[i].pattern);
    EXPECT_EQ(e["reason"], expected[i].reason);
    if (expected[i].results < 0)
      EXPECT_TRUE(e["results"].is_null());
    else
      EXPECT_EQ(e["results"], expected[i].results);
    EXPECT_EQ(e["client"], "127.0.0.1");
    EXPECT_FALSE(e["time"].get<std::string>().empty());
  }
  // `filters` is JSON kept as text inside the JSON answer, so it is parsed a second time.
  EXPECT_EQ(json::parse(entries[2]["filters"].get<std::string>())["currency"], "CNY");
  const auto clerkOnly = Ask("GET", "/api/audit?user=clerk", &again);
  ASSERT_TRUE(clerkOnly);
  const json mine = json::parse(clerkOnly->body)["entries"];
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["action"], "login-failed");
  EXPECT_EQ(Status("GET", "/api/audit?from=not-a-date", &again), 400);

  // Tried directly on the database, past the service. The DELETE names an action that has an
  // entry, so it fails because the row is guarded and not because there was nothing to delete.
  EXPECT_FALSE(Sql("UPDATE audit SET user_name = 'nobody'"));
  EXPECT_FALSE(Sql("DELETE FROM audit WHERE action = 'login-failed'"));
  // Still the expected number, although the trail was read several times over HTTP: reading it
  // adds no entry.
  EXPECT_EQ(AuditTrail().size(), expected.size());
}

// The trail comes a page at a time, at most 1000 entries: five entries two
// at a time are three pages, each entry once and in the order written; a
// limit of none or over 1000, or a cursor that no page gave, is refused.
TEST_P(ServerTest, TheAuditTrailComesInPages) {
  const TSignIn admin = SignIn("admin", kAdminPassword);
  ASSERT_FALSE(admin.cookie.empty());
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(SearchStatus(admin, {{"pattern", "AB1234567"}, {"reason", "case " + std::to_string(i)}}),
              200);
  std::vector<int64_t> written;
  // The sign-in and four searches make five entries. Their ids, read from the archive itself, are
  // what the pages must add up to.
  for (const TAuditEntry& e : AuditTrail()) written.push_back(e.id);
  ASSERT_EQ(written.size(), 5u);
  std::vector<int64_t> paged;
  std::vector<size_t> sizes;
  std::string path = "/api/audit?limit=2";
  // Ends at the first page without `next`. The bound of ten turns a cursor that never runs out
  // into a failed comparison instead of an endless loop.
  for (int page = 0; page < 10; ++page) {
    const auto res = Ask("GET", path, &admin);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const json body = json::parse(res->body);
    sizes.push_back(body["entries"].size());
    for (const json& e : body["entries"]) paged.push_back(e["id"]);
    if (!body.contains("next")) break;
    path = "/api/audit?limit=2&cursor=" + body["next"].get<std::string>();
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(paged, written);
  // A page as big as what is left has no next; the conditions hold on every page.
  const auto whole = Ask("GET", "/api/audit?limit=5", &admin);
  ASSERT_TRUE(whole);
  EXPECT_EQ(json::parse(whole->body)["entries"].size(), 5u);
  EXPECT_FALSE(json::parse(whole->body).contains("next")) << whole->body;
  // A cursor is the id of the last entry already seen: given the fourth id, the page starts at the
  // fifth and holds nothing else.
  const auto later = Ask("GET", "/api/audit?limit=2&user=admin&cursor=" + std::to_string(written[3]), &admin);
  ASSERT_TRUE(later);
  const json rest = json::parse(later->body);
  ASSERT_EQ(rest["entries"].size(), 1u) << later->body;
  EXPECT_EQ(rest["entries"][0]["id"], written[4]);
  // Besides zero, negative, empty and non-numeric values, the list has a cursor of 19 digits. It
  // would fit in 64 bits and must be refused all the same.
  for (const char* bad : {"limit=1001", "limit=0", "limit=", "limit=-2", "limit=x", "cursor=",
                          "cursor=1x", "cursor=1234567890123456789"})
    EXPECT_EQ(Status("GET", std::string("/api/audit?") + bad, &admin), 400) << bad;
  EXPECT_EQ(Status("GET", "/api/audit?limit=1000", &admin), 200);
}

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in `dir`.
bool WriteCertificate(const fs::path& dir, std::string& cert, std::string& key) {
  // Returns false if a key, a certificate or a file could not be made. The two paths are set
  // either way, but they name usable files only when the result is true.
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  X509* x = X509_new();
  bool ok = pkey && x;
  if (ok) {
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name and the certificate is signed with its own key, which
    // makes it self-signed. It has to be signed last, since the signature covers the serial, the
    // dates, the key and the names set before. It is valid for one hour from now.
    X509_set_issuer_name(x, name);
    ok = X509_sign(x, pkey, EVP_sha256()) > 0;
  }
  cert = (dir / "cert.pem").string();
  key = (dir / "key.pem").string();
  FILE* c = ok ? std::fopen(cert.c_str(), "w") : nullptr;
  FILE* k = ok ? std::fopen(key.c_str(), "w") : nullptr;
  // A failed step leaves `c` or `k` null and the condition stops there, so nothing is written to a
  // file that did not open. The closing and freeing below runs on each path; both OpenSSL free
  // functions accept null.
  ok = c && k && PEM_write_X509(c, x) == 1 &&
       PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  X509_free(x);
  EVP_PKEY_free(pkey);
  return ok;
}

// Under TLS the cookie is Secure, and plain HTTP gets no answer.
TEST(ServerTls, ServesOverTlsWithSecureCookies) {
  ASSERT_TRUE(kSizeCapped);
  TScratchDir dir;
  const std::string db = (dir.path() / "a.db").string();
  std::string error, cert, key;
  {
    // The block ends this handle's life before the service opens the same archive.
    std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Create, error);
    ASSERT_TRUE(archive) << error;
    bool added = false;
    ASSERT_TRUE(archive->AddAccount({"clerk", "clerk", HashPassword(kClerkPassword), 1}, added));
  }
  ASSERT_TRUE(WriteCertificate(dir.path(), cert, key));
  TServerOptions o;
  o.db = db;
  o.port = 0;
  o.threads = 4;
  o.tlsCert = cert;
  o.tlsKey = key;
  TServer server(o);
  ASSERT_TRUE(server.Start(error)) << error;
  httplib::SSLClient tls("127.0.0.1", server.Port());
  // No authority vouches for a self-signed certificate, so the client must be told not to check
  // it, or the handshake would fail before there was anything to test.
  tls.enable_server_certificate_verification(false);
  const auto login = tls.Post("/api/login", json{{"user", "clerk"}, {"password", kClerkPassword}}.dump(),
                              "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  const std::string cookie = login->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_EQ(login->get_header_value("Strict-Transport-Security"), "max-age=31536000");
  httplib::Client plain("127.0.0.1", server.Port());
  plain.set_read_timeout(10, 0);
  const auto res = plain.Get("/api/session");
  // Over plain HTTP the service would answer this request with 401, there being no session. The
  // test fails only on that answer, so a dropped connection or an error from the TLS side both
  // pass.
  EXPECT_FALSE(res && res->status == 401);
  // Files that are not a certificate and key are refused at the start.
  o.tlsCert = dir.Write("junk.pem", {'x'});
  TServer junk(o);
  // Port 0 is still set, so this start cannot fail over a port in use by the first server; the
  // unreadable certificate is what stops it.
  EXPECT_FALSE(junk.Start(error));
}

// ---------------------------------------------------------------------------
// quorlin-server's command line.

struct TRun {
  int exit = -1;
  std::string out, err;
};

// quorlin-server with `args`, `input` on its standard input.
TRun RunServerProgram(const std::vector<std::string>& args, const std::string& input) {
  // The scratch directory lasts as long as this call, so both outputs are read into the result
  // before it goes. Files take the place of pipes: a program that writes a lot cannot block on a
  // full pipe while the parent waits for it to end.
  TScratchDir dir;
  const std::string in = dir.Write("in", std::vector<unsigned char>(input.begin(), input.end()));
  const std::string out = (dir.path() / "out").string(), err = (dir.path() / "err").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd0 = open(in.c_str(), O_RDONLY);
    const int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd0, 0);
    dup2(fd1, 1);
    dup2(fd2, 2);
    // The alarm survives execv, so a program that hangs is killed after 120 seconds and the
    // waitpid below returns. That run then shows as exit -1, as does any end by a signal.
    alarm(120);
    std::vector<const char*> argv = {QUORLIN_SERVER_PATH};
    for (const std::string& a : args) argv.push_back(a.c_str());
    // execv reads the arguments up to a null pointer. The others point into `args`, which lives
    // until the program image is replaced.
    argv.push_back(nullptr);
    execv(QUORLIN_SERVER_PATH, const_cast<char* const*>(argv.data()));
    // Reached only if execv failed. _exit ends the child without running the test process's exit
    // handlers or flushing its buffers a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  TRun run;
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto slurp = [](const std::string& path) {
    const std::vector<unsigned char> bytes = quorlin_test::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
  };
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

TEST(ServerCommand, UsersAreAddedListedAndRemoved) {
  ASSERT_TRUE(kSizeCapped);
  TScratchDir dir;
  const std::string db = (dir.path() / "a.db").string();
  // The archive does not exist yet: adding the first user creates it. The two passwords end in \n
  // and \r\n, and neither ending may become part of the password, which the VerifyPassword checks
  // below confirm.
  TRun run = RunServerProgram({"user", "add", "--db", db, "alice", "--role", "admin",
                               "--password-stdin"},
                              "correct horse\n");
  ASSERT_EQ(run.exit, 0) << run.err;
  run = RunServerProgram({"user", "add", "--db", db, "bob", "--role", "clerk", "--password-stdin"},
                         "battery staple\r\n");
  ASSERT_EQ(run.exit, 0) << run.err;
  // Taken names, names too long or not printable text, short passwords, no
  // password, unknown roles: refused.
  struct TBad {
    // Each row breaks one rule and otherwise follows the good calls, so its refusal can only come
    // from that rule. The row without --password-stdin does have a password on its input, which
    // must not be read unasked.
    std::vector<std::string> args;
    std::string input;
  } bad[] = {
      {{"user", "add", "--db", db, "bob", "--role", "clerk", "--password-stdin"}, "another one\n"},
      {{"user", "add", "--db", db, std::string(65, 'c'), "--role", "clerk", "--password-stdin"},
       "long enough\n"},
      {{"user", "add", "--db", db, "", "--role", "clerk", "--password-stdin"}, "long enough\n"},
      {{"user", "add", "--db", db, " carl", "--role", "clerk", "--password-stdin"}, "long enough\n"},
      {{"user", "add", "--db", db, "carl ", "--role", "clerk", "--password-stdin"}, "long enough\n"},
      {{"user", "add", "--db", db, "ca\trl", "--role", "clerk", "--password-stdin"}, "long enough\n"},
      {{"user", "add", "--db", db, "ca\x1b[2Jrl", "--role", "clerk", "--password-stdin"},
       "long enough\n"},
      {{"user", "add", "--db", db, "ca\xffrl", "--role", "clerk", "--password-stdin"}, "long enough\n"},
      {{"user", "add", "--db", db, "carl", "--role", "clerk", "--password-stdin"}, "short\n"},
      {{"user", "add", "--db", db, "carl", "--role", "clerk", "--password-stdin"}, ""},
      {{"user", "add", "--db", db, "carl", "--role", "root", "--password-stdin"}, "long enough\n"},
      {{"user", "add", "--db", db, "carl", "--role", "clerk"}, "long enough\nlong enough\n"},
      {{"user", "remove", "--db", db, "nobody"}, ""},
  };
  for (const TBad& b : bad) {
    run = RunServerProgram(b.args, b.input);
    // The fifth argument is the account's name in each row, so it tells the rows apart when one
    // fails.
    EXPECT_NE(run.exit, 0) << b.args[4] << " " << b.input;
    EXPECT_FALSE(run.err.empty());
  }
  run = RunServerProgram({"user", "list", "--db", db}, "");
  ASSERT_EQ(run.exit, 0) << run.err;
  const std::vector<std::string> lines = quorlin_test::Lines(run.out);
  // Exactly two accounts: none of the refused calls left anything behind.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("alice\tadmin\t", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("bob\tclerk\t", 0), 0u) << lines[1];
  // Only the hash is stored, and it checks the password given.
  std::string error;
  std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Existing, error);
  ASSERT_TRUE(archive) << error;
  std::vector<TAccount> accounts;
  ASSERT_TRUE(archive->Accounts(accounts));
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(VerifyPassword(accounts[0].hash, "correct horse"));
  EXPECT_TRUE(VerifyPassword(accounts[1].hash, "battery staple"));
  // A carriage return kept from the \r\n input would make this password the right one.
  EXPECT_FALSE(VerifyPassword(accounts[1].hash, "battery staple\r"));

  // The last administrator stays; a clerk goes.
  run = RunServerProgram({"user", "remove", "--db", db, "alice"}, "");
  // An archive with no administrator could not be managed through the service, so this is refused
  // with status 1 and the closing list still shows alice.
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("last administrator"), std::string::npos) << run.err;
  run = RunServerProgram({"user", "remove", "--db", db, "bob"}, "");
  ASSERT_EQ(run.exit, 0) << run.err;
  run = RunServerProgram({"user", "list", "--db", db}, "");
  const std::vector<std::string> left = quorlin_test::Lines(run.out);
  ASSERT_EQ(left.size(), 1u) << run.out;
  EXPECT_EQ(left[0].rfind("alice\tadmin\t", 0), 0u) << left[0];
  // The file holds password hashes: its owner's alone.
  EXPECT_EQ(fs::status(db).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
}

// Listening where other machines reach it needs TLS: refused, saying why,
// before anything is opened.
TEST(ServerCommand, AnOpenAddressWithoutTlsIsRefused) {
  ASSERT_TRUE(kSizeCapped);
  TScratchDir dir;
  const std::string db = (dir.path() / "a.db").string();
  const std::string cert = dir.Write("cert.pem", {'x'});
  // The last row gives a certificate but no key, which counts as no TLS. The archive must not
  // exist after any of the runs, so the address is judged before the archive is created.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--db", db, "--listen", "0.0.0.0:8480"},
           {"--db", db, "--listen", "192.168.1.10:8480"},
           {"--db", db, "--listen", "[::]:8480"},
           {"--db", db, "--listen", "0.0.0.0:8480", "--tls-cert", cert},
       }) {
    const TRun run = RunServerProgram(args, "");
    EXPECT_EQ(run.exit, 2) << args[3];
    EXPECT_NE(run.err.find("tls"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(db));
  }
  EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackHost("127.8.9.10"));
  EXPECT_TRUE(IsLoopbackHost("::1"));
  EXPECT_TRUE(IsLoopbackHost("localhost"));
  EXPECT_FALSE(IsLoopbackHost("128.0.0.1"));
  EXPECT_FALSE(IsLoopbackHost("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackHost("::"));
}

// ---------------------------------------------------------------------------
// The service against those who would misuse it.

size_t CountActions(const std::vector<TAuditEntry>& trail, const std::string& action) {
  return static_cast<size_t>(std::count_if(trail.begin(), trail.end(),
                                           [&](const TAuditEntry& e) { return e.action == action; }));
}

// Goes through the JSON writer, so quotes and control characters in a name or password are escaped
// and do not break the body.
std::string SignInBody(const std::string& user, const std::string& password) {
  return json{{"user", user}, {"password", password}}.dump();
}

// Tries sent at once are counted before any is checked: of thirty wrong
// passwords sent together (each from an address of its own), five are
// checked and the rest refused; the right password then waits out the lock,
// which the tries refused during it do not lengthen.
TEST_P(ServerTest, GuessesSentAtOnceGetFiveTries) {
  std::atomic<int> wrong{0}, refused{0}, other{0};
  std::vector<std::thread> guesses;
  for (int i = 0; i < 30; ++i)
    guesses.emplace_back([&, i] {
      const int status = RawRequest("127.0.1." + std::to_string(i + 1), server_->Port(),
                                    PostText("/api/login", "application/json",
                                             SignInBody("clerk", "guess " + std::to_string(i))));
      ++(status == 401 ? wrong : status == 429 ? refused : other);
    });
  for (std::thread& t : guesses) t.join();
  // Exactly five, not about five: a try has to be counted before its password is checked. Were it
  // counted after, many threads could pass the check before the first failure was noted.
  EXPECT_EQ(wrong.load(), 5);
  EXPECT_EQ(refused.load(), 30 - 5);
  EXPECT_EQ(other.load(), 0);
  int status = 0;
  SignIn("clerk", kClerkPassword, &status);
  EXPECT_EQ(status, 429);
  now_ += 300;
  SignIn("clerk", "still guessing", &status);
  EXPECT_EQ(status, 429);
  // 601 seconds after the guesses, but only 301 after the last refused try. The sign-in succeeds
  // only if that try did not restart the ten minutes.
  now_ += 301;
  SignIn("clerk", kClerkPassword, &status);
  EXPECT_EQ(status, 200);
  const std::vector<TAuditEntry> trail = AuditTrail();
  EXPECT_EQ(CountActions(trail, "login-failed"), 5u);
  // The 25 refused in the burst and the two refused after it. Tries turned away by the lock leave
  // entries too, under an action other than the failures'.
  EXPECT_EQ(CountActions(trail, "login-locked"), 27u);
}

// One address trying many names is held back after thirty tries, whatever
// the names; others, and the names it tried, are not.
TEST_P(ServerTest, OneAddressSprayingNamesIsHeldBack) {
  std::vector<int> statuses;
  for (int i = 0; i < 35; ++i)
    statuses.push_back(RawRequest("127.0.0.2", server_->Port(),
                                  PostText("/api/login", "application/json",
                                           SignInBody("spray" + std::to_string(i), "wrong"))));
  // Each name is tried once, so no name comes near its own lock of five. The thirty-first try
  // meets the limit on the address, and the last five all get 429.
  EXPECT_EQ(std::count(statuses.begin(), statuses.begin() + 30, 401), 30);
  EXPECT_EQ(std::count(statuses.begin() + 30, statuses.end(), 429), 5);
  // The right password from that address waits too; from another it is taken.
  EXPECT_EQ(RawRequest("127.0.0.2", server_->Port(),
                       PostText("/api/login", "application/json", SignInBody("clerk", kClerkPassword))),
            429);
  int status = 0;
  SignIn("clerk", kClerkPassword, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(RawRequest("127.0.0.3", server_->Port(),
                       PostText("/api/login", "application/json", SignInBody("spray1", "wrong"))),
            401);
  now_ += 601;
  EXPECT_EQ(RawRequest("127.0.0.2", server_->Port(),
                       PostText("/api/login", "application/json", SignInBody("clerk", kClerkPassword))),
            200);
}

// A session ends with what ended its right to be: its account removed from
// the command line, given another role or another password behind the
// service's back (within the moment the accounts are taken as read), a
// password changed through another session (at once), or its lifetime
// over, however busy.
TEST_P(ServerTest, SessionsEndWithWhatEndedThem) {
  {
    std::string error;
    std::unique_ptr<TArchive> archive = OpenArchive(db_, TOpenMode::Existing, error);
    ASSERT_TRUE(archive) << error;
    bool added = false;
    // Three sessions, each ended by a different change made outside the service: temp is removed,
    // boss loses the administrator's role, and moved gets a new password.
    for (const char* name : {"temp", "boss", "moved"})
      ASSERT_TRUE(archive->AddAccount(
          {name, std::string(name) == "boss" ? "admin" : "clerk", HashPassword(kClerkPassword), 1},
          added));
  }
  const TSignIn temp = SignIn("temp", kClerkPassword);
  const TSignIn boss = SignIn("boss", kClerkPassword);
  const TSignIn moved = SignIn("moved", kClerkPassword);
  ASSERT_FALSE(temp.cookie.empty());
  ASSERT_FALSE(moved.cookie.empty());
  // Shows that boss is an administrator now, so that the 401 asked for later is known to come from
  // the change of role.
  ASSERT_EQ(Status("GET", "/api/users", &boss), 200);
  const TRun removed = RunServerProgram({"user", "remove", "--db", db_, "temp"}, "");
  ASSERT_EQ(removed.exit, 0) << removed.err;
  ASSERT_TRUE(Sql("UPDATE accounts SET role = 'clerk' WHERE name = 'boss'"));
  {
    std::string error;
    std::unique_ptr<TArchive> archive = OpenArchive(db_, TOpenMode::Existing, error);
    ASSERT_TRUE(archive) << error;
    bool changed = false;
    ASSERT_TRUE(archive->SetAccountHash("moved", HashPassword("elsewhere-set"), changed));
  }
  // The service takes the accounts it has read as current for a moment. The clock stands still in
  // these tests, so it must be moved for them to be read again.
  now_ += 2;
  EXPECT_EQ(Status("GET", "/api/session", &temp), 401);
  // 401 and not 403: a changed role ends the session altogether instead of leaving it with fewer
  // rights, so boss has to sign in again.
  EXPECT_EQ(Status("GET", "/api/users", &boss), 401);
  EXPECT_EQ(Status("GET", "/api/session", &boss), 401);
  EXPECT_EQ(Status("GET", "/api/session", &moved), 401);

  const TSignIn first = SignIn("clerk", kClerkPassword);
  const TSignIn second = SignIn("clerk", kClerkPassword);
  const auto changed = Ask("POST", "/api/password", &first,
                           json{{"old", kClerkPassword}, {"new", "a new password"}}.dump(), first.csrf);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->status, 200) << changed->body;
  const std::string csrf = json::parse(changed->body)["csrf"];
  EXPECT_NE(csrf, first.csrf);
  // No clock step before this one. A change of password made through the service ends the
  // account's other sessions at once, while the session that made it lives on under a new token.
  EXPECT_EQ(Status("GET", "/api/session", &second), 401);
  const auto session = Ask("GET", "/api/session", &first);
  ASSERT_TRUE(session);
  EXPECT_EQ(json::parse(session->body)["csrf"], csrf);
  const TSignIn renewed{first.cookie, csrf};
  EXPECT_EQ(SearchStatus(first, {{"pattern", "AB*"}, {"reason", "old token"}}), 403);
  EXPECT_EQ(SearchStatus(renewed, {{"pattern", "AB*"}, {"reason", "new token"}}), 200);

  // Used every 25 minutes, it still ends twelve hours after its sign-in.
  const TSignIn busy = SignIn("admin", kAdminPassword);
  int64_t lived = 0;
  // 28 steps of 1500 seconds reach 42,000, and another would pass the 43,200 of twelve hours. The
  // last step is 1200, shorter than the idle span, so only the session's age can end it.
  while (lived + 1500 < 12 * 3600) {
    now_ += 1500;
    lived += 1500;
    ASSERT_EQ(Status("GET", "/api/session", &busy), 200) << lived;
  }
  now_ += 12 * 3600 - lived;
  EXPECT_EQ(Status("GET", "/api/session", &busy), 401);
}

// The current password cannot be guessed through a change of password:
// wrong ones count toward the name's lock and are audited, like failed
// sign-ins. A new password is held to the least length, whatever the old.
TEST_P(ServerTest, TheCurrentPasswordCannotBeGuessed) {
  const TSignIn admin = SignIn("admin", kAdminPassword);
  // The current password is right and only the new one is too short, so this must be a 400 and
  // does not count as a guess.
  EXPECT_EQ(Status("POST", "/api/password", &admin,
                   json{{"old", kAdminPassword}, {"new", "short"}}.dump(), admin.csrf),
            400);
  const TSignIn clerk = SignIn("clerk", kClerkPassword);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Status("POST", "/api/password", &clerk,
                     json{{"old", "guess " + std::to_string(i)}, {"new", "whatever it is"}}.dump(),
                     clerk.csrf),
              403);
  // The right password now gets 429: five wrong ones locked the name. The lock is shared with
  // signing in, as the next sign-in shows, so the two routes do not give five tries each. The
  // session itself stands, or the answer would be 401.
  EXPECT_EQ(Status("POST", "/api/password", &clerk,
                   json{{"old", kClerkPassword}, {"new", "whatever it is"}}.dump(), clerk.csrf),
            429);
  int status = 0;
  SignIn("clerk", kClerkPassword, &status);
  EXPECT_EQ(status, 429);
  const std::vector<TAuditEntry> trail = AuditTrail();
  EXPECT_EQ(CountActions(trail, "password-failed"), 5u);
  EXPECT_EQ(CountActions(trail, "password-locked"), 1u);
  EXPECT_EQ(CountActions(trail, "login-locked"), 1u);
}

// State changes and sign-ins come as JSON from the service's own page: a
// form's body types, another site's origin or fetch metadata are refused.
// Requests refused to a signed-in account are audited.
TEST_P(ServerTest, OtherSitesAndOtherBodiesAreRefused) {
  const std::string form =
      "--x\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nclerk\r\n"
      "--x\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n" +
      std::string(kClerkPassword) + "\r\n--x--\r\n";
  // Every case carries the right name and password, so a 403 can only come from the body's type or
  // the headers. One origin begins with the service's own host, 127.0.0.1.evil.example, and would
  // pass if only the beginning were compared.
  struct TCase {
    std::string type, headers;
    int status;
  } cases[] = {
      {"text/plain", "", 403},
      {"application/x-www-form-urlencoded", "", 403},
      {"multipart/form-data; boundary=x", "", 403},
      {"", "", 403},
      {"application/json", "Origin: http://evil.example\r\n", 403},
      {"application/json", "Origin: null\r\n", 403},
      {"application/json", "Origin: http://127.0.0.1.evil.example\r\n", 403},
      {"application/json", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"application/json", "Sec-Fetch-Site: same-site\r\n", 403},
      {"application/json", "Origin: http://127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"application/json; charset=utf-8", "", 200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.type + " " + c.headers);
    // The body is written in the format its type announces, so a refusal is not merely a parser
    // failing on the wrong format.
    const std::string body = c.type.rfind("multipart", 0) == 0
                                 ? form
                                 : c.type.rfind("application/x-www", 0) == 0
                                       ? "user=clerk&password=" + std::string(kClerkPassword)
                                       : SignInBody("clerk", kClerkPassword);
    EXPECT_EQ(RawRequest("127.0.0.1", server_->Port(), PostText("/api/login", c.type, body, c.headers)),
              c.status);
  }
  const TSignIn admin = SignIn("admin", kAdminPassword);
  const TSignIn clerk = SignIn("clerk", kClerkPassword);
  // The administrator's real cookie and token with a foreign Origin: even a request complete in
  // every other way is refused for where it comes from.
  httplib::Headers evil{{"Cookie", admin.cookie}, {"X-CSRF-Token", admin.csrf},
                        {"Origin", "http://evil.example"}};
  const auto res = Client()->Post("/api/watchlist", evil, R"({"pattern":"ZZ9*","reason":"x"})",
                                  "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(Status("POST", "/api/watchlist", &clerk, R"({"pattern":"ZZ9*","reason":"x"})", clerk.csrf),
            403);
  EXPECT_EQ(Status("POST", "/api/watchlist", &admin, R"({"pattern":"ZZ9*","reason":"x"})"), 403);
  const auto list = Ask("GET", "/api/watchlist", &admin);
  ASSERT_TRUE(list);
  EXPECT_EQ(json::parse(list->body)["entries"].size(), 0u);
  std::vector<std::string> refusals;
  for (const TAuditEntry& e : AuditTrail())
    if (e.action == "refused") refusals.push_back(e.user + " " + e.pattern);
  // An entry keeps the method and path in its pattern field. Two refusals are listed, the clerk's
  // for its role and the administrator's for a missing token; the request with the foreign Origin
  // leaves none under this action.
  EXPECT_EQ(refusals, (std::vector<std::string>{"clerk POST /api/watchlist", "admin POST /api/watchlist"}));
}

// What a sign-in may write is bounded: its body, and the name the audit
// trail keeps of a failed one (cut, with its length).
TEST_P(ServerTest, WhatASignInMayWriteIsBounded) {
  // Far below the 1 MiB that other routes take, yet refused: signing in has a smaller limit of its
  // own.
  EXPECT_EQ(Status("POST", "/api/login", nullptr, SignInBody("clerk", std::string(5000, 'p'))), 413);
  const std::string name(1000, 'n');
  int status = 0;
  SignIn(name, "wrong", &status);
  EXPECT_EQ(status, 401);
  // 62 bytes and two characters of three bytes each make 68. A cut at 64 would fall inside the
  // first of them, so the kept part must end at 62 and the entry stays valid UTF-8. The name of
  // 1000 plain letters is cut at 64 exactly.
  SignIn(std::string(62, 'm') + "冠字", "wrong", &status);
  EXPECT_EQ(status, 401);
  std::vector<std::string> recorded;
  for (const TAuditEntry& e : AuditTrail())
    if (e.action == "login-failed") recorded.push_back(e.user);
  EXPECT_EQ(recorded, (std::vector<std::string>{std::string(64, 'n') + "… (1000 bytes)",
                                                std::string(62, 'm') + "… (68 bytes)"}));
}

// Accounts through the API: names held to the same rules as on the command
// line, and the last administrator stays.
TEST_P(ServerTest, AccountsKeepTheirRules) {
  const TSignIn admin = SignIn("admin", kAdminPassword);
  for (const std::string& name : {std::string(" lead"), std::string("trail "), std::string("tab\there"),
                                  std::string("nul\x01"), std::string(65, 'a'), std::string()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Status("POST", "/api/users", &admin,
                     json{{"user", name}, {"password", "long enough"}, {"role", "clerk"}}.dump(),
                     admin.csrf),
              400);
  }
  // The only administrator, so the deletion conflicts with the rule and gives 409. Once a second
  // one exists, the same request succeeds, even though admin is deleting its own account.
  EXPECT_EQ(Status("DELETE", "/api/users/admin", &admin, "", admin.csrf), 409);
  EXPECT_EQ(Status("POST", "/api/users", &admin,
                   json{{"user", "second"}, {"password", "long enough"}, {"role", "admin"}}.dump(),
                   admin.csrf),
            201);
  EXPECT_EQ(Status("DELETE", "/api/users/admin", &admin, "", admin.csrf), 200);
}

// No answer goes out whose audit entry could not be written.
TEST_P(ServerTest, NoAnswerWithoutItsAuditEntry) {
  const TSignIn clerk = SignIn("clerk", kClerkPassword);
  ASSERT_FALSE(clerk.cookie.empty());
  // A trigger makes each insert into the audit table fail. The sign-in has to come before it,
  // because its own entry would be refused as well.
  ASSERT_TRUE(Sql(GetParam() == TBackend::Postgres
                      ? "CREATE FUNCTION refuse_audit() RETURNS trigger LANGUAGE plpgsql AS"
                        " $$BEGIN RAISE EXCEPTION 'full'; END$$;"
                        " CREATE TRIGGER refuse_audit BEFORE INSERT ON audit"
                        " FOR EACH ROW EXECUTE FUNCTION refuse_audit()"
                      : "CREATE TRIGGER refuse_audit BEFORE INSERT ON audit"
                        " BEGIN SELECT RAISE(ABORT, 'full'); END"));
  for (const char* path : {"/api/find", "/api/find.csv"}) {
    const auto res = Search(clerk, {{"pattern", "AB1234567"}, {"reason", "r"}}, path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << path;
    // The error must not carry what was found: the serial may not appear in the body, and the
    // picture request below must answer with JSON and not with an image.
    EXPECT_EQ(res->body.find("AB1234567"), std::string::npos) << res->body;
  }
  const auto png = Ask("GET", "/api/notes/" + pictureId_ + "/picture", &clerk);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 500);
  EXPECT_EQ(png->get_header_value("Content-Type"), "application/json");
}

// The service's CSV is for people, who open it in a spreadsheet: a field
// that would run as a formula is written behind a '. The command line's CSV
// stays the data as it is.
TEST_P(ServerTest, TheServicesCsvRunsNoFormula) {
  std::vector<TSampleNote> notes(4);
  // Serials beginning with =, +, - and @, the characters with which a spreadsheet starts a
  // formula. They are imported while the service runs, and it must find them without a restart.
  const std::string serials[] = {"=1+2", "+1", "-1A", "@SUM"};
  for (size_t i = 0; i < 4; ++i) notes[i].serial = serials[i];
  const std::vector<unsigned char> bytes = BuildSampleFile(TVariant::Standard, notes);
  const std::string path = dir_.Write("formulas.fsn", bytes);
  const quorlin_test::TCliRun import =
      quorlin_test::Cli("archive import --now --db " + Quote(db_) + " " + Quote(path));
  ASSERT_EQ(import.exit, 0) << import.err;
  const TSignIn clerk = SignIn("clerk", kClerkPassword);
  const auto csv = Search(clerk, {{"pattern", "*"}, {"reason", "r"}}, "/api/find.csv");
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->status, 200);
  // The quotes around the star keep the shell from expanding it into file names.
  const quorlin_test::TCliRun cli = quorlin_test::Cli("archive find --db " + Quote(db_) + " '*'");
  ASSERT_EQ(cli.exit, 0) << cli.err;
  for (const std::string& serial : serials) {
    SCOPED_TRACE(serial);
    // The commas on both sides tie the match to the whole field: =1+2 must appear as ,'=1+2, in
    // the service's CSV, never as ,=1+2, there, and exactly so in the command line's.
    EXPECT_NE(csv->body.find(",'" + serial + ","), std::string::npos) << csv->body;
    EXPECT_EQ(csv->body.find("," + serial + ","), std::string::npos);
    EXPECT_NE(cli.out.find("," + serial + ","), std::string::npos) << cli.out;
  }
  // Everything else is as the command line writes it.
  EXPECT_NE(csv->body.find(",AB1234567,"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The audit trail's hash chain, damaged through the database itself as one
// who holds the file, or the tables' owner, could: `audit verify` finds each
// change, and names the first entry that no longer follows the one before.


// `audit verify` on `db`: its exit, its head line ("head COUNT:HASH" less
// "head "), and its verdict line.
struct TVerified {
  int exit = -1;
  std::string head, verdict, err;
};
TVerified Verify(const std::string& db, const std::string& expect = "") {
  std::vector<std::string> args = {"audit", "verify", "--db", db};
  if (!expect.empty()) args.insert(args.end(), {"--expect", expect});
  const TRun run = RunServerProgram(args, "");
  const std::vector<std::string> lines = quorlin_test::Lines(run.out);
  TVerified v;
  v.exit = run.exit;
  v.err = run.err;
  // Filled only when the output has the expected two lines. After a usage error or a failed open,
  // `head` and `verdict` stay empty, and the exit status and `err` tell what happened.
  if (lines.size() == 2 && lines[0].rfind("head ", 0) == 0) {
    v.head = lines[0].substr(5);
    v.verdict = lines[1];
  }
  return v;
}

// The ids are 0 because the archive gives its own on appending, 1 to 5. The rows vary what goes
// into a hash: empty and filled texts, and results of -1 for none, 0 and more.
const std::vector<TAuditEntry> kTrail = {
    {0, 1000, "alice", "127.0.0.1", "login", "", "", "", -1},
    {0, 2000, "bob", "10.0.0.2", "search", "AB*", "{\"currency\":\"CNY\"}", "case 1", 3},
    {0, 3000, "alice", "::1", "csv", "CD*", "{}", "case 2", 0},
    {0, 4000, "bob", "127.0.0.1", "picture", "AB1234567", "", "", 1},
    {0, 5000, "carol", "127.0.0.1", "logout", "", "", "", -1},
};

// The fixture for the hash chain tests. A test may make many archives; their names gather in
// `made_`, and TearDown drops them all, whether the test passed or not.
class AuditChainTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override { ASSERT_TRUE(kSizeCapped); }
  void TearDown() override {
    for (const std::string& db : made_) quorlin_test::DropTestArchive(GetParam(), db);
  }
  // A new archive holding kTrail, appended three and two at once; its name.
  std::string NewTrail() {
    // Numbered by the archives made so far, so each gets a directory of its own within the one
    // scratch directory.
    const fs::path dir = dir_.path() / std::to_string(made_.size());
    fs::create_directories(dir);
    std::string db;
    NewTestArchive(GetParam(), dir, db);
    if (db.empty()) return db;
    made_.push_back(db);
    std::string error;
    std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Create, error);
    EXPECT_TRUE(archive) << error;
    if (!archive) return {};
    // Two calls, so the chain has to carry on from a stored entry and not only within one batch.
    EXPECT_TRUE(archive->AppendAudit(std::vector<TAuditEntry>(kTrail.begin(), kTrail.begin() + 3)))
        << archive->Error();
    EXPECT_TRUE(archive->AppendAudit(std::vector<TAuditEntry>(kTrail.begin() + 3, kTrail.end())))
        << archive->Error();
    return db;
  }
  std::vector<TAuditEntry> Read(const std::string& db) { return AuditTrailOf(db); }
  bool Sql(const std::string& db, const std::string& sql) {
    std::string why;
    // Keeps the reason only on failure, for the message of the assertion that follows.
    const bool ok = SqlOn(GetParam(), db, sql, why);
    if (!ok) why_ = why;
    return ok;
  }
  // What lifts the guards: the triggers dropped, or, for the tables' owner,
  // turned off.
  std::string Unguard() const {
    // Ends in a space so that the statement meant to get through can be put straight behind it.
    // Each archive altered this way is used for one case and then left.
    return GetParam() == TBackend::Sqlite
               ? "DROP TRIGGER audit_no_update; DROP TRIGGER audit_no_delete;"
                 " DROP TRIGGER audit_no_replace; "
               : "ALTER TABLE audit DISABLE TRIGGER USER; ";
  }
  std::string Bytes(const std::string& raw) const {
    // A hash as a binary literal in each database's own syntax, since the two write one
    // differently.
    return GetParam() == TBackend::Sqlite ? "X'" + HexText(raw) + "'"
                                          : "'\\x" + HexText(raw) + "'::bytea";
  }

  TScratchDir dir_;
  std::vector<std::string> made_;
  std::string why_;
};

INSTANTIATE_TEST_SUITE_P(Stores, AuditChainTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::Postgres), BackendName);

TEST_P(AuditChainTest, VerifyFindsEveryEntryChangedOrRemoved) {
  const std::string reference = NewTrail();
  if (IsSkipped() || HasFailure()) return;
  const TVerified first = Verify(reference);
  ASSERT_EQ(first.exit, 0) << first.err;
  EXPECT_EQ(first.verdict, "whole");
  // A hash depends on what the entries hold, not on the archive they are in. This head can
  // therefore be checked against each fresh copy made below, while the reference itself is left
  // unaltered.
  const std::string noted = first.head;
  // "5:" and 64 hexadecimal digits, which are the 32 bytes of the last entry's hash, as the lines
  // below confirm.
  ASSERT_EQ(noted.size(), 2 + 64u) << noted;
  EXPECT_EQ(noted.substr(0, 2), "5:");
  const std::vector<TAuditEntry> stored = Read(reference);
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(noted.substr(2), HexText(stored.back().hash));
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].id, static_cast<int64_t>(i + 1));
    EXPECT_EQ(stored[i].hash.size(), 32u);
  }

  // Entries 3 to 5 written anew by one who knows how the chain is made:
  // only the head noted before tells.
  std::vector<TAuditEntry> anew(stored.begin() + 2, stored.end());
  anew[0].reason = "rewritten";
  std::string error;
  // Continues from the hash of entry 2, the last one left alone, and gives each later entry a new
  // hash that fits. The SQL below stores those, so the altered trail is consistent in itself.
  ASSERT_TRUE(ChainAuditEntries(stored[1].hash, anew, error)) << error;
  std::string rewrite = "UPDATE audit SET reason = 'rewritten' WHERE id = 3;";
  for (const TAuditEntry& e : anew)
    rewrite += " UPDATE audit SET hash = " + Bytes(e.hash) + " WHERE id = " + std::to_string(e.id) + ";";

  // Puts another user into entry 2 but keeps its id and its old hash, without a plain UPDATE.
  // SQLite does it with REPLACE and PostgreSQL with an insert that turns into an update on
  // conflict.
  const std::string replace =
      GetParam() == TBackend::Sqlite
          ? "REPLACE INTO audit(id, at, user_name, client, action, pattern, filters, reason,"
            " results, hash) SELECT id, at, 'mallory', client, action, pattern, filters, reason,"
            " results, hash FROM audit WHERE id = 2"
          : "INSERT INTO audit(id, at, user_name, client, action, pattern, filters, reason,"
            " results, hash) SELECT id, at, 'mallory', client, action, pattern, filters, reason,"
            " results, hash FROM audit WHERE id = 2"
            " ON CONFLICT (id) DO UPDATE SET user_name = excluded.user_name";
  struct TCase {
    std::string what, sql;
    bool expect;     // with the head noted
    int exit;
    std::string verdict;  // the start of the verdict line
  };
  // A removed entry shows at the one after it: with 3 gone, 4 no longer follows 2. Entries cut
  // from the end leave no such gap, so without a noted head the trail counts as whole, and with
  // one the counts differ, 5 noted and 3 left. A trail chained anew differs from the noted head at
  // entry 5. Growth after noting is no fault, since entry 5 keeps its hash.
  const std::vector<TCase> cases = {
      {"a field of entry 3 changed", Unguard() + "UPDATE audit SET reason = '' WHERE id = 3", false,
       1, "broken at entry 3: entry 3 does not follow entry 2"},
      {"the hash of entry 4 changed",
       Unguard() + "UPDATE audit SET hash = (SELECT hash FROM audit WHERE id = 2) WHERE id = 4",
       false, 1, "broken at entry 4: entry 4 does not follow entry 3"},
      {"entry 3 removed", Unguard() + "DELETE FROM audit WHERE id = 3", false, 1,
       "broken at entry 4: entry 4 does not follow entry 2"},
      {"entry 1 removed", Unguard() + "DELETE FROM audit WHERE id = 1", false, 1,
       "broken at entry 2: entry 2 does not follow the trail's start"},
      {"entry 2 written over", Unguard() + replace, false, 1,
       "broken at entry 2: entry 2 does not follow entry 1"},
      {"the last two removed, no head noted", Unguard() + "DELETE FROM audit WHERE id > 3", false,
       0, "whole"},
      {"the last two removed", Unguard() + "DELETE FROM audit WHERE id > 3", true, 1,
       "broken: 2 entries were cut from the end: 5 noted, 3 left"},
      {"every entry removed", Unguard() + "DELETE FROM audit", true, 1,
       "broken: 5 entries were cut from the end"},
      {"entries 3 to 5 chained anew, no head noted", Unguard() + rewrite, false, 0, "whole"},
      {"entries 3 to 5 chained anew", Unguard() + rewrite, true, 1, "broken at entry 5: entry 5,"},
      {"an entry appended since the head was noted", "", true, 0, "whole"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that one alteration does not show up in the next.
    const std::string db = NewTrail();
    ASSERT_FALSE(db.empty());
    if (c.sql.empty()) {
      std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Existing, error);
      ASSERT_TRUE(archive) << error;
      ASSERT_TRUE(archive->AppendAudit({kTrail[0]})) << archive->Error();
    } else {
      ASSERT_TRUE(Sql(db, c.sql)) << why_;
    }
    const TVerified v = Verify(db, c.expect ? noted : "");
    EXPECT_EQ(v.exit, c.exit) << v.err;
    EXPECT_EQ(v.verdict.rfind(c.verdict, 0), 0u) << v.verdict;
  }

  // With its guards the database refuses every such change, REPLACE
  // included, and the trail stays whole.
  std::vector<std::string> refused = {"UPDATE audit SET reason = '' WHERE id = 3",
                                      "DELETE FROM audit WHERE id = 3", replace};
  // The two stores differ here. SQLite has more ways to write over a row within an insert, while
  // PostgreSQL has TRUNCATE, which fires no row triggers and so needs a guard of its own.
  if (GetParam() == TBackend::Sqlite) {
    refused.push_back("INSERT OR REPLACE INTO audit(id, at, user_name, client, action, pattern,"
                      " filters, reason) VALUES (4, 1, 'm', 'c', 'a', '', '', '')");
    refused.push_back("INSERT INTO audit(id, at, user_name, client, action, pattern, filters,"
                      " reason) VALUES (4, 1, 'm', 'c', 'a', '', '', '')"
                      " ON CONFLICT(id) DO UPDATE SET user_name = 'm'");
  } else {
    refused.push_back("TRUNCATE audit");
  }
  for (const std::string& sql : refused) EXPECT_FALSE(Sql(reference, sql)) << sql;
  const TVerified after = Verify(reference, noted);
  EXPECT_EQ(after.exit, 0) << after.err;
  // The same head as before any of the refused statements, so none of them changed an entry
  // partly.
  EXPECT_EQ(after.head, noted);
  // A head that is none.
  EXPECT_EQ(Verify(reference, "5:abc").exit, 2);
}

// An archive whose entries were written before there was a chain has them
// chained when it is first opened, in the order of their ids: the same chain
// as had they been appended since.
TEST_P(AuditChainTest, AnOlderTrailIsChainedWhenOpened) {
  const std::string db = NewTrail();
  if (IsSkipped() || HasFailure()) return;
  const TVerified before = Verify(db);
  ASSERT_EQ(before.exit, 0) << before.err;
  const bool sqlite = GetParam() == TBackend::Sqlite;
  // Takes the archive back to the layout without hashes and sets the stored schema version to
  // match, so that opening it brings it up to date. The two stores number their versions
  // separately, hence 6 and 4.
  ASSERT_TRUE(Sql(db, sqlite ? "DROP TRIGGER audit_no_update; DROP TRIGGER audit_no_replace;"
                               " ALTER TABLE audit DROP COLUMN hash;"
                               " UPDATE meta SET value = '6' WHERE key = 'schema_version'"
                             : "ALTER TABLE audit DROP COLUMN hash;"
                               " UPDATE meta SET value = '4' WHERE key = 'schema_version'"))
      << why_;
  const TVerified after = Verify(db);
  EXPECT_EQ(after.exit, 0) << after.err;
  EXPECT_EQ(after.verdict, "whole");
  // The chain is worked out again from the entries alone and must end in the same hash as the one
  // made while they were appended.
  EXPECT_EQ(after.head, before.head);
  // On SQLite this trigger and the one against replacing were dropped above, so the refusals here
  // show that opening the archive put them back.
  EXPECT_FALSE(Sql(db, "UPDATE audit SET reason = 'x' WHERE id = 1"));
  if (sqlite) {
    EXPECT_FALSE(Sql(db, "INSERT OR REPLACE INTO audit(id, at, user_name, client, action, pattern,"
                         " filters, reason) VALUES (1, 1, 'm', 'c', 'a', '', '', '')"));
  }
  std::string error;
  std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Existing, error);
  ASSERT_TRUE(archive) << error;
  ASSERT_TRUE(archive->AppendAudit({kTrail[0]})) << archive->Error();
  const TVerified appended = Verify(db);
  EXPECT_EQ(appended.exit, 0) << appended.err;
  // The next entry continues the new chain as number six.
  EXPECT_EQ(appended.head.substr(0, 2), "6:");
}

// Two writers appending at once, each on a connection of its own, take
// turns: the chain stays one line.
TEST_P(AuditChainTest, TwoWritersAtOnceKeepOneChain) {
  const std::string db = NewTrail();
  if (IsSkipped() || HasFailure()) return;
  constexpr int kEach = 40;
  std::atomic<int> failed{0};
  // Each thread opens the archive for itself, so the two meet only in the database. Failures are
  // counted and checked after the join, and a failed append does not stop the others.
  const auto writer = [&](const std::string& user) {
    std::string error;
    std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Existing, error);
    if (!archive) {
      ++failed;
      return;
    }
    for (int i = 0; i < kEach; ++i) {
      TAuditEntry e = kTrail[1];
      e.user = user;
      e.time = i;
      if (!archive->AppendAudit({e})) ++failed;
    }
  };
  std::thread one(writer, "one"), two(writer, "two");
  one.join();
  two.join();
  EXPECT_EQ(failed.load(), 0);
  const TVerified v = Verify(db);
  EXPECT_EQ(v.exit, 0) << v.err;
  EXPECT_EQ(v.verdict, "whole");
  // 5 entries to begin with and 40 from each writer make 85. The count shows that none was lost,
  // and the verdict that no two entries were chained to the same one before.
  EXPECT_EQ(v.head.substr(0, v.head.find(':')), std::to_string(kTrail.size() + 2 * kEach));
}

// ---------------------------------------------------------------------------
// The service on PostgreSQL as a role of its own, granted what
// server/postgres-service-role.sql grants: it serves, and its trail is
// whole, but the role cannot lift the trail's guards, change, remove or
// truncate it.

class ServiceRoleTest : public ServerTest {};

INSTANTIATE_TEST_SUITE_P(Postgres, ServiceRoleTest, ::testing::Values(TBackend::Postgres),
                         BackendName);

TEST_P(ServiceRoleTest, TheServiceRunsAsARoleThatCanOnlyAddToTheTrail) {
  // A role belongs to the whole PostgreSQL server and outlives the database it was made for, so it
  // may be there from an earlier run. The handler lets that pass, and also a second run creating
  // it at the same moment.
  ASSERT_TRUE(Sql("DO $$BEGIN CREATE ROLE quorlin_service LOGIN;"
                  " EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END$$"));
  const std::vector<unsigned char> grants =
      quorlin_test::ReadBytes(QUORLIN_SOURCE_DIR "/server/postgres-service-role.sql");
  ASSERT_FALSE(grants.empty());
  std::string why;
  ASSERT_TRUE(TPgServer::ExecOn(db_, std::string(grants.begin(), grants.end()), why)) << why;
  // The same address with another user: 3 characters skip the "://", and 8 more skip "postgres",
  // so the second piece starts at the @.
  const size_t user = db_.find("://postgres@");
  ASSERT_NE(user, std::string::npos) << db_;
  const std::string service = db_.substr(0, user + 3) + "quorlin_service" + db_.substr(user + 11);

  // The service started by SetUp connects as the owner and has to go, or the requests below would
  // not show what the role may do. The new one gets the same clock but keeps its default for the
  // other options.
  server_->Stop();
  TServerOptions o;
  o.db = service;
  o.port = 0;
  o.threads = 4;
  o.clock = [this] { return now_.load(); };
  server_ = std::make_unique<TServer>(o);
  std::string error;
  ASSERT_TRUE(server_->Start(error)) << error;
  const TSignIn admin = SignIn("admin", kAdminPassword);
  ASSERT_FALSE(admin.cookie.empty());
  EXPECT_EQ(SearchStatus(admin, {{"pattern", "AB1234567"}, {"reason", "case 1"}}), 200);
  EXPECT_EQ(Status("GET", "/api/notes/" + pictureId_ + "/picture", &admin), 200);
  EXPECT_EQ(Status("GET", "/api/stats", &admin), 200);
  const auto added =
      Ask("POST", "/api/watchlist", &admin, R"({"pattern":"CD7*","reason":"r"})", admin.csrf);
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 200) << added->body;
  const int64_t entry = json::parse(added->body)["entry"]["id"];
  EXPECT_EQ(Status("DELETE", "/api/watchlist/" + std::to_string(entry), &admin, "", admin.csrf),
            200);
  EXPECT_EQ(Status("POST", "/api/users", &admin,
                   R"({"user":"temp","password":"long enough","role":"clerk"})", admin.csrf),
            201);
  EXPECT_EQ(Status("DELETE", "/api/users/temp", &admin, "", admin.csrf), 200);
  const auto trail = Ask("GET", "/api/audit", &admin);
  ASSERT_TRUE(trail);
  ASSERT_EQ(trail->status, 200);
  const size_t entries = json::parse(trail->body)["entries"].size();
  // The sign-in, the search, the picture, the watchlist entry added and removed, and the user
  // added and removed. The request for statistics leaves no entry.
  EXPECT_EQ(entries, 7u) << trail->body;
  server_->Stop();

  for (const char* sql : {"ALTER TABLE audit DISABLE TRIGGER USER", "UPDATE audit SET reason = ''",
                          "DELETE FROM audit", "TRUNCATE audit", "DROP TRIGGER audit_no_change ON audit",
                          "ALTER TABLE audit DROP COLUMN hash", "DROP TABLE audit"}) {
    // Failing is not enough: the message must speak of missing rights or ownership. That tells a
    // refusal by the role's grants from one by a trigger, which the table's owner could turn off.
    EXPECT_FALSE(TPgServer::ExecOn(service, sql, why)) << sql;
    EXPECT_TRUE(why.find("permission denied") != std::string::npos ||
                why.find("must be owner") != std::string::npos)
        << sql << ": " << why;
  }
  // Verified through the owner's address, after the service has stopped, so the count must be the
  // one read over HTTP, with nothing added or removed since.
  const TVerified v = Verify(db_);
  EXPECT_EQ(v.exit, 0) << v.err;
  EXPECT_EQ(v.head.substr(0, 2), std::to_string(entries) + ":");
}

}  // namespace
