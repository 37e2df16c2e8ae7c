// quorlin-server, the program, against clients that would wear it down: ones
// that trickle a request a byte at a time or send nothing, one address
// opening more connections than its share, a burst of connections at once,
// a second server started on its port, and a stop asked for while all of
// that goes on. The attackers connect from 127.0.0.2 and up; the probe that
// must still be answered comes from 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Archive.h"
#include "Credentials.h"
#include "Listener.h"
#include "RawHttp.h"
#include "TestSupport.h"

namespace {

using quorlin_test::ClosedByServer;
using quorlin_test::ConnectFrom;
using quorlin_test::RawRequest;
using quorlin_test::SendAll;
using quorlin_test::TScratchDir;
using TClock = std::chrono::steady_clock;

const bool kLimitsSet = [] {
  rlimit size{};
  size.rlim_cur = size.rlim_max = rlim_t{64} << 20;
  rlimit files{};
  // A burst of a thousand connections, each a descriptor here.
  const bool filesOk = getrlimit(RLIMIT_NOFILE, &files) == 0 &&
                       (files.rlim_cur = files.rlim_max, setrlimit(RLIMIT_NOFILE, &files) == 0) &&
                       files.rlim_cur >= 4096;
  return setrlimit(RLIMIT_FSIZE, &size) == 0 && filesOk;
}();

const std::string kProbe = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// An archive with one account, for a server to open.
std::string NewArchive(const TScratchDir& dir) {
  const std::string db = (dir.path() / "a.db").string();
  std::string error;
  std::unique_ptr<TArchive> archive = OpenArchive(db, TOpenMode::Create, error);
  EXPECT_TRUE(archive) << error;
  bool added = false;
  if (archive) {
    EXPECT_TRUE(archive->AddAccount({"clerk", "clerk", HashPassword("clerk-password"), 1}, added));
  }
  return db;
}

// quorlin-server running as a child, on the port it says it serves.
class TServerProcess {
 public:
  TServerProcess(const TScratchDir& dir, const std::vector<std::string>& args) {
    err_ = (dir.path() / ("server-" + std::to_string(++count_) + ".err")).string();
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      alarm(300);
      std::vector<const char*> argv = {QUORLIN_SERVER_PATH};
      for (const std::string& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      execv(QUORLIN_SERVER_PATH, const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    const auto start = TClock::now();
    while (SecondsSince(start) < 60 && port_ == 0 && Running()) {
      const std::string text = Err();
      const size_t at = text.find("://127.0.0.1:");
      if (at != std::string::npos && text.find('/', at + 13) != std::string::npos)
        port_ = std::stoi(text.substr(at + 13));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TServerProcess() {
    if (pid_ > 0 && Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string Err() const {
    std::ifstream in(err_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exited_ = true;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  // Waits up to `seconds` for the program to end; its exit status, or -2.
  int WaitExit(double seconds) {
    const auto start = TClock::now();
    while (Running() && SecondsSince(start) < seconds)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exited_ ? exit_ : -2;
  }
  void Signal(int signo) { kill(pid_, signo); }

 private:
  static inline int count_ = 0;
  std::string err_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool exited_ = false;
  int exit_ = -1;
};

// Clients that send a request's head a byte at a time, one byte every
// `every` across all of them, for as long as the object lives.
class TTricklers {
 public:
  TTricklers(const std::string& from, int port, int count, std::chrono::milliseconds every) {
    for (int i = 0; i < count; ++i) fds_.push_back(ConnectFrom(from, port));
    thread_ = std::thread([this, every] {
      const std::string head = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
      for (size_t at = 0; !stop_; ++at) {
        for (int fd : fds_)
          if (fd >= 0) send(fd, head.data() + std::min(at, head.size() - 1), 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(every);
      }
    });
  }
  ~TTricklers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<int> Silent(const std::string& from, int port, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(ConnectFrom(from, port));
  return fds;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds)
    if (fd >= 0) close(fd);
  fds.clear();
}

// Clients that trickle, and clients that send nothing, hold no worker: with
// four workers and forty tricklers, a probe is answered at once, and every
// trickler is cut off when its request's time is up, though it goes on.
TEST(ServerAttack, SlowAndSilentClientsStallNoOne) {
  ASSERT_TRUE(kLimitsSet);
  TScratchDir dir;
  const std::string db = NewArchive(dir);
  TServerProcess server(dir, {"--db", db, "--listen", "127.0.0.1:0", "--threads", "4",
                              "--request-seconds", "3"});
  ASSERT_GT(server.port(), 0) << server.Err();
  TTricklers tricklers("127.0.0.2", server.port(), 40, std::chrono::milliseconds(300));
  std::vector<int> silent = Silent("127.0.0.3", server.port(), 60);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 3; ++i) {
    std::string answer;
    EXPECT_EQ(RawRequest("127.0.0.1", server.port(), kProbe, &answer, 2), 200) << answer;
  }
  // Three seconds after they began, with slack for a loaded machine.
  const auto start = TClock::now();
  size_t cut = 0;
  for (int fd : tricklers.fds())
    cut += ClosedByServer(fd, static_cast<int>(std::max(0.0, 8000 - 1000 * SecondsSince(start))));
  EXPECT_EQ(cut, tricklers.fds().size());
  size_t dropped = 0;
  for (int fd : silent) dropped += ClosedByServer(fd, 2000);
  EXPECT_EQ(dropped, silent.size());
  CloseAll(silent);
}

// One address holds its share of connections and no more; when every slot
// in all is taken, the connection that has waited longest for its request
// makes room for a new one.
TEST(ServerAttack, ConnectionsAreBoundedByAddressAndInAll) {
  ASSERT_TRUE(kLimitsSet);
  TScratchDir dir;
  const std::string db = NewArchive(dir);
  TServerProcess server(dir, {"--db", db, "--listen", "127.0.0.1:0", "--threads", "4",
                              "--request-seconds", "60", "--max-connections", "32",
                              "--max-connections-per-client", "8"});
  ASSERT_GT(server.port(), 0) << server.Err();
  std::vector<int> greedy = Silent("127.0.0.2", server.port(), 20);
  size_t refused = 0;
  for (int fd : greedy) refused += ClosedByServer(fd, 300);
  EXPECT_EQ(refused, 12u);
  EXPECT_EQ(RawRequest("127.0.0.1", server.port(), kProbe, nullptr, 5), 200);
  // 8 from .2 and 24 more from three others fill every slot; a probe still
  // gets in, in place of the oldest (one of .2's).
  std::vector<int> others;
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    std::vector<int> more = Silent(from, server.port(), 8);
    others.insert(others.end(), more.begin(), more.end());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : others) EXPECT_FALSE(ClosedByServer(fd, 0));
  EXPECT_EQ(RawRequest("127.0.0.1", server.port(), kProbe, nullptr, 5), 200);
  size_t evicted = 0;
  for (int fd : greedy) evicted += ClosedByServer(fd, 300);
  EXPECT_GE(evicted, 13u);
  CloseAll(greedy);
  CloseAll(others);
}

// A thousand connections opened at once are all taken and answered: the
// listening queue is not a handful long.
TEST(ServerAttack, ABurstOfConnectionsIsTaken) {
  ASSERT_TRUE(kLimitsSet);
  TScratchDir dir;
  const std::string db = NewArchive(dir);
  TServerProcess server(dir, {"--db", db, "--listen", "127.0.0.1:0", "--threads", "8",
                              "--request-seconds", "60"});
  ASSERT_GT(server.port(), 0) << server.Err();
  std::vector<int> fds;
  for (int i = 0; i < 1000; ++i)
    fds.push_back(ConnectFrom("127.0.2." + std::to_string(1 + i / 50), server.port(), true));
  size_t answered = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLOUT, 0};
    if (fd < 0 || poll(&p, 1, 30000) != 1 || !SendAll(fd, kProbe)) continue;
    answered += quorlin_test::ReadUntilClosed(fd, 30).rfind("HTTP/1.1 200", 0) == 0;
  }
  EXPECT_EQ(answered, 1000u);
  CloseAll(fds);
}

// A second server on a port already served fails at once, saying so; the
// first serves on.
TEST(ServerAttack, ASecondServerOnThePortFails) {
  ASSERT_TRUE(kLimitsSet);
  TScratchDir dir;
  const std::string db = NewArchive(dir);
  TServerProcess first(dir, {"--db", db, "--listen", "127.0.0.1:0"});
  ASSERT_GT(first.port(), 0) << first.Err();
  TServerProcess second(dir, {"--db", db, "--listen", "127.0.0.1:" + std::to_string(first.port())});
  EXPECT_EQ(second.WaitExit(30), 1);
  EXPECT_NE(second.Err().find("in use"), std::string::npos) << second.Err();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RawRequest("127.0.0.1", first.port(), kProbe, nullptr, 5), 200);
}

// A stop asked for ends the program within two seconds, whatever its clients
// are doing: trickling, sending nothing, or asking for more than they read.
TEST(ServerAttack, AStopIsQuickWhateverTheClientsDo) {
  ASSERT_TRUE(kLimitsSet);
  TScratchDir dir;
  const std::string db = NewArchive(dir);
  TServerProcess server(dir, {"--db", db, "--listen", "127.0.0.1:0", "--threads", "4",
                              "--request-seconds", "60"});
  ASSERT_GT(server.port(), 0) << server.Err();
  TTricklers tricklers("127.0.0.2", server.port(), 20, std::chrono::milliseconds(200));
  std::vector<int> silent = Silent("127.0.0.3", server.port(), 20);
  // Pages asked for two hundred times over, none read: the answers fill the
  // socket's buffers and the writer waits.
  const int greedy = ConnectFrom("127.0.0.4", server.port());
  std::string asks;
  for (int i = 0; i < 200; ++i) asks += "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(SendAll(greedy, asks));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(server.Running()) << server.Err();
  const auto start = TClock::now();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(30), 0) << server.Err();
  EXPECT_LT(SecondsSince(start), 2.0);
  close(greedy);
  CloseAll(silent);
}

// Where a request ends, read from what has come so far: the front door
// hands nothing incomplete to a worker, and refuses what it can never serve.
TEST(ServerAttack, RequestsAreMeasuredBeforeTheyAreServed) {
  struct TCase {
    std::string bytes;
    bool complete;
    size_t head, body;
    int problem;
    bool expects;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, 27, 0, 0, false},
      {"GET / HTTP/1.1\r\nHost: x\r\n", false, 0, 0, 0, false},
      {"GET / HTTP/1.1\nHost: x\n\n", true, 24, 0, 0, false},
      {"POST /a HTTP/1.1\r\ncontent-length: 3\r\n\r\nab", false, 39, 3, 0, false},
      {"POST /a HTTP/1.1\r\nContent-Length:  3 \r\n\r\nabcGET", true, 41, 3, 0, false},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", true, 58, 3, 0, false},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", false, 0, 3, 400, false},
      {"POST /a HTTP/1.1\r\nContent-Length: -3\r\n\r\n", false, 0, 0, 400, false},
      {"POST /a HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n", false, 0, 0, 400, false},
      {"POST /a HTTP/1.1\r\nContent-Length: 101\r\n\r\n", false, 0, 101, 413, false},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 0, 0, 501,
       false},
      {"GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n", false, 0, 0, 431, false},
      {"GET /" + std::string(300, 'a'), false, 0, 0, 431, false},
      {"POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", false, 61, 2, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    const TRequestExtent e = MeasureRequest(c.bytes, 256, 100);
    EXPECT_EQ(e.problem, c.problem);
    if (c.problem) continue;
    EXPECT_EQ(e.complete, c.complete);
    EXPECT_EQ(e.headBytes, c.head);
    EXPECT_EQ(e.bodyBytes, c.body);
    EXPECT_EQ(e.expectsContinue, c.expects);
  }
}

}  // namespace
