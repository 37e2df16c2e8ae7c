#include "NativePath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <QStringList>
#include <QUrl>

namespace {

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The one entry of `dir` whose name reads as `name`; empty when there is
// none, or more than one.
std::string EntryReadAs(const std::string& dir, const QString& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  int matches = 0;
  while (const dirent* e = ::readdir(d)) {
    if (QFile::decodeName(e->d_name) == name) {
      found = e->d_name;
      ++matches;
    }
  }
  ::closedir(d);
  return matches == 1 ? found : std::string();
}

}  // namespace

std::string NativePath(const QString& path) {
  const std::string direct = QFile::encodeName(path).toStdString();
  if (!path.contains(QChar::ReplacementCharacter) || Exists(direct)) return direct;
  // Name by name; an absolute path's first name is the empty one before its '/'.
  const QStringList names = path.split(QLatin1Char('/'));
  std::string built;
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (i > 0) built += '/';
    const QString& name = names[i];
    if (!name.contains(QChar::ReplacementCharacter)) {
      built += QFile::encodeName(name).toStdString();
      continue;
    }
    // `built` ends in the '/' after the folder, or is empty for a relative path.
    const std::string entry = EntryReadAs(built, name);
    if (entry.empty()) return direct;
    built += entry;
  }
  return built;
}

std::string NativePath(const QUrl& url) {
  if (!url.host().isEmpty()) return QFile::encodeName(url.toLocalFile()).toStdString();
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

QString DisplayPath(const std::string& path) { return QFile::decodeName(path.c_str()); }
