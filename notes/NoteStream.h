// Reading a file's notes front to back through a small window, so that a
// file of any size costs a few megabytes of memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileIO.h"
#include "Loaders.h"
#include "NoteView.h"

class TNoteStream {
 public:
  // Opens `path` as `variant` with the loader's checks (size rule, header
  // count to `notice`) and returns the loader's status: kLoadOk to read on.
  // `detail`, when given, says what a failed open ran into.
  int Open(const std::string& path, TVariant variant, TLoadNotice& notice,
           TLoadDetail* detail = nullptr);

  TVariant Variant() const { return variant_; }
  uint64_t Count() const { return count_; }
  // The file's header bytes (empty for a headerless layout).
  const std::vector<unsigned char>& Header() const { return header_; }

  // The next note; false at the end, or when the file could not be read on
  // (then Failed() says so). The view's picture points into the window and
  // holds until the next call.
  bool Next(TNoteView& note);
  bool Failed() const { return failed_; }

 private:
  TFileReader file_;
  TVariant variant_ = TVariant::Standard;
  uint32_t recordSize_ = 0;
  uint64_t count_ = 0, next_ = 0;
  std::vector<unsigned char> header_;
  std::unique_ptr<unsigned char[]> window_;
  size_t windowRecords_ = 0, inWindow_ = 0, atWindow_ = 0;
  bool failed_ = false;
};
