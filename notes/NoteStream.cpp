/*
 * Serves a file's notes one at a time from a buffer of whole records, refilled when it is used up.
 * Open must succeed first, since it sets the layout, count and buffer that Next works from. A
 * failed read ends the stream until it is opened again.
 */
#include "NoteStream.h"

#include <algorithm>
#include <new>

namespace {
constexpr size_t kWindowBytes = size_t{4} << 20;
}

int TNoteStream::Open(const std::string& path, TVariant variant, TLoadNotice& notice,
                      TLoadDetail* detail) {
  const TVariantLayout& layout = LayoutOf(variant);
  TLoadDetail ignored;
  TSizePlan plan;
  if (const int status =
          OpenForLoad(layout, path, file_, header_, plan, notice, detail ? *detail : ignored))
    return status;
  variant_ = variant;
  recordSize_ = layout.recordSize;
  count_ = plan.records;
  next_ = inWindow_ = atWindow_ = 0;
  failed_ = false;
  // As many whole records as fit in 4 MiB, but at least one when a single record is larger, and no
  // more than the file has.
  windowRecords_ = static_cast<size_t>(
      std::min<uint64_t>(std::max<size_t>(1, kWindowBytes / recordSize_), count_));
  window_.reset(windowRecords_ ? new (std::nothrow) unsigned char[windowRecords_ * recordSize_]
                               : nullptr);
  if (windowRecords_ && !window_) {
    if (detail) detail->problem = TLoadProblem::NoMemory;
    return kLoadTooLarge;
  }
  return kLoadOk;
}

bool TNoteStream::Next(TNoteView& note) {
  if (failed_ || next_ >= count_) return false;
  if (atWindow_ == inWindow_) {
    // The last refill may be short: 2500 notes through a window of 1000 are read as 1000, 1000 and
    // 500.
    inWindow_ = static_cast<size_t>(std::min<uint64_t>(windowRecords_, count_ - next_));
    atWindow_ = 0;
    if (!file_.Read(window_.get(), uint64_t{inWindow_} * recordSize_)) {
      failed_ = true;
      return false;
    }
  }
  DecodeNote(variant_, window_.get() + atWindow_ * recordSize_,
             header_.empty() ? nullptr : header_.data(), next_, note);
  ++atWindow_;
  ++next_;
  return true;
}
