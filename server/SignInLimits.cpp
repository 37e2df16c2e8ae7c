/*
 * Bounds the tries of each key with a sliding window of start times and a lock time, all behind
 * one mutex. Begin records a try before its outcome is known; the caller then reports that outcome
 * through Failed, which may set the lock, Succeeded, which forgets the key, or GiveBack, which
 * takes one try off.
 */
#include "SignInLimits.h"

#include <algorithm>

bool TTryLimit::Stale(TTries& t, int64_t now) const {
  while (!t.times.empty() && now - t.times.front() >= window_) t.times.pop_front();
  return t.times.empty() && t.lockedUntil <= now;
}

// Every key tried is held here, so the keys with nothing left to count are
// dropped each time their number has doubled since the last sweep.
void TTryLimit::Sweep(int64_t now) {
  if (keys_.size() < std::max(2 * swept_, sweepAt_)) return;
  for (auto it = keys_.begin(); it != keys_.end();)
    it = Stale(it->second, now) ? keys_.erase(it) : std::next(it);
  swept_ = keys_.size();
}

bool TTryLimit::Begin(const std::string& key, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  TTries& t = keys_[key];
  // Called for its trimming, not its result: the count below must hold only tries inside the
  // window.
  Stale(t, now);
  if (t.lockedUntil > now || static_cast<int>(t.times.size()) >= most_) return false;
  t.times.push_back(now);
  Sweep(now);
  return true;
}

bool TTryLimit::Failed(const std::string& key, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = keys_.find(key);
  if (it == keys_.end()) return false;
  TTries& t = it->second;
  Stale(t, now);
  // With a bound of 5, failures that find 1 to 4 tries return false and one that finds 5 sets the
  // lock. If five tries run at once, the first to fail locks the key and clears the times, and the
  // others then leave the lock's end as it is.
  if (static_cast<int>(t.times.size()) < most_ || t.lockedUntil > now) return false;
  t.lockedUntil = now + lock_;
  t.times.clear();
  return true;
}

void TTryLimit::Succeeded(const std::string& key, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = keys_.find(key);
  // A lock another try set meanwhile stands.
  if (it != keys_.end() && it->second.lockedUntil <= now) keys_.erase(it);
}

void TTryLimit::GiveBack(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = keys_.find(key);
  if (it != keys_.end() && !it->second.times.empty()) it->second.times.pop_back();
}

bool TTryLimit::Locked(const std::string& key, int64_t now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = keys_.find(key);
  return it != keys_.end() && it->second.lockedUntil > now;
}

size_t TTryLimit::KeysHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keys_.size();
}

size_t TTryLimit::KeysLocked(int64_t now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(keys_.begin(), keys_.end(),
                                           [now](const auto& k) { return k.second.lockedUntil > now; }));
}
