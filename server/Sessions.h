// The service's sessions, held in memory: each ends when idle too long, when
// its absolute lifetime is over, or with its account (removed, given another
// role, or another password: the session keeps the hash it signed in with).
// Plain C++.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

enum class TRole { None, Clerk, Admin };

TRole RoleOf(const std::string& role);
const char* RoleName(TRole role);

struct TSession {
  std::string user;
  TRole role = TRole::None;
  std::string csrf;
  std::string hash;  // the account's password hash at sign-in
  int64_t createdAt = 0, lastSeen = 0;
};

class TSessions {
 public:
  TSessions(int64_t idleSeconds, int64_t lifetimeSeconds)
      : idle_(idleSeconds), lifetime_(lifetimeSeconds) {}

  // Opens a session for `s` (its user, role and hash); its token, or empty
  // when no randomness can be had. `s.csrf` is made here.
  std::string Open(TSession& s, int64_t now);
  // The session of `token`, brought up to now; none when there is none, or
  // it has been idle too long or lived its lifetime.
  std::optional<TSession> Touch(const std::string& token, int64_t now);
  void End(const std::string& token);
  // Ends every session of `user`.
  void EndAccount(const std::string& user);
  // After a password change: the account's other sessions end, this one
  // keeps on with the new hash and a new CSRF token, which is returned
  // (empty when no randomness can be had; the session is then ended).
  std::string Renew(const std::string& token, const std::string& hash);
  size_t Count(int64_t now);

 private:
  bool Over(const TSession& s, int64_t now) const {
    return now - s.lastSeen >= idle_ || now - s.createdAt >= lifetime_;
  }
  void Sweep(int64_t now);

  const int64_t idle_, lifetime_;
  std::mutex mutex_;
  std::map<std::string, TSession> sessions_;
  size_t swept_ = 0;
};
