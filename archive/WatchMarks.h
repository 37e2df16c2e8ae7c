// The notes of a loaded file that are on the watch list, found the way an
// import finds them: the same key (NoteUpperSerialKey, the currency as the
// grid shows it, the value) through the same matcher. Plain C++.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "NoteView.h"
#include "WatchList.h"

// The rows (0-based, ascending) of the `count` notes `noteAt(i, view)`
// fills that match an entry of `matcher`. Once `stop` turns true it gives up
// at the next thousand notes, and what it returns is not to be used.
std::vector<uint32_t> WatchedRows(const TWatchMatcher& matcher, size_t count,
                                  const std::function<void(size_t, TNoteView&)>& noteAt,
                                  const std::atomic<bool>* stop = nullptr);
