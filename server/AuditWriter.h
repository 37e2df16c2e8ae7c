// The writer of the service's audit trail. Plain C++.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Archive.h"

// The audit trail's writer. A request queues its entry and waits; the writer
// takes every entry queued, appends them in one transaction, and wakes the
// requests it held once they are committed: many requests share one synced
// commit.
class TAuditWriter {
 public:
  bool Start(std::unique_ptr<TArchive> archive) {
    archive_ = std::move(archive);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~TAuditWriter() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // True once the entry is committed.
  bool Write(TAuditEntry entry) {
    auto ticket = std::make_shared<TTicket>();
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return false;
    queue_.push_back({std::move(entry), ticket});
    wake_.notify_all();
    done_.wait(lock, [&] { return ticket->done; });
    return ticket->ok;
  }

 private:
  struct TTicket {
    bool done = false, ok = false;
  };
  struct TQueued {
    TAuditEntry entry;
    std::shared_ptr<TTicket> ticket;
  };
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to write
      std::vector<TQueued> batch;
      batch.swap(queue_);
      lock.unlock();
      std::vector<TAuditEntry> entries;
      entries.reserve(batch.size());
      for (const TQueued& q : batch) entries.push_back(q.entry);
      const bool ok = archive_->AppendAudit(entries);
      if (!ok) std::fprintf(stderr, "quorlin-server: audit: %s\n", archive_->Error().c_str());
      lock.lock();
      for (TQueued& q : batch) {
        q.ticket->done = true;
        q.ticket->ok = ok;
      }
      done_.notify_all();
    }
  }
  std::unique_ptr<TArchive> archive_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<TQueued> queue_;
  bool stopping_ = false;
};
