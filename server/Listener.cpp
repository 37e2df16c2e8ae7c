/*
 * Accepts connections and reads requests on one epoll thread, then has a pool of worker threads
 * run them. A connection is owned by one holder at a time: the loop's `waiting` map, the `queue`
 * of whole requests, a worker, or the `returned` list that leads back to the loop. MeasureRequest
 * decides when the buffered bytes make a whole request or one to refuse. `waiting` belongs to the
 * loop thread alone and needs no lock, while the queues, the busy set and the connection counts
 * are guarded by one mutex. Stop ends the loop before the workers, so nothing is queued behind
 * them.
 */
#include "Listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// How long a connection refused after its head is given to take the answer
// while what it still sends is read and dropped.
constexpr std::chrono::seconds kDrainTime{2};

// ASCII letters differ between the cases only in bit 0x20: 'E' is 0x45 and 'e' is 0x65, so setting
// that bit makes them equal.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// Returns a view into the same bytes, valid only as long as they are. The '\r' is dropped at the
// end because header lines are split at '\n' alone.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// The whole answer, ready to send without httplib, since a refused request does not reach a
// worker. Content-Length is taken from the body built here, so the wording can change freely.
std::string RefusalText(int status) {
  const char* why = status == 413   ? "the request body is over 1 MiB"
                    : status == 431 ? "the request's headers are too long"
                    : status == 501 ? "chunked request bodies are not taken"
                    : status == 503 ? "too many connections"
                                    : "bad request";
  const std::string body = std::string("{\"error\":\"") + why + "\"}";
  return "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// One client's socket with its TLS state and unread bytes. Destroying it closes the socket but
// does not touch the counts, so whoever drops an admitted connection must also count it out.
struct TConnection {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string client;
  int clientPort = 0;
  std::string buffer;  // bytes read and not yet served
  // `deadline` is when Expire closes the connection; `since` is when its present wait began, by
  // which Admit picks the one to drop.
  TClock::time_point deadline, since;
  bool idle = false;      // kept alive, waiting for the next request's first byte
  bool draining = false;  // refused: what it sends is dropped until it closes
  // Zero means the socket is not registered with epoll; Watch relies on this to choose between
  // adding and modifying.
  uint32_t events = 0;    // what the loop waits for on it
  size_t served = 0;
  // The last measurement of `buffer`; the worker takes the request's length from it.
  TRequestExtent extent;

  ~TConnection() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
};

// A complete request, read from the buffer, and the answer written to the
// socket within the write deadline.
class TConnectionStream : public httplib::Stream {
 public:
  TConnectionStream(TConnection& c, size_t length, TClock::time_point deadline)
      : c_(c), length_(length), deadline_(deadline) {}

  bool is_readable() const override { return at_ < length_; }
  bool is_writable() const override { return Wait(POLLOUT); }
  // Copies from the buffer and does not touch the socket. It gives 0 once `length_` bytes are
  // read, so bytes of a following request stay out of the parser's reach.
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, length_ - at_);
    std::memcpy(ptr, c_.buffer.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  // Writes everything or returns -1. The socket is non-blocking, so a full send buffer leads to
  // Wait, and the one deadline covers the whole answer however many calls write it.
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      // SSL_write takes an int length, so larger answers go out in pieces of at most INT_MAX
      // bytes.
      const size_t chunk = std::min(size - done, size_t{INT_MAX});
      if (c_.ssl) {
        const int n = SSL_write(c_.ssl, ptr + done, static_cast<int>(chunk));
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        const int e = SSL_get_error(c_.ssl, n);
        // TLS may have to read before it can go on writing, so the wait follows what OpenSSL asks
        // for rather than assuming POLLOUT.
        if ((e == SSL_ERROR_WANT_WRITE && Wait(POLLOUT)) || (e == SSL_ERROR_WANT_READ && Wait(POLLIN)))
          continue;
        return -1;
      }
      // MSG_NOSIGNAL makes a client that has gone an error return here instead of a SIGPIPE, which
      // would end the process by default.
      const ssize_t n = ::send(c_.fd, ptr + done, chunk, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLOUT)) continue;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.client;
    port = c_.clientPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    ip.clear();
    port = 0;
    if (getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), size, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host;
      port = std::atoi(serv);
    }
  }
  socket_t socket() const override { return c_.fd; }

 private:
  bool Wait(short events) const {
    for (;;) {
      // Worked out anew on each turn, so a poll interrupted by a signal does not extend the
      // deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - TClock::now());
      if (left.count() <= 0) return false;
      pollfd p{c_.fd, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && (p.revents & events) != 0;
    }
  }

  TConnection& c_;
  size_t length_, at_ = 0;
  TClock::time_point deadline_;
};

}  // namespace

