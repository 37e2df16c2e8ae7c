// Paths as the file system spells them. Qt holds a path as text: a name whose
// bytes are not UTF-8 (a GBK name copied from Windows) comes out of the open
// dialog with U+FFFD in place of those bytes, and cannot be opened again from
// that text. The loaders take the bytes.
#pragma once

#include <QString>
#include <string>

class QUrl;

// The bytes of `path` as the dialog returned it. Where the text does not lead
// to a file, each name holding U+FFFD is looked up in its folder among the
// names that read the same; a name that two files share in this reading is
// left as it is, so nothing but the chosen file is ever opened.
std::string NativePath(const QString& path);

// The bytes of a dropped local file's URL: the percent-escapes decoded as
// bytes, whatever their encoding.
std::string NativePath(const QUrl& url);

// A path's bytes as text for the window, the way Qt's own dialogs show it.
QString DisplayPath(const std::string& path);
