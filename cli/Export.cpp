/*
 * Writes the loaded records of one mode as CSV or JSON. Both writers take their columns from
 * ExportColumns and their texts from CellText, and stop at the first failed write. JSON also
 * carries the stored field values, which RawFields picks from the mode's store.
 */
#include "Export.h"

#include <cstddef>
#include <nlohmann/json.hpp>

#include "CellText.h"

namespace {

// A character field's units (or bytes) as numbers, exactly as stored.
template <class R>
nlohmann::ordered_json Units(const R& r, size_t offset, int unitSize, int count) {
  const auto* p = reinterpret_cast<const unsigned char*>(&r) + offset;
  nlohmann::ordered_json units = nlohmann::ordered_json::array();
  // Two-byte units are joined low byte first: the bytes 0x00 0x4E give 0x4E00, written as 19968.
  for (int i = 0; i < count; ++i)
    units.push_back(unitSize == 2 ? p[2 * i] | (p[2 * i + 1] << 8) : p[i]);
  return units;
}

// Serves the three FSN stores; the unit counts given here must stay within the arrays of each
// record type.
template <class R>
nlohmann::ordered_json FsnRaw(const R& r) {
  nlohmann::ordered_json raw = {
      {"Date", r.Date},
      {"Time", r.Time},
      {"AuthFlag", r.AuthFlag},
      {"CurrencyCode", Units(r, offsetof(R, CurrencyCode), 2, 4)},
      {"Edition", r.Edition},
      {"Denomination", r.Denomination},
      {"SerialLength", r.SerialLength},
      {"Serial", Units(r, offsetof(R, Serial), 2, 12)},
      {"MachineNumber", Units(r, offsetof(R, MachineNumber), 2, 24)},
  };
  // Decided at compile time, so record types without these fields still compile and their objects
  // lack both keys.
  if constexpr (requires { r.TransactionInfo; }) {
    raw["TransactionInfo"] = Units(r, offsetof(R, TransactionInfo), 2, 20);
    raw["TransactionType"] = Units(r, offsetof(R, TransactionType), 2, 2);
  }
  return raw;
}

nlohmann::ordered_json WrfRaw(const TDetailWRFFileRecord& r) {
  using R = TDetailWRFFileRecord;
  return {
      {"Date", r.Date},
      {"Time", r.Time},
      {"AuthFlag", r.AuthFlag},
      {"CurrencyCode", Units(r, offsetof(R, CurrencyCode), 1, 4)},
      {"Edition", r.Edition},
      {"Denomination", r.Denomination},
      {"Serial", Units(r, offsetof(R, Serial), 1, 10)},
      {"MachineNumber", Units(r, offsetof(R, MachineNumber), 1, 22)},
  };
}

// True means only that the stream took the bytes; buffered data can still fail at the caller's
// flush or close. Empty text succeeds.
bool Put(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// `index` counts from 0 and is not checked against the store. A mode not listed gives a JSON null.
nlohmann::ordered_json RawFields(int mode, const TRecordStores& stores, size_t index) {
  switch (mode) {
    case kModeStandard: return FsnRaw(stores.standard[index]);
    case kModeZh: return FsnRaw(stores.zh[index]);
    case kModeZx: return FsnRaw(stores.zx[index]);
    case kModeWrf: return WrfRaw(stores.wrf[index]);
  }
  return {};
}

}  // namespace

std::vector<int> ExportColumns(int mode) {
  std::vector<int> columns;
  // A column with an empty caption does not exist in this mode and is skipped.
  for (int c = 0; c < kGridColumns; ++c)
    if (c != kImageColumn && *HeaderCaption(mode, c)) columns.push_back(c);
  return columns;
}

void AppendCsvField(std::string& line, std::string_view text) {
  bool plain = true;
  for (char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      plain = false;
      break;
    }
  }
  if (plain) {
    line += text;
    return;
  }
  // For example, a,b"c becomes "a,b""c".
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

bool WriteCsv(std::FILE* out, int mode, const TRecordStores& stores) {
  const std::vector<int> columns = ExportColumns(mode);
  // Lines gather in one block that is written when it is full.
  std::string block;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) block += ',';
    AppendCsvField(block, HeaderCaption(mode, columns[i]));
  }
  block += '\n';

  // Kept across all rows; a cache made per row would start empty each time.
  TTimeTextCache times;
  const int count = ModeRecordCount(mode, stores);
  for (int row = 1; row <= count; ++row) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) block += ',';
      AppendCsvField(block, CellText(mode, stores, row, columns[i], &times));
    }
    block += '\n';
    // Tested after a whole line, so a block may pass 65,536 bytes by part of a line, and memory
    // use stays bounded however many records there are.
    if (block.size() >= (size_t{1} << 16)) {
      if (!Put(out, block)) return false;
      block.clear();
    }
  }
  // Writes what is left, which is just the caption line when there are no records.
  return Put(out, block);
}

bool WriteJson(std::FILE* out, int mode, const TRecordStores& stores) {
  const std::vector<int> columns = ExportColumns(mode);
  const int count = ModeRecordCount(mode, stores);
  TTimeTextCache times;
  // One object at a time, so a large file does not build one huge document.
  if (!Put(out, "[")) return false;
  for (int row = 1; row <= count; ++row) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    // Captions are the keys, so two columns sharing one would leave only the later text.
    for (int c : columns) record[HeaderCaption(mode, c)] = CellText(mode, stores, row, c, &times);
    // Rows count from 1, the stores from 0.
    record["raw"] = RawFields(mode, stores, static_cast<size_t>(row) - 1);
    // Bytes that are not valid UTF-8 become replacement characters; the default handler would
    // throw midway through the array.
    const std::string text =
        record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (!Put(out, row == 1 ? "\n" : ",\n") || !Put(out, text)) return false;
  }
  // With no records the result is "[]" and a line end.
  return Put(out, count ? "\n]\n" : "]\n");
}