TRequestExtent MeasureRequest(std::string_view bytes, size_t maxHead, size_t maxBody) {
  TRequestExtent e;
  // Blank lines before a request are allowed and skipped by the parser too.
  size_t end = bytes.find("\r\n\r\n");
  // Whichever blank line comes first ends the head. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the
  // match is at 23, and adding 4 gives a head of 27 bytes.
  size_t endLength = 4;
  const size_t bare = bytes.find("\n\n");
  if (bare != std::string_view::npos && (end == std::string_view::npos || bare < end)) {
    end = bare;
    endLength = 2;
  }
  if (end == std::string_view::npos) {
    // With no end in sight yet, a head within the limit returns neither `complete` nor a problem,
    // which tells the caller to read on.
    if (bytes.size() > maxHead) e.problem = 431;
    return e;
  }
  e.headBytes = end + endLength;
  if (e.headBytes > maxHead) {
    e.problem = 431;
    return e;
  }
  const std::string_view head = bytes.substr(0, end);
  bool first = true, hasLength = false;
  // `at` ends one past head.size() after the last line, which stops the loop even though that line
  // has no '\n' in `head`.
  for (size_t at = 0; at <= head.size();) {
    size_t eol = head.find('\n', at);
    if (eol == std::string_view::npos) eol = head.size();
    const std::string_view line = head.substr(at, eol - at);
    at = eol + 1;
    // The first line is the request line; a colon in its target must not be read as a header.
    if (first) {
      first = false;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trimmed(line.substr(0, colon));
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (SameTextIgnoringCase(name, "Content-Length")) {
      // Twelve digits at most keep std::stoull from overflowing. A repeated header passes only if
      // it agrees with the first: 5 and 5 are taken, 5 and 6 give 400.
      if (value.empty() || value.size() > 12 ||
          value.find_first_not_of("0123456789") != std::string_view::npos ||
          (hasLength && std::to_string(e.bodyBytes) != value)) {
        e.problem = 400;
        return e;
      }
      hasLength = true;
      e.bodyBytes = static_cast<size_t>(std::stoull(std::string(value)));
    } else if (SameTextIgnoringCase(name, "Transfer-Encoding")) {
      // Refused whatever its value, because the body's end is found from Content-Length alone and
      // a chunked body would be cut at the wrong place.
      e.problem = 501;
      return e;
    } else if (SameTextIgnoringCase(name, "Expect") && SameTextIgnoringCase(value, "100-continue")) {
      e.expectsContinue = true;
    }
  }
  // Checked on the announced length, so an oversized body is refused before it has been sent.
  if (e.bodyBytes > maxBody) {
    e.problem = 413;
    return e;
  }
  // More bytes than needed still count as complete; the surplus is the start of the next request
  // and stays in the buffer.
  e.complete = bytes.size() >= e.headBytes + e.bodyBytes;
  return e;
}

// The state shared by the loop thread and the workers. The threads hold references to it, so it
// must outlive them; ~TListener calls Stop, which joins them, before this is destroyed.
struct TListener::TImpl {
  TListenerOptions o;
  THandler handler;
  int listenFd = -1, epollFd = -1, wakeFd = -1;
  int port = 0;
  std::thread loop;
  std::vector<std::thread> workers;
  std::atomic<bool> stopping{false};

  // The loop's own: connections it reads.
  std::unordered_map<int, std::unique_ptr<TConnection>> waiting;

  mutable std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::unique_ptr<TConnection>> queue;      // complete requests for the workers
  std::vector<std::unique_ptr<TConnection>> returned;  // kept alive, back to the loop
  // Filled when a request is queued, not when a worker picks it up, so Stop also reaches the
  // sockets of requests still in the queue.
  std::unordered_set<int> busy;                        // in a worker's hands
  // Connections held per client address; entries are erased at zero so the map does not grow with
  // every address that has ever called.
  std::map<std::string, size_t> perClient;
  size_t total = 0;

  ~TImpl() {
    for (int fd : {listenFd, epollFd, wakeFd})
      if (fd >= 0) ::close(fd);
  }

  // Makes wakeFd readable so epoll_wait returns. The loop looks at `returned` only on this event,
  // so a push there must be followed by a call.
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  // Undoes Admit's count for one connection. It takes the mutex itself, so it must not be called
  // with the mutex held.
  void Forget(const TConnection& c) {
    std::lock_guard<std::mutex> lock(mutex);
    --total;
    const auto it = perClient.find(c.client);
    if (it != perClient.end() && --it->second == 0) perClient.erase(it);
  }

  // Ends a connection the loop holds.
  void Close(int fd) {
    // An event can name a connection that was closed earlier in the same batch; such a descriptor
    // is not found and is passed over.
    const auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    // Must come before the erase, which destroys the connection whose address is read here.
    Forget(*it->second);
    waiting.erase(it);
  }

  void Watch(TConnection& c, uint32_t events) {
    if (c.events == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c.fd;
    epoll_ctl(epollFd, c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev);
    c.events = events;
  }

  // Answers a request that can never be served, then reads and drops what
  // the client still sends, so the answer reaches it before the close.
  void Refuse(TConnection& c, int status) {
    const std::string text = RefusalText(status);
    if (c.ssl)
      SSL_write(c.ssl, text.data(), static_cast<int>(text.size()));
    else
      ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    // Closing a socket with unread bytes can make TCP send a reset, and the client may then lose
    // the answer. So the connection stays in `waiting` until the client closes or kDrainTime runs
    // out.
    c.draining = true;
    c.buffer.clear();
    c.deadline = TClock::now() + kDrainTime;
    Watch(c, EPOLLIN);
  }

  void Accept() {
    for (;;) {
      sockaddr_storage addr{};
      socklen_t size = sizeof addr;
      const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors: the rest wait in the backlog
      }
      auto c = std::make_unique<TConnection>();
      c->fd = fd;
      char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
      getnameinfo(reinterpret_cast<sockaddr*>(&addr), size, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV);
      c->client = host;
      c->clientPort = std::atoi(serv);
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // From here on the connection is counted, so a later failure in this function must call
      // Forget. A refused one was not counted and must not.
      if (!Admit(*c)) {
        const std::string text = RefusalText(503);
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        continue;  // closed with `c`
      }
      if (o.tls) {
        c->ssl = SSL_new(o.tls);
        if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) {
          Forget(*c);
          continue;
        }
        // Partial writes let SSL_write return after some of the data, which the loop in
        // TConnectionStream::write carries on from; the other mode allows a retry from a different
        // address.
        SSL_set_mode(c->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // The handshake is not run here: the first SSL_read in Read drives it, so its time comes
        // out of the request's deadline.
        SSL_set_accept_state(c->ssl);
      }
      c->since = TClock::now();
      c->deadline = c->since + std::chrono::seconds(o.requestSeconds);
      // The reference stays good after the move, since only the pointer changes hands and the
      // connection itself does not move.
      TConnection& held = *c;
      waiting.emplace(fd, std::move(c));
      Watch(held, EPOLLIN);
    }
  }

  // Counts a new connection in, making room by dropping the connection that
  // has waited longest for its request when every slot is taken; false when
  // its address holds its share already, or no room can be made.
  bool Admit(const TConnection& c) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (perClient[c.client] >= o.maxPerClient) {
        // The lookup above creates a missing entry with count 0; it is taken out again when the
        // limit itself is 0.
        if (perClient[c.client] == 0) perClient.erase(c.client);
        return false;
      }
      if (total < o.maxConnections) {
        ++total;
        ++perClient[c.client];
        return true;
      }
    }
    // Done after the lock is released, because Close calls Forget, which takes the same mutex.
    // Only connections the loop holds are candidates; those queued or with a worker are left
    // alone.
    const auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
      return a.second->since < b.second->since;
    });
    if (oldest == waiting.end()) return false;
    Close(oldest->first);
    std::lock_guard<std::mutex> lock(mutex);
    ++total;
    ++perClient[c.client];
    return true;
  }

  // Reads until the socket has no more to give. With TLS this matters because OpenSSL may hold
  // decrypted bytes that epoll does not report.
  void Read(int fd) {
    const auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    TConnection& c = *it->second;
    char bytes[16384];
    uint32_t want = EPOLLIN;
    for (;;) {
      ssize_t n = 0;
      if (c.ssl) {
        const int r = SSL_read(c.ssl, bytes, sizeof bytes);
        if (r <= 0) {
          const int e = SSL_get_error(c.ssl, r);
          if (e == SSL_ERROR_WANT_READ) break;
          if (e == SSL_ERROR_WANT_WRITE) {
            // TLS has to write before it can read on, so the loop waits for the socket to be
            // writable and then calls Read again.
            want = EPOLLOUT;
            break;
          }
          // Close destroys the connection, so `c` must not be used afterwards; hence the return.
          return Close(fd);
        }
        n = r;
      } else {
        n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n == 0) return Close(fd);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          return Close(fd);
        }
      }
      if (c.draining) continue;
      // The switch from idleSeconds to requestSeconds happens only on the first byte, so later
      // bytes of a slow request do not extend its time.
      if (c.idle) {  // the next request has begun: it has the request's time from now
        c.idle = false;
        c.since = TClock::now();
        c.deadline = c.since + std::chrono::seconds(o.requestSeconds);
      }
      c.buffer.append(bytes, static_cast<size_t>(n));
      // Past this size MeasureRequest finds either a whole request or a problem, so stopping here
      // cannot leave a request half read. By default the bound is 16384 + 1048576 = 1064960 bytes.
      if (c.buffer.size() > o.maxHead + o.maxBody) break;
    }
    if (c.draining) return;
    Watch(c, want);
    Measure(fd);
  }

  // Hands the connection to the workers once its request is whole.
  void Measure(int fd) {
    TConnection& c = *waiting.at(fd);
    c.extent = MeasureRequest(c.buffer, o.maxHead, o.maxBody);
    if (c.extent.problem) return Refuse(c, c.extent.problem);
    if (c.extent.expectsContinue) {
      // Answered here, before the body is sent; the request then goes on
      // without the header, so that it is not answered twice.
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      // A client whose body is already here needs no leave to send it.
      if (!c.extent.complete) {
        if (c.ssl)
          SSL_write(c.ssl, kContinue, sizeof kContinue - 1);
        else
          ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      DropExpect(c);
      // The head is now shorter, so the old headBytes would run into the body: dropping "Expect:
      // 100-continue\r\n" takes 22 bytes off it.
      c.extent = MeasureRequest(c.buffer, o.maxHead, o.maxBody);
    }
    if (!c.extent.complete) return;
    // Unregistered before the handover, so the loop does not read a socket that a worker owns.
    // `events` returns to 0 so that Watch adds the socket again when it comes back.
    epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    c.events = 0;
    std::unique_ptr<TConnection> owned = std::move(waiting.at(fd));
    waiting.erase(fd);
    {
      std::lock_guard<std::mutex> lock(mutex);
      busy.insert(fd);
      queue.push_back(std::move(owned));
    }
    ready.notify_one();
  }

  // Cuts the first Expect line out of the buffered head. The search starts after the first '\n',
  // so the request line is left alone.
  static void DropExpect(TConnection& c) {
    const std::string_view head(c.buffer.data(), c.extent.headBytes);
    for (size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();) {
      const size_t eol = head.find('\n', at + 1);
      if (eol == std::string_view::npos) return;
      const std::string_view line = head.substr(at + 1, eol - at - 1);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos && SameTextIgnoringCase(Trimmed(line.substr(0, colon)), "Expect")) {
        // Removes the line with its '\n': with `at` 10 and `eol` 32, bytes 11 to 32 go, 22 in all.
        // `head` no longer matches the buffer afterwards, so the function returns at once.
        c.buffer.erase(at + 1, eol - at);
        return;
      }
      at = eol;
    }
  }

  void TakeReturned() {
    std::vector<std::unique_ptr<TConnection>> back;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Swapped out under the lock and handled without it, because Measure locks the same mutex to
      // queue a request.
      back.swap(returned);
    }
    const auto now = TClock::now();
    for (std::unique_ptr<TConnection>& c : back) {
      const int fd = c->fd;
      // Bytes left over mean the next request has already begun, so it gets the request's time
      // rather than the idle time.
      c->idle = c->buffer.empty();
      c->since = now;
      c->deadline = now + std::chrono::seconds(c->idle ? o.idleSeconds : o.requestSeconds);
      TConnection& held = *c;
      waiting.emplace(fd, std::move(c));
      Watch(held, EPOLLIN);
      // Measured now because those bytes are already read, and the socket may not become readable
      // again to trigger Read. It comes after Watch, since Measure may hand the connection away.
      if (!held.idle) Measure(fd);  // a request sent behind the last one
    }
  }

  void Expire() {
    const auto now = TClock::now();
    // Collected first, because Close erases from `waiting` and would invalidate the iterator of a
    // loop over it.
    std::vector<int> late;
    for (const auto& [fd, c] : waiting)
      if (c->deadline <= now) late.push_back(fd);
    for (int fd : late) Close(fd);
  }

  void Loop() {
    epoll_event events[64];
    while (!stopping.load()) {
      // The 100 ms limit lets Expire run, and `stopping` be seen, even when no socket has an
      // event.
      const int n = epoll_wait(epollFd, events, 64, 100);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listenFd) {
          Accept();
        } else if (fd == wakeFd) {
          uint64_t count = 0;
          [[maybe_unused]] const ssize_t r = ::read(wakeFd, &count, sizeof count);
          TakeReturned();
        } else {
          Read(fd);
        }
      }
      Expire();
    }
    std::vector<int> all;
    for (const auto& entry : waiting) all.push_back(entry.first);
    for (int fd : all) Close(fd);
  }

  void Work() {
    for (;;) {
      std::unique_ptr<TConnection> c;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return stopping.load() || !queue.empty(); });
        // An empty queue here means the listener is stopping. Otherwise a request is taken out;
        // once stopping, it is dropped below without being run.
        if (queue.empty()) return;
        c = std::move(queue.front());
        queue.pop_front();
      }
      bool keep = false;
      if (!stopping.load()) {
        const size_t length = c->extent.headBytes + c->extent.bodyBytes;
        ++c->served;
        // The current request is already counted, so with a limit of 1000 the thousandth answer is
        // the one that ends the connection.
        const bool close = c->served >= o.maxRequestsPerConnection;
        bool closed = false;
        TConnectionStream stream(*c, length,
                                 TClock::now() + std::chrono::seconds(o.writeSeconds));
        const bool ok = handler(stream, close, closed);
        // Takes off exactly the request that was measured, however much of it the handler read, so
        // the next one starts at the front of the buffer.
        c->buffer.erase(0, length);
        keep = ok && !close && !closed && !stopping.load();
      }
      // Held until the connection is back in `returned` or closed. Leaving `busy` before the close
      // keeps Stop from shutting down a descriptor number that the system has since given to
      // another socket.
      std::lock_guard<std::mutex> lock(mutex);
      busy.erase(c->fd);
      if (keep) {
        returned.push_back(std::move(c));
      } else {
        // Counted out by hand, since Forget would lock the mutex already held here.
        --total;
        const auto it = perClient.find(c->client);
        if (it != perClient.end() && --it->second == 0) perClient.erase(it);
        c.reset();
      }
      if (keep) Wake();
    }
  }
};

