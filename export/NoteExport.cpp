/*
 * Turns notes into CSV lines or JSON records and gathers them in a block buffer on their way to a
 * stdio stream. Both exporters append to the text of a writer they are given and offer it for
 * flushing after each record; Finish() sends out the rest. CSV writes common cells straight into
 * the line and leaves the others to NoteCellText(), while JSON builds a whole object per note
 * before serialising it. Captions() or Begin() comes first, then the notes, then End() for JSON,
 * and Finish() last. The exporters return nothing, so a failed write shows only in the writer.
 */
#include "NoteExport.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

Json UnitArray(const uint16_t* units, int count) {
  Json a = Json::array();
  for (int i = 0; i < count; ++i) a.push_back(units[i]);
  return a;
}

bool Is2018(TVariant v) { return v == TVariant::Fsn2018 || v == TVariant::Fsn2018NoPic; }

// The stored field values, by the names of the layout's fields.
Json RawFields(const TNoteView& n) {
  const bool gray = IsGrayscale(n.variant);
  Json raw = {{"Date", n.date}, {"Time", n.time}, {"AuthFlag", n.authFlag},
              {"CurrencyCode", UnitArray(n.currency, 4)}, {"Edition", n.edition}};
  // The same member goes out under a different key for the 2018 variants, so a reader of "raw" has
  // to look for both.
  raw[Is2018(n.variant) ? "Value" : "Denomination"] = n.value;
  if (!gray) raw["SerialLength"] = n.serialLength;
  // Grayscale notes give 10 serial units and no "SerialLength"; the others give all 12 units,
  // whatever the stored length says.
  raw["Serial"] = UnitArray(n.serial, gray ? 10 : 12);
  if (!Is2018(n.variant)) raw["MachineNumber"] = UnitArray(n.machine, n.machineUnits);
  if (n.hasTransaction) {
    raw["TransactionInfo"] = UnitArray(n.transactionInfo, 20);
    raw["TransactionType"] = UnitArray(n.transactionType, 2);
  }
  if (n.hasReserve) raw["Reserve"] = n.reserve;
  return raw;
}

// The result has two shapes: a plain array of three numbers, or for the 2018 variants an object
// with the map's version and a list of decoded features.
Json ErrorCodes(const TNoteView& n) {
  if (!Is2018(n.variant)) return UnitArray(n.errorCodes, 3);
  Json features = Json::array();
  for (const TFeatureCheck& f : DecodeFeatureMap(n.errorCodes))
    features.push_back({{"feature", f.name}, {"state", f.state}, {"result", f.result}});
  return {{"version", FeatureMapVersion(n.errorCodes) ? 1 : 0}, {"features", features}};
}

Json Reserve(const TNoteView& n) {
  const TReserveWord w = DecodeReserveWord(n.reserve);
  return {{"machineSerialLength", w.machineSerialLength},
          {"modelLength", w.modelLength},
          {"machineType", MachineTypeName(w.machineType)},
          {"moneyType", MoneyTypeName(w.moneyType)}};
}

Json HeaderFields(const std::vector<unsigned char>& header) {
  // A header too short to decode gives an empty object, so the "header" key is still there with
  // nothing under it.
  if (header.size() < sizeof(TFsn2018FileHeader)) return Json::object();
  const TFsn2018HeaderInfo h = DecodeFsn2018Header(header.data());
  Json denominations = Json::array();
  // In the order of the decoded flags: with only flags 0 and 3 set, the list is [100, 10].
  static constexpr int kValues[6] = {100, 50, 20, 10, 5, 1};
  for (int i = 0; i < 6; ++i)
    if (h.denominations[i]) denominations.push_back(kValues[i]);
  return {{"bank", h.bank},
          {"enabledSince", h.enabledSince},
          {"machineNumber", h.machineNumber},
          {"machineType", h.machineType},
          {"model", h.model},
          {"hardwareVersion", h.hardwareVersion},
          {"softwareVersion", h.softwareVersion},
          {"denominations", denominations},
          {"institutionCode", h.institutionCode},
          {"outletCode", h.outletCode},
          {"operator", h.operatorCode}};
}

// Appends the characters of a unit field when they are plain ASCII that CSV
// takes as it stands; false (and nothing appended) when the field needs the
// full path: GBK bytes to decode, or a character to quote.
bool AppendPlainUnits(std::string& out, const uint16_t* units, int count) {
  // The loop does not check this size, so `count` must not exceed 32.
  char buffer[32];
  int n = 0;
  for (; n < count; ++n) {
    // Only the low byte of a unit counts here, and a zero one ends the text.
    const unsigned char c = static_cast<unsigned char>(units[n] & 0xFF);
    if (c == 0) break;
    if (c >= 0x80 || c == ',' || c == '"' || c == '\r' || c == '\n') return false;
    buffer[n] = static_cast<char>(c);
  }
  // Appended only after the whole field has passed, which is what leaves `out` untouched on a
  // false return.
  out.append(buffer, static_cast<size_t>(n));
  return true;
}

