#include "CellPaint.h"

#include <unistd.h>

#include <QFile>
#include <QImage>
#include <cerrno>
#include <cstring>

#include "CellText.h"
#include "JpegFile.h"

namespace {

// The decoded picture with exactly-white pixels made transparent; every
// other pixel, near-white ones included, is opaque. Every alpha is 0 or 255,
// so the premultiplied form holds the same values, and it is the one the
// painter draws without converting the picture on every paint.
QImage WhiteTransparent(const TDecodedImage& decoded) {
  QImage image(decoded.width, decoded.height, QImage::Format_ARGB32_Premultiplied);
  const uint8_t* p = decoded.rgb.data();
  for (int y = 0; y < decoded.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < decoded.width; ++x, p += 3) {
      line[x] =
          (p[0] == 255 && p[1] == 255 && p[2] == 255) ? qRgba(0, 0, 0, 0) : qRgb(p[0], p[1], p[2]);
    }
  }
  return image;
}

// A cell whose picture could not be made: a grey frame with a short word,
// plain enough to tell from any serial number.
void DrawPlaceholder(QPainter& painter, const QRect& rect) {
  painter.save();
  const QRect box = rect.adjusted(2, 2, -2, -2);
  painter.setClipRect(rect, Qt::IntersectClip);
  painter.setPen(QPen(QColor(128, 128, 128), 1, Qt::DashLine));
  painter.drawRect(box.adjusted(0, 0, -1, -1));
  painter.setPen(QColor(128, 128, 128));
  painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("图像不可用"));
  painter.restore();
}

QString DisplayPath(const std::string& path) { return QFile::decodeName(path.c_str()); }

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void ReportOnce(TPictureCellState& state, const QString& message) {
  if (state.failureReported) return;
  state.failureReported = true;
  if (state.reportError) state.reportError(message);
}

}  // namespace

void DrawCellText(QPainter& painter, const QRect& rect, const QString& text) {
  if (text.isEmpty()) return;
  painter.save();
  painter.setClipRect(rect, Qt::IntersectClip);
  // Drawn at a point, on the baseline of a line whose top is 4 pixels down:
  // one line, no layout to work out, which keeps a screenful of cells cheap.
  const int baseline = rect.top() + 4 + painter.fontMetrics().ascent();
  painter.drawText(QPoint(rect.left() + 4, baseline), text);
  painter.restore();
}

void DrawSerialImageCell(QPainter& painter, const QRect& rect, TConverter converter,
                         const unsigned char* image, TPictureCellState& state) {
  if (state.tmpPath.empty() || !converter || !image) {
    ReportOnce(state, QStringLiteral("No folder can be written for the serial-number pictures."));
    DrawPlaceholder(painter, rect);
    return;
  }
  if (const auto it = state.recent.find(image); it != state.recent.end()) {
    painter.drawImage(rect.topLeft(), it->second);
    return;
  }
  // The picture of the last row converted must never pass for this row's: it
  // goes before the conversion, and a conversion that fails is not read back.
  const char* path = state.tmpPath.c_str();
  if (::unlink(path) != 0 && errno != ENOENT) {
    const int error = errno;
    ReportOnce(state, QStringLiteral("Cannot replace the picture file \"%1\": %2.")
                          .arg(DisplayPath(state.tmpPath), ErrnoText(error)));
    DrawPlaceholder(painter, rect);
    return;
  }
  errno = 0;
  if (converter(path, image) != 0) {
    const int error = errno;
    QString message =
        QStringLiteral("Cannot write the picture file \"%1\"").arg(DisplayPath(state.tmpPath));
    if (error != 0) message += QStringLiteral(": ") + ErrnoText(error);
    ReportOnce(state, message + QLatin1Char('.'));
    DrawPlaceholder(painter, rect);
    return;
  }
  TDecodedImage decoded;
  switch (DecodeJpegFile(state.tmpPath, decoded)) {
    case TJpegResult::Ok: {
      // A screenful of rows, several times over; past that start afresh.
      if (state.recent.size() >= TPictureCellState::kRecentPictures) state.recent.clear();
      const QImage& picture = state.recent[image] = WhiteTransparent(decoded);
      painter.drawImage(rect.topLeft(), picture);
      return;
    }
    case TJpegResult::CannotRead:
      ReportOnce(state, QStringLiteral("Cannot open file \"%1\".").arg(DisplayPath(state.tmpPath)));
      break;
    case TJpegResult::NotJpeg:
      ReportOnce(state,
                 QStringLiteral("\"%1\" is not a JPEG picture.").arg(DisplayPath(state.tmpPath)));
      break;
  }
  DrawPlaceholder(painter, rect);
}

void DrawRecordCell(QPainter& painter, const QRect& rect, int mode, const TRecordStores& stores,
                    int row, int column, TPictureCellState& pictures) {
  // An empty store draws nothing at all, the header included.
  // An unknown mode has no store, so this covers it too.
  if (ModeRecordCount(mode, stores) == 0) return;
  painter.setPen(row == 0 ? kHeaderTextColor : kDataTextColor);
  if (column == kImageColumn && row > 0) {
    const TSerialPictureRef picture = SerialPictureOf(mode, stores, row);
    if (picture.image) DrawSerialImageCell(painter, rect, picture.convert, picture.image, pictures);
    return;
  }
  if (column == kImageColumn) {
    DrawCellText(painter, rect, QString::fromUtf8(HeaderCaption(mode, column)));
    return;
  }
  DrawCellText(painter, rect, QString::fromStdString(CellText(mode, stores, row, column)));
}
