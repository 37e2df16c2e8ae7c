// The archive connections of the service's workers. Plain C++.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Archive.h"

// The archive connections of the request threads: one each, opened when a
// thread first needs one and kept for the next request.
class TArchivePool {
 public:
  explicit TArchivePool(std::string db) : db_(std::move(db)) {}
  std::unique_ptr<TArchive> Take(std::string& error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<TArchive> archive = std::move(idle_.back());
        idle_.pop_back();
        return archive;
      }
    }
    std::unique_ptr<TArchive> archive = OpenArchive(db_, TOpenMode::Existing, error);
    if (archive && !archive->PrepareForService()) {
      error = archive->Error();
      return nullptr;
    }
    return archive;
  }
  void Give(std::unique_ptr<TArchive> archive) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(archive));
  }

 private:
  std::string db_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<TArchive>> idle_;
};
