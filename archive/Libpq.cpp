#include "Libpq.h"

#include <dlfcn.h>

#include <mutex>

const TLibpq* LoadLibpq(std::string& error) {
  static TLibpq api;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      failure = std::string("libpq cannot be loaded (install libpq5): ") + (why ? why : "");
      return;
    }
#define QUORLIN_LIBPQ_LOAD(name)                                                    \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, #name));               \
  if (!api.name) {                                                                  \
    failure = "libpq lacks " #name;                                                 \
    return;                                                                         \
  }
    QUORLIN_LIBPQ_FUNCTIONS(QUORLIN_LIBPQ_LOAD)
#undef QUORLIN_LIBPQ_LOAD
  });
  if (!failure.empty()) {
    error = failure;
    return nullptr;
  }
  return &api;
}
