// The record files' character fields are in GBK (code page 936), the code page
// the sorters write in. The program shows and exports UTF-8.
#pragma once

#include <string>
#include <string_view>

// Decodes GBK bytes to UTF-8. ASCII passes through unchanged; a byte sequence
// that is not GBK becomes U+FFFD, one per offending byte.
std::string GbkToUtf8(std::string_view gbk);
