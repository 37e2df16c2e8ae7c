// The PostgreSQL server the archive's tests run against. Header only: the
// archive tests and the service's tests share it.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CliRun.h"

namespace quorlin_test {

namespace pg_detail {
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace pg_detail

// The PostgreSQL server: started by CTest's fixture (tests/pg_server.sh) and
// named in its state folder, or, when this program runs on its own, started
// here and stopped when the tests end.

// What tests/pg_server.sh left in its state folder: the server's URL, or why
// there is none (`absent`). False when it names no server that answers.
inline bool ReadPgState(const std::string& state, std::string& url, std::string& absent);

// A server of a test's own, started with tests/pg_server.sh; stopped, and
// its data removed, with the object or by Stop().
class TOwnPgServer {
 public:
  explicit TOwnPgServer(std::string state) : state_(std::move(state)) {
    const std::string cmd =
        "bash " + Quote(QUORLIN_PG_SCRIPT) + " start " + Quote(state_) + " >/dev/null 2>&1";
    started_ = std::system(cmd.c_str()) == 0 && ReadPgState(state_, url_, absent_);
  }
  ~TOwnPgServer() { Stop(); }
  TOwnPgServer(const TOwnPgServer&) = delete;
  TOwnPgServer& operator=(const TOwnPgServer&) = delete;
  void Stop() {
    if (state_.empty()) return;
    std::system(("bash " + Quote(QUORLIN_PG_SCRIPT) + " stop " + Quote(state_)).c_str());
    state_.clear();
  }
  bool started() const { return started_; }
  const std::string& url() const { return url_; }
  const std::string& absent() const { return absent_; }

 private:
  std::string state_, url_, absent_;
  bool started_ = false;
};

class TPgServer {
 public:
  static TPgServer& Get() {
    static TPgServer server;
    return server;
  }
  std::string url;     // the server's own database, as its superuser
  std::string absent;  // why there is none at all
  std::string error;   // why it could not be started

  // A new, empty database on the server; its URL.
  std::string NewDatabase() { return NewDatabaseOn(url, error); }
  static std::string NewDatabaseOn(const std::string& serverUrl, std::string& why) {
    static std::atomic<int> counter{0};
    const std::string name = "quorlin_t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    if (!ExecOn(serverUrl, "CREATE DATABASE " + name, why)) return {};
    return serverUrl.substr(0, serverUrl.rfind('/') + 1) + name;
  }
  void DropDatabase(const std::string& dbUrl) {
    Exec("DROP DATABASE IF EXISTS " + dbUrl.substr(dbUrl.rfind('/') + 1) + " WITH (FORCE)");
  }
  bool Exec(const std::string& sql) { return ExecOn(url, sql, error); }
  static bool ExecOn(const std::string& dbUrl, const std::string& sql, std::string& why) {
    std::vector<std::vector<std::string>> rows;
    return QueryOn(dbUrl, sql, {}, rows, why);
  }
  // Runs `sql` (several statements when it has no parameters) with text
  // parameters; `rows` gets what the last one returns, as text.
  static bool QueryOn(const std::string& dbUrl, const std::string& sql,
                      const std::vector<std::string>& params,
                      std::vector<std::vector<std::string>>& rows, std::string& why) {
    rows.clear();
    PGconn* conn = PQconnectdb(dbUrl.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
      std::vector<const char*> values;
      for (const std::string& p : params) values.push_back(p.c_str());
      PGresult* r = params.empty()
                        ? PQexec(conn, sql.c_str())
                        : PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                       values.data(), nullptr, nullptr, 0);
      ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      if (!ok) why = PQresultErrorMessage(r);
      for (int i = 0; ok && i < PQntuples(r); ++i) {
        rows.emplace_back();
        for (int c = 0; c < PQnfields(r); ++c) rows.back().push_back(PQgetvalue(r, i, c));
      }
      PQclear(r);
    } else {
      why = PQerrorMessage(conn);
    }
    PQfinish(conn);
    return ok;
  }
  // The first value `sql` returns, or what went wrong.
  static std::string ValueOn(const std::string& dbUrl, const std::string& sql,
                             const std::vector<std::string>& params = {}) {
    std::vector<std::vector<std::string>> rows;
    std::string why;
    if (!QueryOn(dbUrl, sql, params, rows, why)) return "failed: " + why;
    return rows.empty() || rows[0].empty() ? "no rows" : rows[0][0];
  }

 private:
  TPgServer() {
    if (ReadPgState(QUORLIN_PG_STATE, url, absent)) return;
    // Not under CTest (or its server is gone): a server of our own.
    own_ = std::make_unique<TOwnPgServer>(
        (std::filesystem::temp_directory_path() / ("quorlin-pg-state-" + std::to_string(getpid()))).string());
    url = own_->url();
    absent = own_->absent();
    if (!own_->started())
      error = "the PostgreSQL test server could not be started (tests/pg_server.sh start)";
  }
  std::unique_ptr<TOwnPgServer> own_;
};

inline bool ReadPgState(const std::string& state, std::string& url, std::string& absent) {
  const std::string why = pg_detail::Slurp(state + "/absent");
  if (!why.empty()) {
    absent = why;
    return true;
  }
  std::string u = pg_detail::Slurp(state + "/url");
  while (!u.empty() && u.back() == '\n') u.pop_back();
  std::string ignored;
  if (u.empty() || !TPgServer::ExecOn(u, "SELECT 1", ignored)) return false;
  url = u;
  return true;
}

// The two stores a table of archive tests runs against.
enum class TBackend { Sqlite, Postgres };

inline void PrintTo(TBackend backend, std::ostream* os) {
  *os << (backend == TBackend::Sqlite ? "sqlite" : "postgres");
}
inline std::string BackendName(const ::testing::TestParamInfo<TBackend>& info) {
  return info.param == TBackend::Sqlite ? "sqlite" : "postgres";
}

// A fresh, empty archive for one test, named in `db`: a new database on the
// test server, or a file in `dir`. Skips the test where no PostgreSQL server
// can run; the caller returns when the test is skipped or has failed.
inline void NewTestArchive(TBackend backend, const std::filesystem::path& dir, std::string& db) {
  if (backend == TBackend::Sqlite) {
    db = (dir / "archive.db").string();
    return;
  }
  TPgServer& pg = TPgServer::Get();
  if (!pg.absent.empty()) GTEST_SKIP() << "no PostgreSQL server: " << pg.absent;
  ASSERT_TRUE(pg.error.empty()) << pg.error;
  db = pg.NewDatabase();
  ASSERT_FALSE(db.empty()) << "cannot make a test database: " << pg.error;
}

// Drops what NewTestArchive made on the server; a file goes with its folder.
inline void DropTestArchive(TBackend backend, const std::string& db) {
  if (backend == TBackend::Postgres && !db.empty()) TPgServer::Get().DropDatabase(db);
}

// Runs `sql` on the archive `db` directly, as another program might
// (several statements at once); `why` says what failed.
inline bool SqlOn(TBackend backend, const std::string& db, const std::string& sql, std::string& why) {
  if (backend == TBackend::Postgres) return TPgServer::ExecOn(db, sql, why);
  sqlite3* handle = nullptr;
  char* message = nullptr;
  const bool ok = sqlite3_open(db.c_str(), &handle) == SQLITE_OK &&
                  sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  why = message ? message : sqlite3_errmsg(handle);
  sqlite3_free(message);
  sqlite3_close(handle);
  return ok;
}

}  // namespace quorlin_test
