/*
 * Reads and writes the remembered folders and archive path through QSettings, a fresh object per
 * call and nothing cached here; a key not yet written reads as an empty string.
 */
#include "Settings.h"

#include <QSettings>

namespace {

QSettings Store() { return QSettings(QStringLiteral("Quorlin"), QStringLiteral("Quorlin")); }

constexpr const char* kArchive = "archive/path";

}  // namespace

QString TSettings::Folder(const char* key) const { return Store().value(key).toString(); }

void TSettings::SetFolder(const char* key, const QString& folder) { Store().setValue(key, folder); }

QString TSettings::ArchivePath() const { return Store().value(kArchive).toString(); }

void TSettings::SetArchivePath(const QString& path) { Store().setValue(kArchive, path); }
