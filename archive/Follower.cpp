#include "Follower.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

// What a file looked like when it was last taken: a file that looks the
// same again (its attributes touched, the follower's folders read again
// after a lost event) is not taken twice.
struct TFileState {
  int64_t size = 0, mtimeNs = 0;
  bool operator==(const TFileState&) const = default;
};

TFileState StateOf(const struct stat& st) {
  return {static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

int64_t RealNowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return (ec ? fs::path(path) : p).lexically_normal().string();
}

constexpr uint32_t kFolderEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO |
                                   IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

class TFollower {
 public:
  TFollower(TArchive& archive, const TFollowOptions& options)
      : archive_(archive), options_(options), import_(options.import) {
    // The follower judges stillness itself, by its own clock and the
    // file's time together.
    import_.takeFresh = true;
    still_ = std::chrono::seconds(std::max(0, options.stillSeconds));
    incomplete_ = std::chrono::seconds(std::max(0, options.incompleteSeconds));
    if (!options.quarantine.empty()) quarantine_ = Absolute(options.quarantine);
  }
  ~TFollower() {
    if (fd_ >= 0) ::close(fd_);
  }

  TFollowEnd Run() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return CannotWatch(std::string("inotify: ") + std::strerror(errno));
    if (!quarantine_.empty()) {
      std::error_code ec;
      fs::create_directories(quarantine_, ec);
      if (!fs::is_directory(quarantine_, ec))
        return CannotWatch(options_.quarantine + ": the quarantine folder cannot be made");
    }
    for (const std::string& path : options_.paths) {
      std::error_code ec;
      if (fs::is_directory(path, ec)) {
        if (!WatchTree(path)) return TFollowEnd::CannotWatch;
        continue;
      }
      // A single file: its folder is watched for it alone, so that a file
      // put in place by a rename is seen too.
      fs::path parent = fs::path(path).parent_path();
      if (parent.empty()) parent = ".";
      if (!Watch(parent.string(), false, fs::path(path).filename().string()))
        return TFollowEnd::CannotWatch;
      pending_.emplace(path, TClock::now());
    }

    for (;;) {
      if (Stopped()) return TFollowEnd::Stopped;
      const TClock::time_point now = TClock::now();
      std::vector<std::string> due;
      for (const auto& [path, when] : pending_)
        if (when <= now) due.push_back(path);  // in name order, as `import` takes them
      for (const std::string& path : due) {
        pending_.erase(path);
        if (!Take(path)) return TFollowEnd::StoreFailed;
        if (Stopped()) return TFollowEnd::Stopped;
      }
      int timeout = -1;
      if (!pending_.empty()) {
        TClock::time_point next = TClock::time_point::max();
        for (const auto& entry : pending_) next = std::min(next, entry.second);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - TClock::now());
        timeout = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 60'000));
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {options_.wakeFd, POLLIN, 0}};
      const int n = ::poll(fds, options_.wakeFd >= 0 ? 2 : 1, timeout);
      if (n < 0 && errno != EINTR) return CannotWatch(std::string("poll: ") + std::strerror(errno));
      if (n > 0 && (fds[0].revents & POLLIN)) ReadEvents();
    }
  }

 private:
  struct TWatched {
    std::string dir;
    bool tree = false;           // its subfolders are watched too
    std::set<std::string> only;  // for single files: their names; empty: every file
  };

  bool Stopped() const {
    return import_.cancel && import_.cancel->load(std::memory_order_relaxed);
  }
  TFollowEnd CannotWatch(const std::string& why) {
    Problem(why);
    return TFollowEnd::CannotWatch;
  }
  void Problem(const std::string& why) {
    if (options_.problem) options_.problem(why);
  }
  bool InQuarantine(const std::string& path) const {
    if (quarantine_.empty()) return false;
    const std::string p = Absolute(path);
    return p == quarantine_ || (p.size() > quarantine_.size() && p.compare(0, quarantine_.size(), quarantine_) == 0 &&
                                p[quarantine_.size()] == '/');
  }

  bool Watch(const std::string& dir, bool tree, const std::string& onlyName) {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), kFolderEvents);
    if (wd < 0) {
      Problem(dir + ": cannot be watched: " + std::strerror(errno));
      return false;
    }
    auto [it, added] = watches_.try_emplace(wd);
    TWatched& w = it->second;
    if (added) {
      w.dir = dir;
      w.tree = tree;
      if (!onlyName.empty()) w.only.insert(onlyName);
    } else {
      // The same folder named twice (as a folder and as a file's folder).
      w.tree = w.tree || tree;
      if (onlyName.empty() || w.only.empty())
        w.only.clear();
      else
        w.only.insert(onlyName);
    }
    return true;
  }

  // Watches a folder and the folders under it, and puts the files in them
  // on the list; a file already there keeps its place. False when `dir`
  // itself cannot be watched.
  bool WatchTree(const std::string& dir) {
    if (InQuarantine(dir)) return true;
    if (!Watch(dir, true, {})) return false;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) Problem(dir + ": cannot be searched: " + ec.message());
    const TClock::time_point now = TClock::now();
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      const std::string path = it->path().string();
      if (it->is_directory(ec2) && !it->is_symlink(ec2)) {
        WatchTree(path);
      } else if (it->is_regular_file(ec2) && !InQuarantine(path)) {
        pending_.emplace(path, now);
      }
    }
    return true;
  }

  void ReadEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;  // EAGAIN: all read
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        Event(*e);
      }
    }
  }

  void Event(const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      // Events were lost: every folder is read again; what looks as it
      // did when it was taken is left alone.
      std::vector<std::string> trees;
      for (const auto& entry : watches_)
        if (entry.second.tree) trees.push_back(entry.second.dir);
      for (const std::string& dir : trees) WatchTree(dir);
      for (const auto& entry : watches_)
        for (const std::string& name : entry.second.only)
          pending_.emplace((fs::path(entry.second.dir) / name).string(), TClock::now());
      return;
    }
    const auto it = watches_.find(e.wd);
    if (it == watches_.end()) return;
    if (e.mask & IN_IGNORED) {  // the folder is gone
      watches_.erase(it);
      return;
    }
    if (e.len == 0) return;
    const TWatched& w = it->second;
    const std::string name = e.name;
    if (!w.only.empty() && !w.only.count(name)) return;
    const std::string path = (fs::path(w.dir) / name).string();
    if (e.mask & IN_ISDIR) {
      if (!w.tree) return;
      if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
        WatchTree(path);
      } else if (e.mask & IN_MOVED_FROM) {
        // Moved out of sight, or elsewhere in the tree (then seen again
        // under its new name): its watches would give the old names.
        const std::string prefix = path + "/";
        for (auto w2 = watches_.begin(); w2 != watches_.end();) {
          if (w2->second.dir == path || w2->second.dir.compare(0, prefix.size(), prefix) == 0) {
            ::inotify_rm_watch(fd_, w2->first);
            w2 = watches_.erase(w2);
          } else {
            ++w2;
          }
        }
      }
      return;
    }
    if (InQuarantine(path)) return;
    if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
      pending_.erase(path);
      taken_.erase(path);
      return;
    }
    // Written, made or moved here: taken once it has been still long enough.
    pending_[path] = TClock::now() + still_;
  }

  // Imports one file whose time has come. False when the archive failed.
  bool Take(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      taken_.erase(path);
      return true;  // gone again, or never a file
    }
    const TFileState state = StateOf(st);
    if (const auto it = taken_.find(path); it != taken_.end() && it->second == state) return true;
    // Changed within the still time by the file's own clock (a file there
    // at the start, or one whose events came late): its time is not yet.
    const int64_t stillNs = std::chrono::duration_cast<std::chrono::nanoseconds>(still_).count();
    const int64_t age = RealNowNs() - state.mtimeNs;
    if (age > -stillNs && age < stillNs) {
      pending_[path] = TClock::now() + std::chrono::nanoseconds(stillNs - std::max<int64_t>(age, 0));
      return true;
    }
    const TImportResult result = ImportFile(archive_, path, import_);
    if (result.status == TImportStatus::Failed && result.incomplete) {
      // Ending inside a record, it is left until it has been still long
      // enough to be no file a sorter is still writing.
      const int64_t waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(incomplete_).count();
      if (age < waitNs) {
        pending_[path] = TClock::now() + std::chrono::nanoseconds(waitNs - std::max<int64_t>(age, 0));
        return true;
      }
    }
    std::string movedTo;
    if (result.status == TImportStatus::Cancelled) {
      Done(path, result, movedTo);
      return true;  // the caller sees the flag
    }
    if (result.status == TImportStatus::Failed && result.storeFailed) {
      Done(path, result, movedTo);
      Problem(result.detail + ": stopped; the file is left where it is for the next start");
      return false;
    }
    if (result.status == TImportStatus::Failed && !quarantine_.empty()) {
      std::string error;
      if (MoveToQuarantine(path, quarantine_, result.detail, movedTo, error)) {
        if (!error.empty()) Problem(error);
        taken_.erase(path);
        Done(path, result, movedTo);
        return true;
      }
      Problem(error);
    }
    taken_[path] = state;
    Done(path, result, movedTo);
    return true;
  }

  void Done(const std::string& path, const TImportResult& result, const std::string& movedTo) {
    if (options_.done) options_.done(path, result, movedTo);
  }

  TArchive& archive_;
  const TFollowOptions& options_;
  TImportOptions import_;
  std::chrono::nanoseconds still_{}, incomplete_{};
  std::string quarantine_;  // absolute; empty for none
  int fd_ = -1;
  std::map<int, TWatched> watches_;
  std::map<std::string, TClock::time_point> pending_;  // by path: when it may be taken
  std::map<std::string, TFileState> taken_;            // by path: as it was when taken
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies `from` to a new file `to` (which must not exist yet). errno says
// why it could not.
bool CopyNew(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    const int saved = errno;
    ::close(in);
    errno = saved;
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  const int saved = errno;
  ok = ::close(out) == 0 && ok;
  ::close(in);
  if (!ok) {
    ::unlink(to.c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace

TFollowEnd Follow(TArchive& archive, const TFollowOptions& options) {
  return TFollower(archive, options).Run();
}

bool MoveToQuarantine(const std::string& path, const std::string& quarantine,
                      const std::string& reason, std::string& movedTo, std::string& error) {
  const fs::path source(path);
  const std::string stem = source.stem().string(), ext = source.extension().string();
  for (int n = 1; n < 100000; ++n) {
    const std::string name =
        n == 1 ? source.filename().string() : stem + "-" + std::to_string(n) + ext;
    const std::string target = (fs::path(quarantine) / name).string();
    const std::string why = target + ".why";
    // The reason's file is claimed first: two followers sharing one
    // quarantine folder never take the same name.
    const int whyFd = ::open(why.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (whyFd < 0) {
      if (errno == EEXIST) continue;
      error = why + ": cannot be written: " + std::strerror(errno);
      return false;
    }
    const auto giveUp = [&](int err) {
      ::close(whyFd);
      ::unlink(why.c_str());
      errno = err;
    };
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      if (err == EEXIST) {
        giveUp(err);
        continue;
      }
      // Another file system (or one that cannot refuse to replace): copied
      // to a name no other file has, then removed here.
      if (err != EXDEV && err != EINVAL) {
        giveUp(err);
        error = path + ": cannot be moved to " + quarantine + ": " + std::strerror(err);
        return false;
      }
      if (!CopyNew(path, target)) {
        const int copyErr = errno;
        giveUp(copyErr);
        if (copyErr == EEXIST) continue;
        error = path + ": cannot be copied to " + quarantine + ": " + std::strerror(copyErr);
        return false;
      }
      ::unlink(path.c_str());
    }
    const std::string text = reason + "\n";
    const bool written = WriteAll(whyFd, text.data(), text.size());
    const int err = errno;
    if (::close(whyFd) != 0 || !written) {
      error = why + ": cannot be written: " + std::strerror(written ? errno : err);
      movedTo = target;
      return true;  // the file is moved all the same
    }
    movedTo = target;
    return true;
  }
  error = path + ": no free name in " + quarantine;
  return false;
}
