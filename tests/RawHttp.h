// HTTP as an attacker sends it: plain sockets bound to a loopback address of
// their own (127.0.0.2, 127.0.0.3, ...), so that the service sees them as
// other clients than the clerks on 127.0.0.1. Header only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace quorlin_test {

// A connection from `from` (an address of 127.0.0.0/8) to the port on
// 127.0.0.1; -1 when it cannot be made.
inline int ConnectFrom(const std::string& from, int port, bool nonblocking = false) {
  const int fd = socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
       !(nonblocking && errno == EINPROGRESS))) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What the server sends until it closes the connection or `seconds` pass.
inline std::string ReadUntilClosed(int fd, int seconds) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Whether the server has closed the connection (an end or a reset is
// waiting), looking for `milliseconds` at most.
inline bool ClosedByServer(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, milliseconds) <= 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// One request from `from` with the connection closed after it; the answer's
// status (-1 when none came within `seconds`) and its whole text.
inline int RawRequest(const std::string& from, int port, const std::string& request,
                      std::string* answer = nullptr, int seconds = 30) {
  const int fd = ConnectFrom(from, port);
  if (fd < 0) return -1;
  int status = -1;
  if (SendAll(fd, request)) {
    const std::string got = ReadUntilClosed(fd, seconds);
    if (answer) *answer = got;
    if (got.rfind("HTTP/1.1 ", 0) == 0 && got.size() >= 12) status = std::stoi(got.substr(9, 3));
  }
  close(fd);
  return status;
}

// A POST of `body` as `type`, with `headers` (each ending in \r\n).
inline std::string PostText(const std::string& path, const std::string& type, const std::string& body,
                            const std::string& headers = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " +
         type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" +
         body;
}

}  // namespace quorlin_test
