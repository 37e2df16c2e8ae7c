// Notes as the grid shows them, for other programs: CSV and JSON. Shared by
// quorlin-cli and the window; everything is written through a block writer
// that notices the first failed write. Plain C++.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "CellText.h"
#include "NoteView.h"

// Gathers output in blocks and writes each with one call; remembers the
// first failure (and its errno), after which nothing more is written.
class TBlockWriter {
 public:
  explicit TBlockWriter(std::FILE* out) : out_(out) {}
  // Text is appended here; call Flush() after each record.
  std::string& Text() { return block_; }
  // Writes the block once it is large enough.
  void Flush() {
    if (block_.size() >= kBlock) Write();
  }
  // Writes what is left and flushes the stream. False when any write failed.
  [[nodiscard]] bool Finish();
  bool Ok() const { return error_ == 0; }
  int Error() const { return error_; }  // errno of the first failure, 0 if none

 private:
  static constexpr size_t kBlock = size_t{1} << 16;
  void Write();
  std::FILE* out_;
  std::string block_;
  int error_ = 0;
};

// The columns that carry text in a mode (the picture column left out).
std::vector<int> ExportColumns(int mode);

// Appends one CSV field to `line`: quoted when it holds a comma, quote, CR or
// LF, with its quotes doubled.
void AppendCsvField(std::string& line, std::string_view text);

// CSV (UTF-8, LF line ends): a caption line, then a line per note with the
// grid's texts of the mode's columns.
class TCsvExport {
 public:
  TCsvExport(TBlockWriter& out, int mode) : out_(out), mode_(mode), columns_(ExportColumns(mode)) {}
  void Captions();
  void Note(const TNoteView& note);

 private:
  TBlockWriter& out_;
  int mode_;
  std::vector<int> columns_;
  TTimeTextCache times_;
  // A file's notes mostly share one machine number: its text, kept.
  uint16_t machineUnits_[24] = {};
  std::string machineText_;
  bool machineKnown_ = false;
};

// JSON: an array of one object per note, with the texts under their captions,
// the stored field values under "raw", the decoded error codes and, where the
// layout has one, the decoded reserve word. A 2018 file is an object instead:
// its header's fields under "header" and the array under "notes".
class TJsonExport {
 public:
  TJsonExport(TBlockWriter& out, int mode, TVariant variant,
              const std::vector<unsigned char>& header);
  void Begin();
  void Note(const TNoteView& note);
  void End();

 private:
  TBlockWriter& out_;
  int mode_;
  TVariant variant_;
  const std::vector<unsigned char>& header_;
  std::vector<int> columns_;
  TTimeTextCache times_;
  bool first_ = true;
};
