/*
 * Builds the list one note at a time, each as a single write. The constructor prepares head_, Note
 * puts it before the first note, and End writes it alone if none came, so End must follow the last
 * Note.
 */
#include "DupsOutput.h"

#include <nlohmann/json.hpp>

#include "CliSupport.h"
#include "FoundColumns.h"
#include "NoteExport.h"

TDupsOutput::TDupsOutput(bool json) : json_(json), columns_(DupNoteColumns()) {
  // The head goes out with the first note, or at the end: a command that
  // fails before then prints nothing that could pass for an answer.
  if (json_) {
    head_ = "[";
    return;
  }
  head_ = kDupGroupCaption;
  for (int column : columns_) {
    head_ += ',';
    AppendCsvField(head_, FoundNoteCaption(column));
  }
  head_ += '\n';
}

bool TDupsOutput::Note(uint64_t group, const TFoundNote& note) {
  if (json_) {
    nlohmann::ordered_json object;
    object[kDupGroupCaption] = group;
    for (int column : columns_) {
      const std::string caption = FoundNoteCaption(column);
      // Taken straight from the note, so that JSON gets numbers; the other columns are text.
      if (column == 0)
        object[caption] = note.row;
      else if (column == 2)
        object[caption] = note.value;
      else
        object[caption] = FoundNoteText(note, column);
    }
    // The separator goes before the object, while notes_ still counts only the earlier notes.
    line_ = notes_ ? ",\n" : "\n";
    line_ += object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    line_ = std::to_string(group);
    for (int column : columns_) {
      line_ += ',';
      AppendCsvField(line_, FoundNoteText(note, column));
    }
    line_ += '\n';
  }
  if (notes_++ == 0) line_.insert(0, head_);
  return OutWrite(line_);
}

bool TDupsOutput::End() {
  if (notes_ == 0 && !OutWrite(head_)) return false;
  // Gives "[]" on one line for an empty list; CSV needs no closing.
  return !json_ || OutWrite(notes_ ? "\n]\n" : "]\n");
}
