// The archive as a lookup service: a JSON API and a page over cpp-httplib,
// accounts with argon2id passwords, sessions held in memory, and an audit
// trail every answer waits for. Plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TServerOptions {
  std::string db;                 // an SQLite file or a PostgreSQL URL
  std::string host = "127.0.0.1";
  int port = 8480;                // 0: any free port (Port() tells which)
  std::string tlsCert, tlsKey;    // both or neither
  int64_t sessionSeconds = 30 * 60;          // a session idle this long is gone
  int64_t sessionLifetimeSeconds = 12 * 3600;  // and one this old, however busy
  int threads = 32;               // requests run at once
  // A request's head and body arrive within this, however slowly they
  // trickle; a kept-alive connection waits this long for its next request.
  int readTimeoutSeconds = 5;
  size_t maxConnections = 1024;          // connections held in all
  size_t maxConnectionsPerClient = 64;   // connections one client address holds
  // Sign-in tries are counted by name and by address; the keys with nothing
  // left to count are dropped once this many are held, and again each time
  // they double.
  size_t failureSweepAt = 1024;
  // Seconds on a clock that only goes forward, for sessions and lockouts;
  // the steady clock unless set.
  std::function<int64_t()> clock;
};

// True for an address only this machine reaches: 127.0.0.0/8, ::1, localhost.
bool IsLoopbackHost(const std::string& host);

// Why the options cannot be served as they stand (empty when they can): one
// TLS file without the other, or an address others reach without TLS.
std::string ListenProblem(const TServerOptions& options);

class TServer {
 public:
  explicit TServer(TServerOptions options);
  ~TServer();
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  // Opens the archive and listens; the requests are then served on threads
  // of the server's own. False, with `error` set, when it cannot.
  bool Start(std::string& error);
  int Port() const;
  // How many names the sign-in tries are being counted for.
  size_t SignInNamesCounted() const;
  // Connections held now.
  size_t Connections() const;
  // Stops listening and closes every connection at once, finishes the
  // requests in hand, writes the audit trail queued.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};
