#include "GbkText.h"

#include <iconv.h>

#include <cerrno>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One conversion descriptor for the life of the program: opening one costs
// far more than the few characters of a cell.
class TGbkDecoder {
 public:
  TGbkDecoder() : cd_(iconv_open("UTF-8", "GBK")) {}
  ~TGbkDecoder() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  TGbkDecoder(const TGbkDecoder&) = delete;
  TGbkDecoder& operator=(const TGbkDecoder&) = delete;

  std::string Decode(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 3 / 2 + 4);
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      // No GBK tables on this system: keep ASCII, mark the rest.
      for (unsigned char c : in) out += c < 0x80 ? std::string_view(reinterpret_cast<const char*>(&c), 1) : kReplacement;
      return out;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char chunk[256];
    while (srcLeft > 0) {
      char* dst = chunk;
      size_t dstLeft = sizeof chunk;
      const size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(chunk, static_cast<size_t>(dst - chunk));
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) continue;
      // EILSEQ (not GBK) or EINVAL (a lead byte cut off at the end): mark the
      // byte and carry on after it.
      out += kReplacement;
      ++src;
      --srcLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  if (IsAscii(gbk)) return std::string(gbk);
  thread_local TGbkDecoder decoder;
  return decoder.Decode(gbk);
}
