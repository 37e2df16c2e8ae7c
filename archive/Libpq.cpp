/*
 * Fills the TLibpq function table from the shared library through LoadLibraryOnce.
 */
#include "Libpq.h"

#include "LoadedLibrary.h"

const TLibpq* LoadLibpq(std::string& error) {
  return LoadLibraryOnce<TLibpq>(
      "libpq.so.5", "libpq5",
      [](void* library, TLibpq& api, std::string& failure) {
#define QUORLIN_LIBPQ_LOAD(name) LoadedFunction(library, #name, api.name, failure) &&
        // Each name expands to a lookup and `&&`; `true` closes the chain.
        return QUORLIN_LIBPQ_FUNCTIONS(QUORLIN_LIBPQ_LOAD) true;
#undef QUORLIN_LIBPQ_LOAD
      },
      error);
}
