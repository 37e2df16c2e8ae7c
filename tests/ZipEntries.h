// The entries of a zip file, as a workbook is one, read back by name: enough
// of the format for what the exports write (entries stored or deflated,
// listed in the central directory at the end).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>

namespace zip_entries {

inline uint32_t Le(const std::string& bytes, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Every entry of `zip` by its name; false when the bytes are not a zip file
// this reader can take apart.
inline bool ReadZip(const std::string& zip, std::map<std::string, std::string>& entries) {
  entries.clear();
  // The end record: 22 bytes and a comment of at most 64 KiB.
  if (zip.size() < 22) return false;
  size_t end = zip.size() - 22;
  while (Le(zip, end, 4) != 0x06054b50) {
    if (end == 0 || zip.size() - end > 22 + 0xFFFF) return false;
    --end;
  }
  const uint32_t count = Le(zip, end + 10, 2);
  size_t at = Le(zip, end + 16, 4);
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > zip.size() || Le(zip, at, 4) != 0x02014b50) return false;
    const uint32_t method = Le(zip, at + 10, 2);
    const uint32_t packed = Le(zip, at + 20, 4), size = Le(zip, at + 24, 4);
    const uint32_t nameSize = Le(zip, at + 28, 2);
    const uint32_t skip = nameSize + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
    const size_t local = Le(zip, at + 42, 4);
    const std::string name = zip.substr(at + 46, nameSize);
    at += 46 + skip;
    if (local + 30 > zip.size() || Le(zip, local, 4) != 0x04034b50) return false;
    const size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
    if (data + packed > zip.size()) return false;
    std::string& out = entries[name];
    if (method == 0) {
      out = zip.substr(data, packed);
      continue;
    }
    if (method != 8) return false;
    out.resize(size);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
    stream.avail_in = packed;
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = size;
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (status != Z_STREAM_END || stream.total_out != size) return false;
  }
  return true;
}

}  // namespace zip_entries
