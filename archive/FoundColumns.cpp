/*
 * Turns column numbers into captions and cell texts for notes found in files. A caller takes an
 * ordered list of numbers, then asks for the caption and text of each. Numbers from 0 up are the
 * grid's own; the negative ones exist only here.
 */
#include "FoundColumns.h"

#include "CellText.h"

std::vector<int> FoundNoteColumns(bool tolerant) {
  std::vector<int> columns = {kFoundFileColumn, 0, 4, 2, 1, 3, 6, 7, 8};
  if (tolerant) columns.push_back(kFoundMatchColumn);
  return columns;
}

std::string FoundNoteCaption(int column) {
  switch (column) {
    case kFoundFileColumn: return "文件";
    case kFoundMatchColumn: return kMatchCaption;
  }
  // Grid numbers take the grid's caption, so renumbering there must be matched in FoundNoteText.
  return HeaderCaption(kModeStandard, column);
}

std::string FoundNoteText(const TFoundNote& n, int column) {
  switch (column) {
    case kFoundFileColumn: return n.path;
    case kFoundMatchColumn: return MatchText(n.match);
    case 0: return std::to_string(n.row);
    case 1: return n.currency;
    case 2: return std::to_string(n.value);
    case 3: return n.edition;
    case 4: return n.serial;
    case kImageColumn: return n.serial;  // what the picture shows
    case 6: return n.timeText;
    case 7: return n.resultText;
    case 8: return n.machine;
  }
  // An unlisted number gives an empty text, not an error.
  return {};
}

TFoundNote FoundNoteOfView(const std::string& path, const TNoteView& note) {
  TFoundNote found;
  found.path = path;
  // The view counts from 0, rows from 1: index 0 is row 1.
  found.row = note.index + 1;
  found.serial = NoteCellText(note, 4);
  found.value = note.value;
  found.currency = NoteCellText(note, 1);
  found.edition = NoteCellText(note, 3);
  found.timeText = NoteCellText(note, 6);
  found.resultText = NoteCellText(note, 7);
  found.machine = NoteCellText(note, 8);
  found.variant = static_cast<int>(note.variant);
  return found;
}

std::vector<int> DupNoteColumns() { return {kFoundFileColumn, 0, 4, 2, 1, 6, 8}; }
