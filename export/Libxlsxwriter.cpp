#include "Libxlsxwriter.h"

#include "LoadedLibrary.h"

const TLibxlsxwriter* LoadLibxlsxwriter(std::string& error) {
  // The library's structs are laid out as its header says: the soname of
  // the header's version, which Debian's package is named after.
  return LoadLibraryOnce<TLibxlsxwriter>(
      "libxlsxwriter.so." LXW_SOVERSION, "libxlsxwriter" LXW_SOVERSION,
      [](void* library, TLibxlsxwriter& api, std::string& failure) {
#define QUORLIN_XLSXWRITER_LOAD(name) LoadedFunction(library, #name, api.name, failure) &&
        return QUORLIN_XLSXWRITER_FUNCTIONS(QUORLIN_XLSXWRITER_LOAD) true;
#undef QUORLIN_XLSXWRITER_LOAD
      },
      error);
}
