// Reading a written workbook back for the tests: its entries (ZipEntries.h),
// cells and attributes of its sheet XML, cell styles' number formats and
// fonts, and the serial number a spreadsheet keeps for a wall-clock time.
// Enough of the format for what libxlsxwriter writes: one line of XML per
// entry, attributes in double quotes.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ZipEntries.h"

namespace workbook_xml {

using TBook = std::map<std::string, std::string>;

// The entries of the workbook in `bytes`; empty when it is no zip file.
inline TBook BookOf(const std::string& bytes) {
  TBook entries;
  if (!zip_entries::ReadZip(bytes, entries)) entries.clear();
  return entries;
}

inline TBook BookAt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return BookOf(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Cell `ref` ("G2") of a sheet's XML, the whole element; empty when absent.
inline std::string CellXml(const std::string& sheet, const std::string& ref) {
  std::smatch m;
  const std::regex cell("<c r=\"" + ref + "\"[^>]*?(/>|>.*?</c>)");
  return std::regex_search(sheet, m, cell) ? m.str(0) : std::string();
}

// Attribute `name` of the first element in `xml`; empty when absent.
inline std::string Attribute(const std::string& xml, const std::string& name) {
  std::smatch m;
  const std::regex attribute("^<[^>]*? " + name + "=\"([^\"]*)\"");
  return std::regex_search(xml, m, attribute) ? m.str(1) : std::string();
}

// What the first element `tag` in `xml` holds.
inline std::string Inner(const std::string& xml, const std::string& tag) {
  std::smatch m;
  const std::regex inner("<" + tag + "(?: [^>]*)?>(.*?)</" + tag + ">");
  return std::regex_search(xml, m, inner) ? m.str(1) : std::string();
}

// The opening tag of every element `tag` in `xml`.
inline std::vector<std::string> Elements(const std::string& xml, const std::string& tag) {
  std::vector<std::string> found;
  const std::regex element("<" + tag + "[ />][^>]*>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), element); it != std::sregex_iterator();
       ++it)
    found.push_back(it->str(0));
  return found;
}

// What a cell holds as a spreadsheet reads it: its text, or its number. A
// text in the shared strings (a workbook not written row by row) is looked
// up in `book`'s.
inline std::string CellValue(const std::string& cell, const TBook& book = {}) {
  const std::string type = Attribute(cell, "t");
  if (type == "inlineStr") return Inner(cell, "t");
  if (type != "s") return Inner(cell, "v");
  const auto strings = book.find("xl/sharedStrings.xml");
  if (strings == book.end()) return "no shared strings";
  const std::regex item("<si>(.*?)</si>");
  size_t index = std::stoul(Inner(cell, "v"));
  for (auto it = std::sregex_iterator(strings->second.begin(), strings->second.end(), item);
       it != std::sregex_iterator(); ++it)
    if (index-- == 0) return Inner(it->str(1), "t");
  return "no such shared string";
}

// A number cell carries no type, or "n".
inline bool IsNumberCell(const std::string& cell) {
  const std::string type = Attribute(cell, "t");
  return !cell.empty() && (type.empty() || type == "n");
}

inline std::string StyleXf(const std::string& styles, const std::string& style) {
  const std::vector<std::string> xfs = Elements(Inner(styles, "cellXfs"), "xf");
  const size_t index = std::stoul(style.empty() ? "0" : style);
  return index < xfs.size() ? xfs[index] : std::string();
}

// The number format of cell style `style` (an index into cellXfs): its
// code, or "built-in N".
inline std::string FormatCodeOfStyle(const std::string& styles, const std::string& style) {
  const std::string id = Attribute(StyleXf(styles, style), "numFmtId");
  for (const std::string& format : Elements(styles, "numFmt"))
    if (Attribute(format, "numFmtId") == id) return Attribute(format, "formatCode");
  return "built-in " + id;
}

inline bool StyleIsBold(const std::string& styles, const std::string& style) {
  const std::string xf = StyleXf(styles, style);
  if (xf.empty()) return false;
  const size_t font = std::stoul(Attribute(xf, "fontId"));
  std::vector<std::string> fonts;
  const std::regex element("<font>.*?</font>|<font/>");
  const std::string all = Inner(styles, "fonts");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), element); it != std::sregex_iterator();
       ++it)
    fonts.push_back(it->str(0));
  return font < fonts.size() && fonts[font].find("<b/>") != std::string::npos;
}

// The width a text takes in a spreadsheet, in characters: two for a Chinese
// character.
inline size_t WidthOf(const std::string& text) {
  size_t width = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;
    width += c >= 0xE3 ? 2 : 1;  // U+3000 and up start with E3 or more
  }
  return width;
}

// The spreadsheet's serial number of a wall-clock time "YYYY-MM-DD hh:mm:ss":
// days since 1899-12-30, no time zone involved. -1 for another text.
inline double SerialOf(const std::string& text) {
  int y, mo, d, h, mi, s;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
  using namespace std::chrono;
  const sys_days day = year_month_day{year{y}, month{static_cast<unsigned>(mo)},
                                      std::chrono::day{static_cast<unsigned>(d)}};
  const sys_days epoch = year_month_day{year{1899}, December, std::chrono::day{30}};
  return static_cast<double>((day - epoch).count()) + (h * 3600 + mi * 60 + s) / 86400.0;
}

// A column's letter (0 for A); the workbooks here have fewer than 27.
inline std::string ColumnLetter(int column) { return std::string(1, static_cast<char>('A' + column)); }

}  // namespace workbook_xml
