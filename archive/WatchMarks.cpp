/*
 * Runs each note of a loaded file through the matcher and collects the rows that hit, reusing one
 * view and one id list throughout.
 */
#include "WatchMarks.h"

#include "CellText.h"

std::vector<uint32_t> WatchedRows(const TWatchMatcher& matcher, size_t count,
                                  const std::function<void(size_t, TNoteView&)>& noteAt,
                                  const std::atomic<bool>* stop) {
  std::vector<uint32_t> rows;
  if (matcher.Empty()) return rows;
  TNoteView note;
  std::vector<int64_t> ids;
  for (size_t i = 0; i < count; ++i) {
    if (stop && i % 1024 == 0 && stop->load(std::memory_order_relaxed)) break;
    noteAt(i, note);
    // Match only appends, so ids left from an earlier note would mark this row too.
    ids.clear();
    matcher.Match(NoteUpperSerialKey(note), NoteCellText(note, 1), note.value, ids);
    if (!ids.empty()) rows.push_back(static_cast<uint32_t>(i));
  }
  return rows;
}
