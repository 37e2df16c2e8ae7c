// Imports record files into an SQLite archive as `quorlin-cli archive import
// --now` does, saying nothing but why one failed: built twice, with the
// archive's index of serial runs and without it (quorlin_archive_unindexed),
// so that the benchmark can tell what the index costs an import.
//   quorlin-archive-import DB FILE...
#include <cstdio>
#include <memory>
#include <string>

#include "Archive.h"
#include "Importer.h"
#include "Timestamps.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DB FILE...\n", argv[0]);
    return 2;
  }
  SetTimestampTrace(nullptr);
  std::string error;
  const std::unique_ptr<TArchive> archive = OpenSqliteArchive(argv[1], TOpenMode::Create, error);
  if (!archive) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  TImportOptions options;
  options.takeFresh = true;
  for (int i = 2; i < argc; ++i) {
    const TImportResult result = ImportFile(*archive, argv[i], options);
    if (result.status != TImportStatus::Imported) {
      std::fprintf(stderr, "%s: not imported: %s\n", argv[i], result.detail.c_str());
      return 1;
    }
  }
  return 0;
}
