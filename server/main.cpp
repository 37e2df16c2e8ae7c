// quorlin-server: serves the archive's lookup page and API, keeps its
// accounts (`user add|remove|list`) and checks its audit trail (`audit verify`).
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include "Archive.h"
#include "AuditChain.h"
#include "Credentials.h"
#include "Server.h"

namespace {

std::string TimeText(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  char text[32] = "";
  // If the time cannot be converted, text keeps its initial empty string and the caller prints an
  // empty column.
  if (localtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// One line of standard input, without its line end; false at its end.
bool ReadLine(std::string& line) {
  // A last line without a newline still counts as read; getline fails only when there is nothing
  // left at all.
  if (!std::getline(std::cin, line)) return false;
  // Input with Windows line ends would otherwise leave a '\r' at the end of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// A line typed on the terminal with its echo off.
bool ReadHidden(const char* prompt, std::string& line) {
  // Prompts go to standard error, which keeps standard output for the command's result.
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios saved{};
  // tcgetattr fails when the input is not a terminal. The line is then read as it comes and no
  // settings are touched.
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also throws away input typed but not yet read, so keys pressed before the prompt
    // do not become part of the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool ok = ReadLine(line);
  if (terminal) {
    // Restored whether or not the read succeeded, or the shell would be left without echo. The
    // newline stands in for the Enter that was not shown.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  return ok;
}

// Prints the reason itself when the archive does not open, so a caller only has to test for null
// and choose its exit code.
std::unique_ptr<TArchive> Open(const std::string& db, TOpenMode mode) {
  std::string error;
  std::unique_ptr<TArchive> archive = OpenArchive(db, mode, error);
  if (!archive) std::fprintf(stderr, "quorlin-server: %s\n", error.c_str());
  return archive;
}

// Returns the exit code, so that a command can report an archive error and leave in one statement.
int Fail(TArchive& archive) {
  std::fprintf(stderr, "quorlin-server: %s\n", archive.Error().c_str());
  return 1;
}

// The name and the password are checked before the archive is opened, because this command opens
// it with TOpenMode::Create: a mistyped password should not get as far as touching the database.
int UserAdd(const std::string& db, const std::string& name, const std::string& role,
            bool fromStdin) {
  if (const std::string why = AccountNameProblem(name); !why.empty()) {
    std::fprintf(stderr, "quorlin-server: %s\n", why.c_str());
    return 1;
  }
  std::string password, again;
  if (fromStdin) {
    if (!ReadLine(password)) {
      std::fprintf(stderr, "quorlin-server: no password on standard input\n");
      return 1;
    }
  } else {
    // Without a terminal, ReadHidden would take the password and its repeat from piped input
    // without a word, so that case has to be asked for with the flag.
    if (!isatty(STDIN_FILENO)) {
      std::fprintf(stderr,
                   "quorlin-server: standard input is not a terminal: use --password-stdin\n");
      return 1;
    }
    if (!ReadHidden("Password: ", password) || !ReadHidden("Password again: ", again)) return 1;
    if (password != again) {
      std::fprintf(stderr, "quorlin-server: the passwords differ\n");
      return 1;
    }
  }
  // size() counts bytes, so a character outside ASCII counts as two or more towards the minimum.
  if (password.size() < kMinPasswordLength) {
    std::fprintf(stderr, "quorlin-server: a password has at least %zu characters\n",
                 kMinPasswordLength);
    return 1;
  }
  std::unique_ptr<TArchive> archive = Open(db, TOpenMode::Create);
  if (!archive) return 1;
  TAccount a{name, role, HashPassword(password),
             static_cast<int64_t>(std::time(nullptr))};
  if (a.hash.empty()) {
    std::fprintf(stderr, "quorlin-server: the password cannot be hashed\n");
    return 1;
  }
  // Two results are kept apart: a false return is an archive error, while a true return with added
  // still false means the name is taken.
  bool added = false;
  if (!archive->AddAccount(a, added)) return Fail(*archive);
  if (!added) {
    std::fprintf(stderr, "quorlin-server: there is already an account %s\n", name.c_str());
    return 1;
  }
  std::printf("added %s (%s)\n", name.c_str(), role.c_str());
  return 0;
}

int UserRemove(const std::string& db, const std::string& name) {
  std::unique_ptr<TArchive> archive = Open(db, TOpenMode::Existing);
  if (!archive) return 1;
  std::vector<TAccount> accounts;
  if (!archive->Accounts(accounts)) return Fail(*archive);
  // Asked with the full account list before anything is removed; a non-empty answer is the reason
  // to refuse, and the archive is left as it was.
  if (const std::string why = LastAdminProblem(accounts, name); !why.empty()) {
    std::fprintf(stderr, "quorlin-server: %s\n", why.c_str());
    return 1;
  }
  bool removed = false;
  if (!archive->RemoveAccount(name, removed)) return Fail(*archive);
  if (!removed) {
    std::fprintf(stderr, "quorlin-server: there is no account %s\n", name.c_str());
    return 1;
  }
  std::printf("removed %s\n", name.c_str());
  return 0;
}

int UserList(const std::string& db) {
  std::unique_ptr<TArchive> archive = Open(db, TOpenMode::Existing);
  if (!archive) return 1;
  std::vector<TAccount> accounts;
  if (!archive->Accounts(accounts)) return Fail(*archive);
  for (const TAccount& a : accounts)
    std::printf("%s\t%s\t%s\n", a.name.c_str(), a.role.c_str(), TimeText(a.createdAt).c_str());
  return 0;
}

// Prints the trail's head ("head COUNT:HASH", what --expect takes), then
// "whole", or "broken" and where and why (exit 1).
int AuditVerify(const std::string& db, const std::string& expectText) {
  // Stays empty when --expect is not given, which is how VerifyAuditTrail is told that there is no
  // earlier head to look for.
  std::optional<TAuditHead> expect;
  if (!expectText.empty()) {
    expect.emplace();
    if (!ParseAuditHead(expectText, *expect)) {
      std::fprintf(stderr, "quorlin-server: --expect: expected COUNT:HASH (64 hex digits), got %s\n",
                   expectText.c_str());
      // Exit code 2 means the check could not be made (a bad argument, an archive that does not
      // open, a read error). Code 1 is kept for a trail found broken, so scripts can tell the two
      // apart.
      return 2;
    }
  }
  std::unique_ptr<TArchive> archive = Open(db, TOpenMode::Existing);
  if (!archive) return 2;
  TAuditVerdict verdict;
  std::string error;
  if (!VerifyAuditTrail(*archive, expect, verdict, error)) {
    std::fprintf(stderr, "quorlin-server: %s\n", error.c_str());
    return 2;
  }
  // Printed for a broken trail too, so the output starts with the head in either case.
  std::printf("head %s\n", AuditHeadText(verdict.head).c_str());
  if (verdict.whole()) {
    std::printf("whole\n");
    return 0;
  }
  // brokenAt is 0 when the verdict names no particular entry; only the reason is printed then.
  if (verdict.brokenAt)
    std::printf("broken at entry %lld: %s\n", static_cast<long long>(verdict.brokenAt),
                verdict.why.c_str());
  else
    std::printf("broken: %s\n", verdict.why.c_str());
  return 1;
}

// "HOST:PORT", "[V6]:PORT".
bool ParseListen(const std::string& text, std::string& host, int& port) {
  // The last colon is the separator, since an IPv6 address has colons of its own. "[::1]:8480"
  // splits at index 5 into "[::1]" and "8480", and the brackets are then taken off to leave "::1".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string digits = text.substr(colon + 1);
  // At most five digits, so std::stoi sees 99999 at the most and cannot overflow. Signs and
  // spaces, which stoi would accept, are refused here.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(digits);
  // Turns away 65536 to 99999. Port 0 passes, and host and port may already be overwritten when
  // the result is false.
  return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Serves the note archive's lookup page and API, with accounts and an audit trail"};
  app.set_version_flag("--version", std::string("quorlin-server ") + QUORLIN_VERSION);
  std::string db, listen = "127.0.0.1:8480", cert, key;
  int sessionMinutes = 30, sessionHours = 12, threads = 32;
  // 0 means the option was not given; its range starts at 1, so a user cannot pass 0.
  int64_t sessionLifetimeSeconds = 0;
  size_t maxConnections = 1024, maxPerClient = 64;
  int requestSeconds = 5;
  // Not marked as required, because the subcommands take a --db of their own; the serving path
  // checks for it after parsing.
  app.add_option("--db", db, "The archive: an SQLite file or a postgresql:// URL");
  app.add_option("--listen", listen, "Address and port to listen on")->capture_default_str();
  app.add_option("--tls-cert", cert, "TLS certificate (PEM); with --tls-key")->check(CLI::ExistingFile);
  app.add_option("--tls-key", key, "TLS private key (PEM); with --tls-cert")->check(CLI::ExistingFile);
  app.add_option("--session-minutes", sessionMinutes, "A session idle this long ends")
      ->check(CLI::Range(1, 24 * 60))
      ->capture_default_str();
  app.add_option("--session-hours", sessionHours, "A session ends this long after its sign-in, however busy")
      ->check(CLI::Range(1, 24 * 30))
      ->capture_default_str();
  // The same in seconds, for tests.
  app.add_option("--session-lifetime-seconds", sessionLifetimeSeconds)
      ->check(CLI::Range(int64_t{1}, int64_t{30} * 24 * 3600))
      ->group("");
  app.add_option("--threads", threads, "Requests run at once")
      ->check(CLI::Range(2, 1024))
      ->capture_default_str();
  app.add_option("--request-seconds", requestSeconds,
                 "A request's head and body arrive within this, however slowly they come")
      ->check(CLI::Range(1, 300))
      ->capture_default_str();
  // The bounds are written as size_t to match the variable, as CLI::Range takes its type from its
  // arguments.
  app.add_option("--max-connections", maxConnections, "Connections held at once, in all")
      ->check(CLI::Range(size_t{16}, size_t{100000}))
      ->capture_default_str();
  app.add_option("--max-connections-per-client", maxPerClient,
                 "Connections one client address holds at once")
      ->check(CLI::Range(size_t{1}, size_t{100000}))
      ->capture_default_str();

  CLI::App* user = app.add_subcommand("user", "Manage the service's accounts");
  user->require_subcommand(1);
  // The three user subcommands share these variables. That works because require_subcommand(1)
  // lets exactly one of them run.
  std::string userDb, name, role;
  bool passwordStdin = false;
  CLI::App* add = user->add_subcommand("add", "Add an account (the password is asked twice)");
  add->add_option("--db", userDb, "The archive")->required();
  add->add_option("NAME", name, "The account's name")->required();
  // IsMember compares exact text here, so only the two spellings that RoleOf maps to a role can be
  // stored from this command.
  add->add_option("--role", role, "clerk or admin")->required()->check(CLI::IsMember({"clerk", "admin"}));
  add->add_flag("--password-stdin", passwordStdin, "Read the password as one line from standard input");
  CLI::App* remove = user->add_subcommand("remove", "Remove an account");
  remove->add_option("--db", userDb, "The archive")->required();
  remove->add_option("NAME", name, "The account's name")->required();
  CLI::App* list = user->add_subcommand("list", "List the accounts");
  list->add_option("--db", userDb, "The archive")->required();

  CLI::App* audit = app.add_subcommand("audit", "Check the service's audit trail");
  audit->require_subcommand(1);
  std::string auditDb, expect;
  CLI::App* verify = audit->add_subcommand(
      "verify", "Check that the trail's hash chain is whole (exit 1 where it breaks)");
  verify->add_option("--db", auditDb, "The archive")->required();
  verify->add_option("--expect", expect,
                     "COUNT:HASH, a head printed before: the trail must still hold it");

  // --help and --version arrive as exceptions too; app.exit prints what is due and gives 0 for
  // them and a non-zero code for real errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  // A subcommand runs and leaves here, before any of the service's own options are checked or its
  // signals are set up.
  if (add->parsed()) return UserAdd(userDb, name, role, passwordStdin);
  if (remove->parsed()) return UserRemove(userDb, name);
  if (list->parsed()) return UserList(userDb);
  if (verify->parsed()) return AuditVerify(auditDb, expect);

  if (db.empty()) {
    std::fprintf(stderr, "quorlin-server: --db is required\n");
    return 2;
  }
  TServerOptions o;
  o.db = db;
  if (!ParseListen(listen, o.host, o.port)) {
    std::fprintf(stderr, "quorlin-server: --listen: expected HOST:PORT, got %s\n", listen.c_str());
    return 2;
  }
  o.tlsCert = cert;
  o.tlsKey = key;
  o.sessionSeconds = int64_t{sessionMinutes} * 60;
  // The seconds win when given; otherwise the default of 12 hours becomes 43200.
  o.sessionLifetimeSeconds =
      sessionLifetimeSeconds > 0 ? sessionLifetimeSeconds : int64_t{sessionHours} * 3600;
  o.threads = threads;
  o.maxConnections = maxConnections;
  o.maxConnectionsPerClient = maxPerClient;
  o.readTimeoutSeconds = requestSeconds;
  // A connection is a descriptor: take all the system allows this process.
  rlimit files{};
  // Raises the soft limit to the hard one, which needs no privilege. It comes before ListenProblem
  // and Start so that both run under the raised limit. A failure is not fatal: the process goes on
  // with the limit it had.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (const std::string why = ListenProblem(o); !why.empty()) {
    std::fprintf(stderr, "quorlin-server: %s\n", why.c_str());
    return 2;
  }
  // SIGINT and SIGTERM are waited for here; every thread started later
  // inherits them blocked.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Must come before the server is made. sigwait needs the signals blocked, and a thread that
  // still had them open could take one and end the process by the default action, without Stop
  // being run.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Writing to a connection the client has closed would otherwise kill the process; with the
  // signal ignored, the write fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  TServer server(o);
  std::string error;
  if (!server.Start(error)) {
    std::fprintf(stderr, "quorlin-server: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "quorlin-server: serving %s on %s://%s:%d/\n", MaskedDb(db).c_str(),
               cert.empty() ? "http" : "https", o.host.c_str(), server.Port());
  int signo = 0;
  // The main thread sleeps here for the life of the service. Either signal wakes it, and Stop then
  // runs as ordinary code, free of the limits on what a signal handler may call.
  sigwait(&stop, &signo);
  server.Stop();
  return 0;
}
