/*
 * Tells an installed program from one run in place by comparing the folder the converter library
 * was loaded from with the program's own. The library folder goes into IsInstalledProgram, and
 * that answer goes into NowOutputDir, which returns either the program's folder or one under the
 * user's home or data directory.
 */
#include "ProgramFolders.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "Fsn2Jpg.h"
#include "SerialPicture.h"

std::string ConverterLibraryDir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&MyConvert2Jpeg), &info) == 0 || !info.dli_fname)
    return {};
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A library at the root has its slash at 0, where substr(0, 0) would give the empty string that
  // stands for an unknown folder.
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsInstalledProgram(const std::string& programDir, const std::string& libraryDir) {
  if (programDir.empty() || libraryDir.empty()) return false;
  // The same folder however it is named ("bin/../bin", a link to it).
  struct stat program{}, library{};
  if (::stat(programDir.c_str(), &program) != 0 || ::stat(libraryDir.c_str(), &library) != 0)
    return false;
  return program.st_dev != library.st_dev || program.st_ino != library.st_ino;
}

std::string NowOutputDir(const std::string& programDir, bool installed) {
  if (!installed) return programDir;
  std::string base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  // Missing parents are made as the base directory rules ask: mode 0700.
  for (size_t at = base.find('/', 1);; at = base.find('/', at + 1)) {
    // For "/home/u/.local/share" the parts are "/home", "/home/u", "/home/u/.local" and the whole:
    // at npos substr returns all of `base`, which is made before the loop ends.
    const std::string part = base.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (at == std::string::npos) break;
  }
  const std::string dir = base + "/quorlin";
  if (!EnsurePrivateDir(dir)) return {};
  return dir;
}
