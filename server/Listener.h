// The service's front door: it owns the listening socket and every
// connection, and reads each request whole (head and body, within one
// deadline however slowly it trickles) on a single thread of its own before a
// worker ever sees it. Workers only run complete requests and write their
// answers, so slow, silent or numerous clients cost a connection slot, never a
// worker; one client address holds a bounded number of connections, and the
// whole number is bounded too. Plain C++ over epoll and OpenSSL.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Stream;
}

struct TListenerOptions {
  std::string host = "127.0.0.1";
  int port = 0;                   // 0: any free port
  SSL_CTX* tls = nullptr;         // TLS when set (not owned)
  int workers = 32;               // requests run at once
  int requestSeconds = 5;         // a request's head and body arrive within this
  int idleSeconds = 5;            // a kept-alive connection waits this long for its next
  int writeSeconds = 10;          // an answer is taken by the client within this
  size_t maxConnections = 1024;   // connections held in all
  size_t maxPerClient = 64;       // connections one client address holds
  size_t maxHead = 16 << 10;      // request line and headers
  size_t maxBody = 1 << 20;       // a request's body
  size_t maxRequestsPerConnection = 1000;
};

class TListener {
 public:
  // Runs one complete request read from `stream`, writing its answer there;
  // `close` asks for the connection to end after it. Returns false when the
  // connection must end (`closed` is set when the client asked for it).
  using THandler = std::function<bool(httplib::Stream& stream, bool close, bool& closed)>;

  TListener();
  ~TListener();
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  // Binds (never sharing the port with another listener) and starts serving;
  // false, with `error` set, when it cannot.
  bool Start(const TListenerOptions& options, THandler handler, std::string& error);
  int Port() const;
  // Stops at once: no more connections are taken, every one held is closed,
  // the requests in hand finish (their answers are cut off if the client is
  // slow to take them).
  void Stop();
  // Connections held now (for tests).
  size_t Connections() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// Where a request's head ends and how long its body is, from the bytes read
// so far. `complete` when head and body are all there; `problem` is an HTTP
// status (400, 413, 431, 501) when the request can never be served.
struct TRequestExtent {
  bool complete = false;
  size_t headBytes = 0;  // up to and including the blank line
  size_t bodyBytes = 0;
  bool expectsContinue = false;
  int problem = 0;
};
TRequestExtent MeasureRequest(std::string_view bytes, size_t maxHead, size_t maxBody);
