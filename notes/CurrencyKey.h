// When two notes are of one currency: their currency texts are equal whole,
// ASCII letters in either case (CNY and cny are one currency; every other
// byte only itself). `find --currency`, the watch list, `dups` over a file,
// the window's 重复 and `archive dups` all tell currencies apart so. In SQL
// the stores compare upper(currency), which changes ASCII letters only
// (SQLite's upper, PostgreSQL's in the "C" collation). Plain C++.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// A byte of a currency as currencies are compared.
constexpr char CurrencyKeyByte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The currency as it is compared: its ASCII letters in upper case.
inline std::string CurrencyKey(std::string_view currency) {
  std::string key(currency);
  for (char& c : key) c = CurrencyKeyByte(c);
  return key;
}

// Whether two currencies are one.
inline bool SameCurrency(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return CurrencyKeyByte(x) == CurrencyKeyByte(y); });
}

// The order of currencies by their keys (bytes as unsigned, as std::string
// orders them).
inline bool CurrencyBefore(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(CurrencyKeyByte(x)) <
           static_cast<unsigned char>(CurrencyKeyByte(y));
  });
}
