// Painting the grid's cells: the text cells, the picture cell and the
// dispatch over modes, rows and columns.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <functional>
#include <string>
#include <unordered_map>

#include "CellContent.h"
#include "SerialPicture.h"
#include "Stores.h"

// What the picture column keeps between paints: where "tmp.jpg" lies, and
// whether a failure since the last load has been reported yet.
struct TPictureCellState {
  std::string tmpPath;
  // Told of the first failure after each load (the window shows it in an
  // error box once the paint is over); later failures draw a placeholder.
  std::function<void(const QString& message)> reportError;
  bool failureReported = false;

  // The pictures of the rows drawn lately, by the address of their image data
  // in the store: scrolling back and forth and repainting converts each
  // picture once, not on every paint. A load empties it.
  std::unordered_map<const unsigned char*, QImage> recent;
  static constexpr size_t kRecentPictures = 256;

  // A new file is on show: its first failure is reported again, and no
  // picture of the last file is reused.
  void ResetAfterLoad() {
    failureReported = false;
    recent.clear();
  }
};

inline const QColor kHeaderTextColor(0, 0, 255);  // blue
inline const QColor kDataTextColor(0, 0, 0);      // black
inline const QColor kWatchedTextColor(255, 0, 0);  // red: a serial on the watch list

// Draws `text` at 4 pixels in from the cell's top-left corner, clipped to
// the cell, in the painter's current pen.
void DrawCellText(QPainter& painter, const QRect& rect, const QString& text);
// The width a cell must have for DrawCellText to show all of `text` in
// `font`: the inset and the text up to its last inked pixel.
int CellTextWidth(const QFont& font, const QString& text);

// The picture of `picture` from the converter's own pixels, ready to draw:
// black ink with the picture's darkness as its cover (see the .cpp). Null
// for a picture without bits.
QImage SerialPictureImage(const TSerialPictureRef& picture);
// Draws such a picture with its top-left corner at `at`, at its own size,
// and without lossy compression where the painter would use it (a PDF).
void DrawSerialPicture(QPainter& painter, const QPoint& at, const QImage& picture);

// Converts the record's picture into tmpPath, reads it back and decodes it;
// when that worked, draws the picture (SerialPictureImage) at the cell's
// top-left corner at its own size. The file is removed before the conversion
// and read only when the converter succeeded, so a failure never shows
// another row's picture. A failure is reported once per load and drawn as a
// placeholder; only good pictures are kept in `recent`.
void DrawSerialImageCell(QPainter& painter, const QRect& rect, const TSerialPictureRef& picture,
                         TPictureCellState& state);

// The text cell (row, column) shows, as drawn: the caption in row 0 (the
// picture column's included), the record's text below; empty for the
// picture cells and for every cell of an empty store.
QString RecordCellText(int mode, const TRecordStores& stores, int row, int column);

// One cell of the grid: the empty-store guard, the row's text colour (blue in
// the header, `dataTextColor` below it), then the column's text or picture.
// Row 0 is the header.
void DrawRecordCell(QPainter& painter, const QRect& rect, int mode, const TRecordStores& stores,
                    int row, int column, TPictureCellState& pictures,
                    const QColor& dataTextColor = kDataTextColor);

// What cell (row, column) holds for the grid (CellContent.h): its text and
// the width of that text in `font`, or of its picture.
TCellContent RecordCellContent(const QFont& font, int mode, const TRecordStores& stores, int row,
                               int column);
