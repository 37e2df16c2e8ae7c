// What the window remembers between runs: the folders its dialogs last
// used, and the archive chosen for search. Nothing the window shows at
// start-up depends on it. Kept by QSettings for organisation and
// application "Quorlin".
#pragma once

#include <QString>

class TSettings {
 public:
  static constexpr const char* kOpenFolder = "folders/open";        // the open dialogs
  static constexpr const char* kExportFolder = "folders/export";    // export and print to file
  static constexpr const char* kPictureFolder = "folders/picture";  // a note's picture

  // The folder last used for `key`; empty before the first use.
  QString Folder(const char* key) const;
  void SetFolder(const char* key, const QString& folder);

  // The archive the find bar searches; empty until one is chosen.
  QString ArchivePath() const;
  void SetArchivePath(const QString& path);
};
