// Libraries loaded the first time they are needed rather than linked: a
// linked library is loaded, and its relocations done, at the start of every
// run of quorlin-cli, a search by serial included.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>

// Loads `soname` once per process and lets `bind` look up the functions of
// `TApi` in it (with LoadedFunction); null, with `error` saying why, when
// the library is missing (`package` installs it) or lacks a function.
template <class TApi>
const TApi* LoadLibraryOnce(const char* soname, const char* package,
                            bool (*bind)(void* library, TApi& api, std::string& failure),
                            std::string& error) {
  static TApi api;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [&] {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      failure = std::string(soname) + " cannot be loaded (install " + package + "): " +
                (why ? why : "");
      return;
    }
    if (!bind(library, api, failure))
      failure = std::string(soname) + (failure.empty() ? " is incomplete" : ": " + failure);
  });
  if (!failure.empty()) {
    error = failure;
    return nullptr;
  }
  return &api;
}

// Sets `function` to the library's function `name`; false, with `failure`
// saying so, when there is none.
template <class TFunction>
bool LoadedFunction(void* library, const char* name, TFunction& function, std::string& failure) {
  function = reinterpret_cast<TFunction>(dlsym(library, name));
  if (!function) failure = std::string("lacks ") + name;
  return function != nullptr;
}
