/*
 * Keeps the live sessions in one map keyed by token, behind a mutex that each public method takes
 * before it reads or changes the map. Open makes both tokens and stores the session, Touch looks
 * it up and moves its idle deadline on, and End, EndAccount and Renew take sessions out. An
 * expired session leaves when it is touched or when Sweep runs inside Open, which already holds
 * the lock.
 */
#include "Sessions.h"

#include <algorithm>

#include "Credentials.h"

TRole RoleOf(const std::string& role) {
  return role == "admin" ? TRole::Admin : role == "clerk" ? TRole::Clerk : TRole::None;
}

const char* RoleName(TRole role) {
  return role == TRole::Admin ? "admin" : role == TRole::Clerk ? "clerk" : "";
}

// Sessions nobody uses again stay until a sweep, run each time their number
// has doubled since the last one.
void TSessions::Sweep(int64_t now) {
  // Until a sweep leaves more than 32 sessions the floor of 64 applies. After one that leaves 100,
  // the next waits for 200.
  if (sessions_.size() < std::max<size_t>(2 * swept_, 64)) return;
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = Over(it->second, now) ? sessions_.erase(it) : std::next(it);
  swept_ = sessions_.size();
}

std::string TSessions::Open(TSession& s, int64_t now) {
  s.csrf = RandomToken();
  const std::string token = RandomToken();
  if (s.csrf.empty() || token.empty()) return {};
  s.createdAt = s.lastSeen = now;
  std::lock_guard<std::mutex> lock(mutex_);
  Sweep(now);
  sessions_[token] = s;
  return token;
}

std::optional<TSession> TSessions::Touch(const std::string& token, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  if (Over(it->second, now)) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.lastSeen = now;
  return it->second;
}

void TSessions::End(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(token);
}

void TSessions::EndAccount(const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = it->second.user == user ? sessions_.erase(it) : std::next(it);
}

std::string TSessions::Renew(const std::string& token, const std::string& hash) {
  const std::string csrf = RandomToken();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto self = sessions_.find(token);
  if (self == sessions_.end()) return {};
  const std::string user = self->second.user;
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = it->second.user == user && it->first != token ? sessions_.erase(it) : std::next(it);
  // Checked only after the account's other sessions are gone, so a lack of randomness cannot keep
  // them alive past the password change.
  if (csrf.empty()) {
    sessions_.erase(token);
    return {};
  }
  TSession& s = sessions_.at(token);
  s.hash = hash;
  s.csrf = csrf;
  return csrf;
}

// Expired sessions that no sweep has reached yet are still in the map, so they are left out here.
size_t TSessions::Count(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                           [&](const auto& s) { return !Over(s.second, now); }));
}
