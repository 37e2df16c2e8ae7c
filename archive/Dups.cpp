#include "Dups.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <tuple>

#include "CurrencyKey.h"
#include "Duplicates.h"

namespace {

// Time, then path (bytes), row, and the file's id, for a path imported
// twice with different contents.
bool Earlier(const TDupCandidate& a, const TDupCandidate& b) {
  return std::tie(a.time, a.note.path, a.note.row, a.fileId) <
         std::tie(b.time, b.note.path, b.note.row, b.fileId);
}

}  // namespace

void TDupChains::AddSerial(std::string_view serialKey, std::vector<TDupCandidate>& notes) {
  if (notes.size() < 2 || !DuplicateSerial(serialKey)) return;
  std::erase_if(notes, [](const TDupCandidate& n) { return n.time < 0; });
  std::sort(notes.begin(), notes.end(), [](const TDupCandidate& a, const TDupCandidate& b) {
    if (!SameCurrency(a.note.currency, b.note.currency))
      return CurrencyBefore(a.note.currency, b.note.currency);
    if (a.note.value != b.note.value) return a.note.value < b.note.value;
    return Earlier(a, b);
  });
  // Chains within each currency (CNY and cny are one) and denomination: a
  // note further than `within_` from the one before it starts a new one.
  for (size_t i = 0; i < notes.size();) {
    size_t end = i + 1;
    while (end < notes.size() && SameCurrency(notes[end].note.currency, notes[i].note.currency) &&
           notes[end].note.value == notes[i].note.value &&
           notes[end].time - notes[end - 1].time <= within_)
      ++end;
    if (end - i > 1)
      groups_.emplace_back(
          std::make_move_iterator(notes.begin() + static_cast<std::ptrdiff_t>(i)),
          std::make_move_iterator(notes.begin() + static_cast<std::ptrdiff_t>(end)));
    i = end;
  }
}

bool TDupChains::Deliver(const std::function<bool(const TDupNote&)>& row) {
  std::sort(groups_.begin(), groups_.end(),
            [](const std::vector<TDupCandidate>& a, const std::vector<TDupCandidate>& b) {
              return Earlier(a.front(), b.front());
            });
  TDupNote out;
  for (std::vector<TDupCandidate>& group : groups_) {
    ++out.group;
    for (TDupCandidate& n : group) {
      out.time = n.time;
      out.note = std::move(n.note);
      if (!row(out)) return false;
    }
  }
  groups_.clear();
  return true;
}
