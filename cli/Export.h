// Record export for the command line: the grid's texts as CSV or JSON.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Stores.h"

// The columns that carry text in a mode (the picture column left out).
std::vector<int> ExportColumns(int mode);

// Appends one CSV field to `line`: quoted when it holds a comma, quote, CR or
// LF, with its quotes doubled.
void AppendCsvField(std::string& line, std::string_view text);

// The header line and one line per record of the mode's store, LF-terminated.
// False as soon as a write fails (errno says why); nothing more is written.
[[nodiscard]] bool WriteCsv(std::FILE* out, int mode, const TRecordStores& stores);

// An array of one object per record: the texts under their captions, and the
// record's raw field values under "raw". False as soon as a write fails
// (errno says why); nothing more is written.
[[nodiscard]] bool WriteJson(std::FILE* out, int mode, const TRecordStores& stores);