void AppendNumber(std::string& out, uint64_t value) {
  // The largest 64-bit value has 20 digits. to_chars adds no terminator, hence the append by
  // range.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// One cell of a CSV line: the grid's text of the column, the common cases
// written straight into the line.
void AppendCsvCell(std::string& out, const TNoteView& note, int column, TTimeTextCache& times) {
  // A case that breaks, or a column without one, ends at the general path below, which also does
  // the quoting.
  switch (column) {
    case 0: return AppendNumber(out, note.index + 1);
    case 1:
      if (AppendPlainUnits(out, note.currency, 3)) return;
      break;
    case 2: return AppendNumber(out, note.value);
    case 3: out.append(NoteEditionText(note), 4); return;  // always a year: four digits
    case 4:
      if (AppendPlainUnits(out, note.serial, std::min<int>(note.serialLength, 12))) return;
      break;
    case 6:
      if (!IsGrayscale(note.variant)) {
        out += times.Fsn(static_cast<uint16_t>(note.date), static_cast<uint16_t>(note.time));
        return;
      }
      break;
    case 7: out += NoteResultText(note); return;
    case 8:
      if (AppendPlainUnits(out, note.machine, note.machineUnits)) return;
      break;
  }
  AppendCsvField(out, NoteCellText(note, column, &times));
}

void AppendJson(std::string& out, const Json& value) {
  // Compact, with UTF-8 left unescaped. Invalid UTF-8 becomes the replacement character; the
  // default handler would throw.
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void TBlockWriter::Write() {
  if (error_ == 0 && !block_.empty() &&
      std::fwrite(block_.data(), 1, block_.size(), out_) != block_.size())
    error_ = errno ? errno : EIO;
  // Cleared after a failure too, so the block does not keep growing while the export runs on.
  block_.clear();
}

bool TBlockWriter::Finish() {
  Write();
  if (error_ == 0 && std::fflush(out_) != 0) error_ = errno ? errno : EIO;
  if (error_ == 0 && std::ferror(out_)) error_ = EIO;
  return error_ == 0;
}

std::vector<int> ExportColumns(int mode) {
  std::vector<int> columns;
  for (int c = 0; c < kGridColumns; ++c)
    if (c != kImageColumn && *HeaderCaption(mode, c)) columns.push_back(c);
  return columns;
}

void AppendCsvField(std::string& line, std::string_view text) {
  // One pass over the few bytes of a field: cheaper than a search per
  // special character.
  bool plain = true;
  // A field such as a,"b fails this test and comes out below as "a,""b".
  for (char c : text) plain &= c != ',' && c != '"' && c != '\r' && c != '\n';
  if (plain) {
    line += text;
    return;
  }
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

void TCsvExport::Captions() {
  std::string& out = out_.Text();
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i) out += ',';
    AppendCsvField(out, HeaderCaption(mode_, columns_[i]));
  }
  out += '\n';
  out_.Flush();
}

void TCsvExport::Note(const TNoteView& note) {
  std::string& out = out_.Text();
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i) out += ',';
    if (columns_[i] == 8) {
      // The flag makes the first note fill the cache even if its units are all zero, like the
      // initial array. The kept text is already quoted, so it can be appended as it is.
      if (!machineKnown_ || std::memcmp(machineUnits_, note.machine, sizeof machineUnits_) != 0) {
        std::memcpy(machineUnits_, note.machine, sizeof machineUnits_);
        machineText_.clear();
        AppendCsvCell(machineText_, note, 8, times_);
        machineKnown_ = true;
      }
      out += machineText_;
      continue;
    }
    AppendCsvCell(out, note, columns_[i], times_);
  }
  out += '\n';
  out_.Flush();
}

TJsonExport::TJsonExport(TBlockWriter& out, int mode, TVariant variant,
                         const std::vector<unsigned char>& header)
    : out_(out), mode_(mode), variant_(variant), header_(header), columns_(ExportColumns(mode)) {}

void TJsonExport::Begin() {
  std::string& out = out_.Text();
  if (Is2018(variant_)) {
    out += "{\"header\":";
    AppendJson(out, HeaderFields(header_));
    out += ",\"notes\":";
  }
  out += '[';
}

void TJsonExport::Note(const TNoteView& note) {
  Json record = Json::object();
  for (int c : columns_) record[HeaderCaption(mode_, c)] = NoteCellText(note, c, &times_);
  record["raw"] = RawFields(note);
  record["errorCodes"] = ErrorCodes(note);
  if (note.hasReserve) record["reserve"] = Reserve(note);
  std::string& out = out_.Text();
  // The separator goes before each record, so none trails after the last.
  out += first_ ? "\n" : ",\n";
  first_ = false;
  AppendJson(out, record);
  out_.Flush();
}

void TJsonExport::End() {
  std::string& out = out_.Text();
  // With no notes the array closes on the same line, as [].
  out += first_ ? "]" : "\n]";
  // Closes the object that Begin() opened under the same condition.
  if (Is2018(variant_)) out += '}';
  out += '\n';
}
