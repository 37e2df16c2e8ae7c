// How many sign-in tries a name, and a client address, may have. A try is
// counted when it begins, before its password is checked, so tries sent at
// once are held to the same bound as tries sent one by one. Plain C++.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

// Tries per key (a name, or an address) within a window; the try that
// reaches the bound and fails locks the key for a while. A lock is never
// lengthened by the tries refused during it.
class TTryLimit {
 public:
  TTryLimit(int most, int64_t window, int64_t lock, size_t sweepAt)
      : most_(most), window_(window), lock_(lock), sweepAt_(sweepAt) {}

  // Counts a try of `key` at `now`; false when the key is locked or has had
  // its tries in the window (the try is then not counted).
  bool Begin(const std::string& key, int64_t now);
  // The try begun failed: at the bound the key is locked until now + lock.
  // Returns true when this failure locked it.
  bool Failed(const std::string& key, int64_t now);
  // The try begun succeeded: the key's count starts again.
  void Succeeded(const std::string& key, int64_t now);
  // One try begun is given back (it was not a guess: e.g. a sign-in of a
  // name other than the address's own count).
  void GiveBack(const std::string& key);

  bool Locked(const std::string& key, int64_t now) const;
  size_t KeysHeld() const;
  size_t KeysLocked(int64_t now) const;

 private:
  struct TTries {
    std::deque<int64_t> times;
    int64_t lockedUntil = 0;
  };
  // Drops the tries older than the window; true when nothing is left to hold.
  bool Stale(TTries& t, int64_t now) const;
  void Sweep(int64_t now);

  const int most_;
  const int64_t window_, lock_;
  const size_t sweepAt_;
  mutable std::mutex mutex_;
  std::map<std::string, TTries> keys_;
  size_t swept_ = 0;  // keys held after the last sweep
};
