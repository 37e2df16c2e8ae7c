#include "CellPaint.h"

#include <unistd.h>

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CellText.h"
#include "JpegFile.h"

namespace {

// Where a cell's text starts: this far in from its left and top edges.
constexpr int kTextInset = 4;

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
  const int baseline = rect.top() + kTextInset + painter.fontMetrics().ascent();
  painter.drawText(QPoint(rect.left() + kTextInset, baseline), text);
  painter.restore();
}

int CellTextWidth(const QFont& font, const QString& text) {
  if (text.isEmpty()) return 0;
  // Measured on the drawn pixels, as DrawCellText draws them: the font's
  // metrics give the advance of the grid's bitmap Song face, and each of its
  // half-width glyphs leaves its last column blank, so a text whose blank
  // column falls past the cell is not cut.
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(text) + metrics.maxWidth();
  QImage canvas(std::max(1, width), metrics.height() + 2, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(0);
  {
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(0, 1 + metrics.ascent()), text);
  }
  for (int x = canvas.width() - 1; x >= 0; --x)
    for (int y = 0; y < canvas.height(); ++y)
      if (qAlpha(canvas.pixel(x, y)) != 0) return kTextInset + x + 1;
  return kTextInset;
}

// The converter's JPEG blurs every edge of the ink into a ring of light grey
// and near-white pixels. Drawn with only exact white transparent, that ring
// shows as speckles on a selected cell's highlight and as a grey halo on
// paper. The pixels the converter encodes are lossless (the FSN pictures are
// pure black and white, the grayscale ones the sorter's own samples), so
// every picture is drawn from them instead: each pixel becomes black with a
// cover of 255 - grey. Laid over any ground G, a pixel of grey v then gives
// G * v / 255: a multiply blend, in which white leaves the ground exactly as
// it is, black stays black and a grey darkens the ground in proportion. The
// cell's background, the highlight or the paper, is clean under the picture
// without any colour having to be named transparent.
QImage SerialPictureImage(const TSerialPictureRef& picture) {
  if (!picture.bits || !picture.image) return {};
  const TGray gray = picture.bits(picture.image);
  if (gray.width <= 0 || gray.height <= 0) return {};
  // Premultiplied black: each pixel is its alpha alone, the form the painter
  // draws without converting the picture on every paint.
  QImage image(gray.width, gray.height, QImage::Format_ARGB32_Premultiplied);
  const unsigned char* p = gray.pixels.data();
  for (int y = 0; y < gray.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < gray.width; ++x) line[x] = qRgba(0, 0, 0, 255 - *p++);
  }
  return image;
}

void DrawSerialPicture(QPainter& painter, const QPoint& at, const QImage& picture) {
  // A PDF would otherwise store the picture as a JPEG again, ring and all.
  const bool lossless = painter.testRenderHint(QPainter::LosslessImageRendering);
  painter.setRenderHint(QPainter::LosslessImageRendering);
  painter.drawImage(at, picture);
  painter.setRenderHint(QPainter::LosslessImageRendering, lossless);
}

void DrawSerialImageCell(QPainter& painter, const QRect& rect, const TSerialPictureRef& picture,
                         TPictureCellState& state) {
  const unsigned char* image = picture.image;
  if (state.tmpPath.empty() || !picture.convert || !image) {
    ReportOnce(state, QStringLiteral("No folder can be written for the serial-number pictures."));
    DrawPlaceholder(painter, rect);
    return;
  }
  if (const auto it = state.recent.find(image); it != state.recent.end()) {
    DrawSerialPicture(painter, rect.topLeft(), it->second);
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
  if (picture.convert(path, image) != 0) {
    const int error = errno;
    QString message =
        QStringLiteral("Cannot write the picture file \"%1\"").arg(DisplayPath(state.tmpPath));
    if (error != 0) message += QStringLiteral(": ") + ErrnoText(error);
    ReportOnce(state, message + QLatin1Char('.'));
    DrawPlaceholder(painter, rect);
    return;
  }
  // The cell still shows a picture only when the converter delivered one, a
  // JPEG that reads back; what it draws, though, are the lossless pixels
  // that JPEG was made from (SerialPictureImage).
  TDecodedImage decoded;
  switch (DecodeJpegFile(state.tmpPath, decoded)) {
    case TJpegResult::Ok: {
      QImage drawn = SerialPictureImage(picture);
      if (drawn.isNull()) break;
      // A screenful of rows, several times over; past that start afresh.
      if (state.recent.size() >= TPictureCellState::kRecentPictures) state.recent.clear();
      DrawSerialPicture(painter, rect.topLeft(), state.recent[image] = std::move(drawn));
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

QString RecordCellText(int mode, const TRecordStores& stores, int row, int column) {
  // An empty store shows nothing at all, the header included.
  // An unknown mode has no store, so this covers it too.
  if (ModeRecordCount(mode, stores) == 0) return {};
  if (column == kImageColumn)
    return row == 0 ? QString::fromUtf8(HeaderCaption(mode, column)) : QString();
  return QString::fromStdString(CellText(mode, stores, row, column));
}

void DrawRecordCell(QPainter& painter, const QRect& rect, int mode, const TRecordStores& stores,
                    int row, int column, TPictureCellState& pictures, const QColor& dataTextColor) {
  if (ModeRecordCount(mode, stores) == 0) return;
  painter.setPen(row == 0 ? kHeaderTextColor : dataTextColor);
  if (column == kImageColumn && row > 0) {
    const TSerialPictureRef picture = SerialPictureOf(mode, stores, row);
    if (picture.image) DrawSerialImageCell(painter, rect, picture, pictures);
    return;
  }
  DrawCellText(painter, rect, RecordCellText(mode, stores, row, column));
}

TCellContent RecordCellContent(const QFont& font, int mode, const TRecordStores& stores, int row,
                               int column) {
  if (column == kImageColumn && row > 0 && ModeRecordCount(mode, stores) > 0) {
    // The picture's own width, not one drawn: no conversion for a measure.
    const TSerialPictureRef picture = SerialPictureOf(mode, stores, row);
    if (!picture.image || !picture.bits) return {};
    return {QString(), picture.bits(picture.image).width};
  }
  TCellContent content;
  content.text = RecordCellText(mode, stores, row, column);
  content.width = CellTextWidth(font, content.text);
  return content;
}