TListener::TListener() : impl_(std::make_unique<TImpl>()) {}

TListener::~TListener() { Stop(); }

// Call it once per listener: assigning to `loop` while it is a running thread would terminate the
// process. Descriptors opened before a failure are closed by ~TImpl.
bool TListener::Start(const TListenerOptions& options, THandler handler, std::string& error) {
  TImpl& m = *impl_;
  m.o = options;
  m.handler = std::move(handler);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = options.host + ":" + std::to_string(options.port);
  if (const int rc = getaddrinfo(options.host.c_str(), std::to_string(options.port).c_str(),
                                 &hints, &found);
      rc != 0) {
    error = options.host + ": " + gai_strerror(rc);
    return false;
  }
  std::string why = "no address";
  // Tries the addresses in turn and keeps the first that can be listened on; `why` holds the
  // reason of the last one that failed.
  for (addrinfo* a = found; a && m.listenFd < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    // SO_REUSEADDR only: a port in TIME_WAIT is taken again, a port another
    // server listens on is not (no SO_REUSEPORT).
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      // errno is read before the close, which could overwrite it.
      why = errno == EADDRINUSE ? "the port is in use" : std::strerror(errno);
      ::close(fd);
      continue;
    }
    m.listenFd = fd;
  }
  freeaddrinfo(found);
  if (m.listenFd < 0) {
    error = where + ": cannot listen: " + why;
    return false;
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  // Asks the system for the bound address, since with port 0 it is the system that picks the
  // number Port reports.
  getsockname(m.listenFd, reinterpret_cast<sockaddr*>(&bound), &size);
  m.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  m.epollFd = epoll_create1(EPOLL_CLOEXEC);
  m.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m.epollFd < 0 || m.wakeFd < 0) {
    error = std::string("epoll: ") + std::strerror(errno);
    return false;
  }
  for (int fd : {m.listenFd, m.wakeFd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(m.epollFd, EPOLL_CTL_ADD, fd, &ev);
  }
  m.loop = std::thread([&m] { m.Loop(); });
  // At least one worker is started even if the option is zero or negative; without any, queued
  // requests would never be run.
  for (int i = 0; i < std::max(1, options.workers); ++i) m.workers.emplace_back([&m] { m.Work(); });
  return true;
}

int TListener::Port() const { return impl_->port; }

size_t TListener::Connections() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->total;
}

void TListener::Stop() {
  TImpl& m = *impl_;
  // Only the first call does the work, so the destructor can follow an explicit Stop.
  if (m.stopping.exchange(true)) return;
  // The loop goes first: it closes what it holds, and once it is joined nothing more enters the
  // queue.
  if (m.loop.joinable()) {
    m.Wake();
    m.loop.join();
  }
  {
    // Answers still being written end now; requests not yet begun are dropped.
    std::lock_guard<std::mutex> lock(m.mutex);
    // Makes a write blocked on a slow client fail now, so that joining the workers does not wait
    // out the write deadline.
    for (int fd : m.busy) ::shutdown(fd, SHUT_RDWR);
  }
  // `stopping` is set without the mutex, but taking the mutex above means a worker has either seen
  // the flag or is already waiting, so this wake-up cannot be missed.
  m.ready.notify_all();
  for (std::thread& t : m.workers)
    if (t.joinable()) t.join();
  m.queue.clear();
  // Connections handed back after the loop ended have no one left to take them; clearing the list
  // closes them.
  m.returned.clear();
}
