// The picture cell drawn into an offscreen image: white is transparent, ink
// opaque, and a failing converter is reported once per load.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <vector>

#include "CellPaint.h"
#include "CellText.h"
#include "Fsn2Jpg.h"
#include "JpegEncode.h"
#include "SampleWriter.h"

namespace {

int WriteNothing(const char*, const unsigned char*) { return -1; }

int WriteGarbage(const char* path, const unsigned char*) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return -1;
  std::fputs("this is not a picture", f);
  std::fclose(f);
  return 0;
}

// A converter that makes the first picture and fails on every later one, in
// one of three ways.
enum class TLaterFailure {
  WritesNothing,         // -1, nothing written: a full disk, a folder made read-only
  ClaimsSuccess,         // 0, and yet nothing written
  LeavesEarlierPicture,  // -1, after the first note's picture was put back at the path
};
TLaterFailure gLaterFailure;
int gConversions = 0;
std::vector<unsigned char> gFirstPicture;

int FirstOnly(const char* path, const unsigned char* image) {
  if (gConversions++ == 0) {
    const int result = MyConvert2Jpeg(path, image);
    QFile f(QFile::decodeName(path));
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = f.readAll();
      gFirstPicture.assign(bytes.begin(), bytes.end());
    }
    return result;
  }
  switch (gLaterFailure) {
    case TLaterFailure::WritesNothing:
      errno = ENOSPC;
      return -1;
    case TLaterFailure::ClaimsSuccess:
      return 0;
    case TLaterFailure::LeavesEarlierPicture: {
      FILE* f = std::fopen(path, "wb");
      if (f) {
        std::fwrite(gFirstPicture.data(), 1, gFirstPicture.size(), f);
        std::fclose(f);
      }
      errno = EIO;
      return -1;
    }
  }
  return -1;
}

const QColor kGround(0, 160, 0);

bool IsInk(const QColor& c) { return c.red() < 90 && c.green() < 90 && c.blue() < 90; }
bool IsPlaceholderGrey(const QColor& c) { return c == QColor(128, 128, 128); }

int Count(const QImage& image, const QRect& area, bool (*pred)(const QColor&)) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += pred(image.pixelColor(x, y));
  return n;
}

}  // namespace

class PictureCellTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  TPictureCellState State(QStringList* reports) {
    TPictureCellState state;
    state.tmpPath = (dir_.path() + "/tmp.jpg").toStdString();
    state.reportError = [reports](const QString& m) { reports->append(m); };
    return state;
  }

 private slots:
  // Every file these tests write is small; one that runs away ends the run
  // rather than filling the disk.
  void initTestCase() {
    const rlimit cap{64 << 20, 64 << 20};
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &cap), 0);
  }
  // Qt's runtime folder is the test's own (QtTestRuntime.cpp): private, and
  // neither a shared one in /tmp nor the session's.
  void runtimeFolderIsTheTestsOwn() {
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVERIFY2(QFileInfo(dir).fileName().startsWith("quorlin-test-runtime."), qPrintable(dir));
    struct stat st {};
    QCOMPARE(lstat(QFile::encodeName(dir).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    QCOMPARE(st.st_uid, geteuid());
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), dir);
  }
  void whiteIsTransparentAndInkOpaque() {
    unsigned char image[FSN_SERIAL_IMAGE_BYTES];
    DrawFsnSerialImage("88", image);
    QImage canvas(500, 40, QImage::Format_RGB32);
    canvas.fill(kGround);
    QStringList reports;
    TPictureCellState state = State(&reports);
    {
      QPainter painter(&canvas);
      DrawSerialImageCell(painter, QRect(10, 4, 332, 32), {image, MyConvert2Jpeg, FsnPicture},
                          state);
    }
    QVERIFY(reports.isEmpty());
    // Far from the ink, and in the unused cells, the ground shows through.
    QCOMPARE(canvas.pixelColor(12, 5), kGround);
    QCOMPARE(canvas.pixelColor(10 + 200, 20), kGround);
    // The picture is drawn at its own size (384 wide), past the 332-pixel cell.
    QCOMPARE(canvas.pixelColor(10 + 383, 4 + 31), kGround);
    // The glyph '8' has ink at its top bar: cell 0, columns 8+3.., rows 5..7.
    const QColor ink = canvas.pixelColor(10 + 8 + 5, 4 + 6);
    QVERIFY2(ink.red() < 90 && ink.green() < 90, qPrintable(ink.name()));
    // The picture went through "tmp.jpg", which stays.
    QVERIFY(QFile::exists(dir_.path() + "/tmp.jpg"));
  }

  // Each pixel of the picture multiplies into the ground under it, from the
  // converter's own lossless pixels: white leaves the ground as it is, black
  // is black, a grey darkens the ground in proportion. The ground shows clean
  // under the picture, no speckle left of the JPEG's blurred edges.
  void pictureMultipliesIntoTheGround_data() {
    QTest::addColumn<bool>("gray");
    QTest::addColumn<QColor>("ground");
    for (bool gray : {false, true}) {
      const char* kind = gray ? "grayscale" : "FSN";
      QTest::addRow("%s on white", kind) << gray << QColor(Qt::white);
      QTest::addRow("%s on a highlight", kind) << gray << QColor(48, 140, 198);
      QTest::addRow("%s on green", kind) << gray << kGround;
    }
  }
  void pictureMultipliesIntoTheGround() {
    QFETCH(bool, gray);
    QFETCH(QColor, ground);
    unsigned char fsn[FSN_SERIAL_IMAGE_BYTES];
    unsigned char grayImage[GRAY_SERIAL_IMAGE_BYTES];
    DrawFsnSerialImage("AB12345678", fsn);
    DrawGraySerialImage("AB12345678", grayImage);
    const TSerialPictureRef picture =
        gray ? TSerialPictureRef{grayImage, MyConvert2GrayJpeg, GrayPicture}
             : TSerialPictureRef{fsn, MyConvert2Jpeg, FsnPicture};
    const TGray bits = picture.bits(picture.image);
    QImage canvas(bits.width + 20, bits.height + 10, QImage::Format_RGB32);
    canvas.fill(ground);
    QStringList reports;
    TPictureCellState state = State(&reports);
    {
      QPainter painter(&canvas);
      DrawSerialImageCell(painter, QRect(10, 5, 332, 32), picture, state);
    }
    QVERIFY(reports.isEmpty());
    int off = 0, ink = 0, greys = 0;
    for (int y = 0; y < bits.height; ++y) {
      for (int x = 0; x < bits.width; ++x) {
        const int v = bits.pixels[size_t(y) * bits.width + x];
        const QColor got = canvas.pixelColor(10 + x, 5 + y);
        const int want[3] = {ground.red() * v / 255, ground.green() * v / 255,
                             ground.blue() * v / 255};
        off += std::abs(got.red() - want[0]) > 1 || std::abs(got.green() - want[1]) > 1 ||
               std::abs(got.blue() - want[2]) > 1;
        ink += v < 64;
        greys += v > 0 && v < 255;
      }
    }
    QCOMPARE(off, 0);
    QVERIFY(ink > 50);
    if (gray) QVERIFY(greys > 0);  // the sorter's greys are there to blend
    // Around the picture the ground is untouched.
    QCOMPARE(canvas.pixelColor(5, 2), ground);
  }

  void failureIsReportedOncePerLoadThenPlaceholders_data() {
    QTest::addColumn<int>("which");
    QTest::newRow("converter writes nothing") << 0;
    QTest::newRow("converter writes no JPEG") << 1;
  }
  void failureIsReportedOncePerLoadThenPlaceholders() {
    QFETCH(int, which);
    QFile::remove(dir_.path() + "/tmp.jpg");
    const TConverter converter = which == 0 ? WriteNothing : WriteGarbage;
    const unsigned char image[FSN_SERIAL_IMAGE_BYTES] = {};
    QStringList reports;
    TPictureCellState state = State(&reports);
    QImage canvas(400, 40, QImage::Format_RGB32);
    canvas.fill(kGround);
    QPainter painter(&canvas);
    for (int paint = 0; paint < 3; ++paint)
      DrawSerialImageCell(painter, QRect(0, 0, 332, 32), {image, converter, FsnPicture}, state);
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].contains(dir_.path() + "/tmp.jpg"), qPrintable(reports[0]));
    // The placeholder is visible: something other than the ground was drawn.
    bool drawn = false;
    for (int x = 0; x < 332 && !drawn; ++x) drawn = canvas.pixelColor(x, 2) != kGround;
    QVERIFY(drawn);
    // A new load: its first failure is reported again.
    state.ResetAfterLoad();
    DrawSerialImageCell(painter, QRect(0, 0, 332, 32), {image, converter, FsnPicture}, state);
    QCOMPARE(reports.size(), 2);
  }

  // Row 1 converts; the converter fails from row 2 on. Row 2 must show the
  // placeholder, never row 1's picture, and must not be kept as a picture.
  void failedConversionNeverShowsAnEarlierPicture_data() {
    QTest::addColumn<int>("failure");
    QTest::newRow("fails, writes nothing") << int(TLaterFailure::WritesNothing);
    QTest::newRow("claims success, writes nothing") << int(TLaterFailure::ClaimsSuccess);
    QTest::newRow("fails, earlier picture at the path") << int(TLaterFailure::LeavesEarlierPicture);
  }
  void failedConversionNeverShowsAnEarlierPicture() {
    QFETCH(int, failure);
    gLaterFailure = TLaterFailure(failure);
    gConversions = 0;
    gFirstPicture.clear();
    unsigned char row1[FSN_SERIAL_IMAGE_BYTES];
    unsigned char row2[FSN_SERIAL_IMAGE_BYTES];
    DrawFsnSerialImage("88888888", row1);
    DrawFsnSerialImage("11111111", row2);
    QStringList reports;
    TPictureCellState state = State(&reports);
    const QRect cell1(0, 0, 332, 32), cell2(0, 40, 332, 32);
    QImage canvas(400, 80, QImage::Format_RGB32);
    for (int paint = 0; paint < 2; ++paint) {
      canvas.fill(kGround);
      {
        QPainter painter(&canvas);
        DrawSerialImageCell(painter, cell1, {row1, FirstOnly, FsnPicture}, state);
        DrawSerialImageCell(painter, cell2, {row2, FirstOnly, FsnPicture}, state);
      }
      QVERIFY2(Count(canvas, cell1, IsInk) > 50, "row 1 shows its picture");
      QCOMPARE(Count(canvas, cell2, IsInk), 0);
      QVERIFY2(Count(canvas, cell2, IsPlaceholderGrey) > 20, "row 2 shows the placeholder");
    }
    QVERIFY(!gFirstPicture.empty());
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].contains(dir_.path() + "/tmp.jpg"), qPrintable(reports[0]));
    QVERIFY(state.recent.count(row1) == 1);
    QVERIFY(state.recent.count(row2) == 0);
  }

  void headerRowAndEmptyStoreDrawNoPicture() {
    TRecordSet set;
    QStringList reports;
    TPictureCellState state = State(&reports);
    QImage canvas(400, 40, QImage::Format_RGB32);
    canvas.fill(kGround);
    QImage before = canvas;
    {
      QPainter painter(&canvas);
      DrawRecordCell(painter, QRect(0, 0, 332, 32), kModeStandard, set.View(), 0, kImageColumn,
                     state);
      DrawRecordCell(painter, QRect(0, 0, 332, 32), kModeStandard, set.View(), 1, kImageColumn,
                     state);
    }
    QCOMPARE(canvas, before);
    // With records, the header cell of the picture column shows its caption
    // and converts nothing.
    set.standard.push_back(MakeStandardRecord({}));
    QFile::remove(dir_.path() + "/tmp.jpg");
    {
      QPainter painter(&canvas);
      DrawRecordCell(painter, QRect(0, 0, 332, 32), kModeStandard, set.View(), 0, kImageColumn,
                     state);
    }
    QVERIFY(canvas != before);
    QVERIFY(!QFile::exists(dir_.path() + "/tmp.jpg"));
  }
};

QTEST_MAIN(PictureCellTest)
#include "picture_cell_test.moc"
