// The open dialogs' filters for record files. Sorters name their files
// .FSN as often as .fsn (and .NOW as .now), and some desktops' dialogs match
// a filter's patterns case by case: every pattern is listed in both cases.
#pragma once

#include <QString>
#include <QStringList>

// "CAPTION (*.a *.A *.b *.B)" for the suffixes `suffixes`, given in lower case.
inline QString RecordFileFilter(const QString& caption, const QStringList& suffixes) {
  QStringList patterns;
  for (const QString& suffix : suffixes)
    patterns << QStringLiteral("*.") + suffix << QStringLiteral("*.") + suffix.toUpper();
  return QStringLiteral("%1 (%2)").arg(caption, patterns.join(QLatin1Char(' ')));
}

// Bank of China NOW files (Button2, Button4).
inline QString NowFileFilter() {
  return RecordFileFilter(QStringLiteral("中行now文件"), {QStringLiteral("now")});
}

// Every record file, then every file (Button7, opening by recognition).
inline QString AnyRecordFileFilter() {
  return RecordFileFilter(QStringLiteral("记录文件"), {QStringLiteral("fsn"), QStringLiteral("now")}) +
         QStringLiteral(";;所有文件 (*)");
}
