// SPDX-License-Identifier: LGPL-2.1-or-later
// The viewer against the simulated boards: live picture, controls, auto-crop, snapshots,
// freeze, the board picker, and the banners of a missing signal and a removed card.
#include <QApplication>
#include <QBackingStore>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QWheelEvent>
#include <functional>
#include <memory>

#ifdef KORDAL_VIEW_DISCOVERER
#include <gst/pbutils/pbutils.h>
#endif

#include <unistd.h>

#include "ControlsPanel.h"
#include "Histogram.h"
#include "MainWindow.h"
#include "PictureWidget.h"
#include "Snapshot.h"
#include "kordal/card_lock.h"
#include "sim/control.h"

using namespace kview;

namespace {

// Upper bound of a single wait in milliseconds. The waits return as soon as their condition holds,
// so the full time is spent only by a test that fails.
constexpr int kWaitMs = 8000;

const char* kOneLumora = R"({"family":"lumora","slot":1,"description":"first card"})";

struct Rgb {
  int r, g, b;
};

// Compares channel by channel, so a deviation in one colour cannot be balanced by another. The
// alpha byte is ignored.
bool near(QRgb p, Rgb want, int tolerance) {
  return std::abs(qRed(p) - want.r) <= tolerance && std::abs(qGreen(p) - want.g) <= tolerance &&
         std::abs(qBlue(p) - want.b) <= tolerance;
}

}  // namespace

class ViewTest : public QObject {
  Q_OBJECT

  std::unique_ptr<MainWindow> window_;

  void open(const QString& boards = kOneLumora) {
    QCOMPARE(QString::fromStdString(sim::configure(R"({"boards":[)" + boards.toStdString() + "]}")),
             QString());
    window_ = std::make_unique<MainWindow>();
    window_->show();
  }
  // Waits for `n` more pictures on the screen.
  bool waitForPictures(uint64_t n) {
    const uint64_t start = window_->picture()->picturesShown();
    return QTest::qWaitFor([&] { return window_->picture()->picturesShown() >= start + n; }, kWaitMs);
  }
  template <typename T>
  T* child(const char* name) {
    return window_->findChild<T*>(name);
  }
  QMessageBox* errorBox() { return window_->findChild<QMessageBox*>("errorBox"); }
  QMessageBox* noteBox() { return window_->findChild<QMessageBox*>("noteBox"); }

  // Runs the snapshot command with `steps` done on its dialog once it is up; gives up (and
  // closes the dialog) when the steps leave it open.
  void runSnapshotDialog(const std::function<void(SnapshotDialog*)>& steps) {
    QTimer::singleShot(0, [steps] {
      if (auto* d = qobject_cast<SnapshotDialog*>(QApplication::activeModalWidget())) steps(d);
    });
    QTimer::singleShot(kWaitMs, [] {
      if (auto* d = qobject_cast<SnapshotDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    window_->snapshot();
  }
  static void type(SnapshotDialog* d, const QString& filter, const QString& name) {
    d->selectNameFilter(filter);
    d->findChild<QLineEdit*>("fileNameEdit")->setText(name);
    d->accept();
  }
  static QByteArray head(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(4) : QByteArray();
  }

 private slots:
  // Runs once before the first test, so both settings hold before any board is configured.
  void initTestCase() {
    sim::setPersistence(false);
    sim::setQuiet(true);
  }
  // Runs after each test, a failed one too, so the old window is gone before the next test
  // reconfigures the simulator.
  void cleanup() { window_.reset(); }

  void pictureShowsTheColourBarsInsideTheBorders() {
    open();
    QVERIFY(waitForPictures(3));
    const QImage p = window_->picture()->picture().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(p.size(), QSize(768, 576));
    // Default borders 32/32/16/16: eight bars across the 704 active pixels.
    const Rgb bars[7] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    // Samples the middle of each bar: 704 / 8 = 88 pixels per bar, so bar 0 is read at x = 32 + 44
    // = 76 and bar 6 at x = 604. Row 200 lies well inside the upper and lower borders.
    for (int i = 0; i < 7; ++i) {
      const QRgb px = p.pixel(32 + 88 * i + 44, 200);
      QVERIFY2(near(px, bars[i], 12), qPrintable(QString("bar %1: %2").arg(i).arg(px, 8, 16)));
    }
    // The eighth bar, at x = 692, is checked only for being neutral and of middle brightness, not
    // for an exact level.
    const QRgb grey = p.pixel(32 + 88 * 7 + 44, 200);
    QVERIFY(qRed(grey) == qGreen(grey) && qGreen(grey) == qBlue(grey) && qRed(grey) > 40 && qRed(grey) < 215);
    // One point in each border: x = 10 is left of 32, x = 760 right of 736, y = 5 above 16 and y =
    // 570 below 560.
    for (QPoint border : {QPoint(10, 200), QPoint(760, 200), QPoint(400, 5), QPoint(400, 570)})
      QVERIFY(near(p.pixel(border), {0, 0, 0}, 16));
    // The status bar reports a live rate and the driver's counters.
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("frameRate")->text().section(' ', 0, 0).toDouble() > 5, kWaitMs);
    QVERIFY(child<QLabel>("frameRate")->text().endsWith(" frames/s"));
    QVERIFY(child<QLabel>("counters")->text().startsWith("captured "));
    QCOMPARE(child<QLabel>("signal")->text(), QString("signal present"));
    const QString info = child<QLabel>("boardInfo")->text();
    QVERIFY2(info.contains("firmware 0.1.0.7 (Application)") && info.contains("regular edition"),
             qPrintable(info));
  }

  void controlsReachTheBoardAndReadBack_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("regValue");
    QTest::newRow("brightness") << "brightness" << 0 << 255 << 200 << 0x0A << 0xFF << 200;
    QTest::newRow("contrast negative") << "contrast" << -128 << 127 << -20 << 0x0B << 0xFF << 0xEC;
    QTest::newRow("saturation") << "saturation" << -128 << 127 << 100 << 0x0C << 0xFF << 100;
    QTest::newRow("hue lowest") << "hue" << -128 << 127 << -128 << 0x0D << 0xFF << 0x80;
    QTest::newRow("colour killer both halves") << "colorKiller" << 0 << 15 << 5 << 0x1A << 0xFF << 0x55;
    QTest::newRow("gain type") << "gainType" << 0 << 1 << 1 << 0x03 << 0x04 << 0x04;
    QTest::newRow("gain above 255") << "gain" << 0 << 511 << 300 << 0x04 << 0xFF << 0x2C;
  }
  void controlsReachTheBoardAndReadBack() {
    QFETCH(QString, name);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(int, reg);
    QFETCH(int, mask);
    QFETCH(int, regValue);
    open();
    auto* slider = child<QSlider>(qPrintable(name + "Slider"));
    auto* spin = child<QSpinBox>(qPrintable(name + "Spin"));
    QVERIFY(slider && spin);
    QCOMPARE(slider->minimum(), minimum);
    QCOMPARE(slider->maximum(), maximum);
    QCOMPARE(spin->minimum(), minimum);
    QCOMPARE(spin->maximum(), maximum);
    slider->setValue(value);
    // Slider moves are sent a moment later, the spin box follows at once.
    QCOMPARE(spin->value(), value);
    QTRY_COMPARE_WITH_TIMEOUT(sim::board(0).decoderRegister(uint8_t(reg)) & mask, regValue, kWaitMs);
    QCOMPARE(child<QLabel>(qPrintable(name + "ReadBack"))->text(), QString("read %1").arg(value));
    QVERIFY(errorBox() == nullptr);
  }

  void inputAndResetReachTheBoard() {
    open();
    child<QComboBox>("signalType")->setCurrentIndex(1);
    child<QSpinBox>("inputChannel")->setValue(2);
    QCOMPARE(sim::board(0).decoderRegister(0x02) & 0x0F, 0x0A);
    QVERIFY(sim::board(0).decoderRegister(0x09) & 0x80);
    QCOMPARE(child<QLabel>("inputReadBack")->text(), QString("read S-Video, input 2"));
    child<QSpinBox>("brightnessSpin")->setValue(17);
    child<QSpinBox>("gainSpin")->setValue(400);
    const int openedGain = [] {
      return (sim::board(0).decoderRegister(0x03) & 1) * 256 + sim::board(0).decoderRegister(0x04);
    }();
    QCOMPARE(openedGain, 400);
    child<QPushButton>("resetControls")->click();
    CameraConfig d{};
    d.cbSize = sizeof d;
    KORDAL_DefaultConfig(&d);
    QCOMPARE(int(sim::board(0).decoderRegister(0x0A)), int(d.brightness));
    QCOMPARE(child<QSpinBox>("brightnessSpin")->value(), int(d.brightness));
    QCOMPARE(child<QSpinBox>("gainSpin")->value(),
             kordal::client::controlInfo(KORDAL_CONTROL_GAIN_VALUE).defaultValue);
    QCOMPARE(child<QLabel>("inputReadBack")->text(),
             QString("read %1, input %2")
                 .arg(QString::fromStdString(kordal::client::signalTypeName(d.signalType)))
                 .arg(d.inputChannel));
  }

  void autoCropShowsTheWindowOfTheBordersAndApplies() {
    open();
    QVERIFY(waitForPictures(2));
    window_->picture()->setFocus();
    QTest::keyClick(window_.get(), Qt::Key_A);
    QTRY_VERIFY_WITH_TIMEOUT(window_->hasCropWindow(), kWaitMs);
    // Borders 32/32/16/16 of a 768 x 576 picture, in samples of the 704-sample line.
    const SnapData w = window_->cropWindow();
    // 768 pixels correspond to 704 samples, so the 32-pixel border is about 29.3 samples and the
    // 704 lit pixels about 645.3; the measured window may differ by a sample or two. Vertical
    // values are lines and need no scaling: 576 - 2 * 16 = 544.
    QCOMPARE(w.xOffset, 28u);
    QCOMPARE(w.xActive, 646u);
    QCOMPARE(w.yOffset, 16);
    QCOMPARE(w.yActive, 544u);
    QCOMPARE(window_->picture()->cropText(),
             QString("50 Hz window: xOffset=28 xActive=646 yOffset=16 yActive=544"));
    // The rectangle lies on the lit area of the picture, to within the rounding to samples.
    const QRectF r = window_->picture()->cropRect();
    // Back in pixels, sample 28 is about 30.5 and sample 28 + 646 = 674 about 735.3, hence the
    // tolerance of 3 across and only 1 down.
    QVERIFY2(std::abs(r.left() - 32) < 3 && std::abs(r.right() - 736) < 3 && std::abs(r.top() - 16) < 1 &&
                 std::abs(r.bottom() - 560) < 1,
             qPrintable(QString("%1,%2 %3x%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height())));
    // The live picture went on after the measurement.
    QVERIFY(waitForPictures(3));
    child<QPushButton>("applyCrop")->click();
    // The 50 Hz window must land in the PAL half of the configuration, and applying it also takes
    // the rectangle off the picture.
    CameraConfig c = window_->board()->currentConfig();
    QCOMPARE(c.snapDataPAL.xOffset, 28u);
    QCOMPARE(c.snapDataPAL.xActive, 646u);
    QCOMPARE(c.snapDataPAL.yActive, 544u);
    QVERIFY(window_->picture()->cropRect().isEmpty());
    QVERIFY(waitForPictures(3));
    QVERIFY(errorBox() == nullptr);
  }

  // A measurement that fails leaves the board without its grab: one box, and the picture
  // comes back when the board does.
  void aFailedAutoCropIsReportedAndThePictureComesBack() {
    open();
    QVERIFY(waitForPictures(2));
    sim::Board card = sim::board(0);
    window_->startAutoCrop();
    QTimer::singleShot(150, [card]() mutable { card.remove(); });
    QTRY_VERIFY_WITH_TIMEOUT(!window_->cropRunning(), kWaitMs);
    QCOMPARE(window_->findChildren<QMessageBox*>("errorBox").size(), 1);
    QVERIFY2(
        errorBox()->text().startsWith("Auto-crop failed: ") && errorBox()->text().contains("(SDK error "),
        qPrintable(errorBox()->text()));
    QVERIFY(!window_->hasCropWindow());
    QTRY_COMPARE_WITH_TIMEOUT(window_->picture()->banner(), QString("Card removed"), kWaitMs);
    card.insert();
    QTRY_VERIFY_WITH_TIMEOUT(window_->link() == MainWindow::Link::Live, kWaitMs);
    QVERIFY(waitForPictures(3));
    QCOMPARE(window_->findChildren<QMessageBox*>("errorBox").size(), 1);
  }

  void closingDuringAutoCropWaitsForItAndClosesTheBoard() {
    open();
    QVERIFY(waitForPictures(1));
    window_->startAutoCrop();
    // Without this check the test could pass with a measurement that had already ended before the
    // window was destroyed.
    QVERIFY(window_->cropRunning());
    window_.reset();
    QCOMPARE(sim::board(0).openHandles(), 0u);
  }

  void snapshotFilesHoldThePicture() {
    open();
    QVERIFY(waitForPictures(2));
    // Freezing keeps the shown picture from changing between the copy taken below and the two
    // saves.
    QTest::keyClick(window_.get(), Qt::Key_Space);
    QVERIFY(window_->frozen());
    // Both sides are brought to the same pixel format, so the comparison is about colours and not
    // about how a file format stores them.
    const QImage shown = window_->picture()->picture().convertToFormat(QImage::Format_RGB888);
    QTemporaryDir dir;
    for (const char* name : {"shot.png", "shot.bmp"}) {
      // An empty string means saved; otherwise the text of the error is returned.
      QCOMPARE(window_->saveSnapshotTo(dir.filePath(name)), QString());
      const QImage back(dir.filePath(name));
      QCOMPARE(back.convertToFormat(QImage::Format_RGB888), shown);
    }
    QCOMPARE(window_->saveSnapshotTo(dir.filePath("bare")), QString());
    QVERIFY(QFile::exists(dir.filePath("bare.png")));
    // A folder that is not there and a format that is not offered: a box, and no file.
    for (const char* name : {"missing/shot.png", "shot.jpg"}) {
      QVERIFY(!window_->saveSnapshotTo(dir.filePath(name)).isEmpty());
      QMessageBox* box = errorBox();
      QVERIFY(box != nullptr);
      QVERIFY(!QFile::exists(dir.filePath(name)));
      // Deleted so that the next round finds its own box and not this one.
      delete box;
    }
  }

  // The filter gives a bare name its ending; an offered ending the user typed is kept.
  void snapshotDialogWritesTheChosenFormat_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("start");
    const QString png = SnapshotDialog::kPngFilter, bmp = SnapshotDialog::kBmpFilter;
    const QByteArray pngStart("\x89PNG", 4), bmpStart("BM");
    QTest::newRow("bmp filter, bare name") << bmp << "shot1"
                                           << "shot1.bmp" << bmpStart;
    QTest::newRow("png filter, bare name") << png << "shot2"
                                           << "shot2.png" << pngStart;
    QTest::newRow("bmp filter, .png typed") << bmp << "shot3.png"
                                            << "shot3.png" << pngStart;
    QTest::newRow("png filter, .BMP typed") << png << "shot4.BMP"
                                            << "shot4.BMP" << bmpStart;
  }
  void snapshotDialogWritesTheChosenFormat() {
    QFETCH(QString, filter);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QByteArray, start);
    open();
    QVERIFY(waitForPictures(1));
    QTemporaryDir dir;
    QSettings().setValue("snapshotFolder", dir.path());
    runSnapshotDialog([&](SnapshotDialog* d) { type(d, filter, typed); });
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    QCOMPARE(head(dir.filePath(written)).left(start.size()), start);
    QVERIFY(errorBox() == nullptr);
  }

  // A refused ending keeps the dialog open with a note; the next dialog opens where the last
  // file went.
  void snapshotDialogAsksAgainAndRemembersTheFolder() {
    open();
    QVERIFY(waitForPictures(1));
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("pictures"));
    const QString folder = QDir(dir.filePath("pictures")).absolutePath();
    bool stayedOpen = false;
    QString note;
    runSnapshotDialog([&](SnapshotDialog* d) {
      type(d, SnapshotDialog::kBmpFilter, folder + "/shot.jpg");
      stayedOpen = d->isVisible() && d->result() != QDialog::Accepted;
      if (auto* box = d->findChild<QMessageBox*>("refusedName")) {
        note = box->text();
        box->close();
      }
      type(d, SnapshotDialog::kBmpFilter, folder + "/shot");
    });
    QVERIFY(stayedOpen);
    QCOMPARE(note, QString("Snapshots are saved as .png or .bmp files, not .jpg."));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"shot.bmp"});
    QString opened;
    runSnapshotDialog([&](SnapshotDialog* d) {
      opened = d->directory().absolutePath();
      d->reject();
    });
    QCOMPARE(opened, folder);
  }

  void spaceFreezesAndResumes() {
    open();
    QVERIFY(waitForPictures(2));
    QTest::keyClick(window_.get(), Qt::Key_Space);
    const uint64_t shown = window_->picture()->picturesShown();
    // Grabbing goes on during a freeze: this counter must grow by five while the number of shown
    // pictures stays the same.
    const uint64_t grabbed = window_->frames().framesGood();
    QTRY_VERIFY_WITH_TIMEOUT(window_->frames().framesGood() >= grabbed + 5, kWaitMs);
    QCOMPARE(window_->picture()->picturesShown(), shown);
    QTest::keyClick(window_.get(), Qt::Key_Space);
    QVERIFY(waitForPictures(3));
  }

  void pickerListsTheBoardsAndOpensTheChosenOne() {
    open(QString(kOneLumora) +
         R"(,{"family":"pellix","slot":4,"description":"second card","video":{"input":"ntsc"}})");
    auto* picker = child<QComboBox>("boardPicker");
    QCOMPARE(picker->count(), 2);
    QCOMPARE(picker->itemText(0), QString("0: Lumora, slot 1, first card"));
    QCOMPARE(picker->itemText(1), QString("1: Pellix, slot 4, second card"));
    QVERIFY(waitForPictures(2));
    picker->setCurrentIndex(1);
    // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so the
    // signal is sent by hand.
    emit picker->activated(1);
    QCOMPARE(window_->board()->entry().family, int(KORDAL_FAMILY_PELLIX));
    QVERIFY(waitForPictures(3));
    // The second board gets NTSC, so the picture size also proves that the source has changed.
    QCOMPARE(window_->picture()->picture().size(), QSize(640, 480));
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("counters")->text().contains("keeps no counters"), kWaitMs);
    QVERIFY(child<QLabel>("boardInfo")->text().startsWith("Pellix slot 4"));
  }

  // Exact counts on a made picture: bars of known luma, and the levels that leave out 0.5 %
  // on each side.
  void histogramCountsTheLumaOfEachPixel() {
    QImage p(100, 10, QImage::Format_RGB32);
    p.fill(Qt::black);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 100; ++x)
        p.setPixel(x, y,
                   x < 50   ? qRgb(0, 0, 0)
                   : x < 80 ? qRgb(255, 255, 0)
                   : x < 99 ? qRgb(0, 0, 255)
                            : qRgb(255, 255, 255));
    const Histogram h = lumaHistogram(p);
    QCOMPARE(h.pixels, uint64_t(1000));
    // Yellow (77 + 150) * 255 / 256 rounds to 226, blue 29 * 255 / 256 to 29.
    QCOMPARE(h.bins[0], 500u);
    QCOMPARE(h.bins[226], 300u);
    QCOMPARE(h.bins[29], 190u);
    QCOMPARE(h.bins[255], 10u);
    QCOMPARE(h.black, 0);
    // The ten white pixels are 1 %: the brightest level kept is white itself; with five the
    // level would be yellow's.
    QCOMPARE(h.white, 255);
    QCOMPARE(h.mean, (300.0 * 226 + 190.0 * 29 + 10.0 * 255) / 1000);
    const Histogram quarter = lumaHistogram(p, 2);
    QCOMPARE(quarter.pixels, uint64_t(250));
    QCOMPARE(quarter.bins[226], 75u);
    for (int y = 0; y < 10; ++y) p.setPixel(99, y, y < 5 ? qRgb(255, 255, 255) : qRgb(255, 255, 0));
    QCOMPARE(lumaHistogram(p).white, 226);
  }

  // The live histogram is made on the grab thread from the picture that is shown.
  void theLiveHistogramIsThatOfThePictureShown() {
    open();
    QVERIFY(waitForPictures(2));
    QVERIFY(!window_->picture()->histogram());
    QTest::keyClick(window_.get(), Qt::Key_H);
    QTRY_VERIFY_WITH_TIMEOUT(window_->picture()->histogram().has_value(), kWaitMs);
    QTest::keyClick(window_.get(), Qt::Key_Space);
    const Histogram shown = *window_->picture()->histogram();
    const Histogram wanted = lumaHistogram(window_->picture()->picture(), 2);
    QCOMPARE(shown.pixels, wanted.pixels);
    QVERIFY(shown.bins == wanted.bins);
    // The colour bars: black borders give the darkest level, the white bar the brightest.
    QVERIFY(shown.black < 20);
    QVERIFY2(shown.white > 235, qPrintable(QString::number(shown.white)));
    QTest::keyClick(window_.get(), Qt::Key_H);
    QVERIFY(!window_->picture()->histogram());
  }

  // A wheel notch zooms about the pointer: the picture point under it stays; a drag moves
  // the picture point with the pointer.
  void zoomKeepsThePointUnderThePointerAndDragPans() {
    open();
    QVERIFY(waitForPictures(2));
    PictureWidget* pic = window_->picture();
    QCOMPARE(pic->scale(), PictureWidget::Scale::Fit);
    const QPointF at(pic->width() * 0.3, pic->height() * 0.6);
    const QPointF under = pic->toPicture(at);
    const double fit = pic->zoom();
    QWheelEvent wheel(at, pic->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(pic, &wheel);
    QCOMPARE(pic->scale(), PictureWidget::Scale::Zoom);
    QVERIFY2(std::abs(pic->zoom() - fit * 1.25 * 1.25) < 1e-9, qPrintable(QString::number(pic->zoom())));
    QVERIFY(QLineF(pic->toWidget(under), at).length() < 1.0);
    QVERIFY(QLineF(pic->toPicture(at), under).length() < 1.0);
    QTest::mousePress(pic, Qt::LeftButton, {}, at.toPoint());
    QTest::mouseMove(pic, (at + QPointF(40, -25)).toPoint());
    QTest::mouseRelease(pic, Qt::LeftButton, {}, (at + QPointF(40, -25)).toPoint());
    QVERIFY(QLineF(pic->toWidget(under), at.toPoint() + QPointF(40, -25)).length() < 1.0);
    QTest::keyClick(window_.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(pic->scale(), PictureWidget::Scale::Fit);
    QCOMPARE(pic->zoom(), fit);
  }

  // Fit as the window shows it (read back from the window's own pixels, which the picture is
  // scaled into): the whole picture,
  // scaled, with black beside it.
  void fitShowsTheWholePictureScaled() {
    open();
    QVERIFY(waitForPictures(2));
    QTest::keyClick(window_.get(), Qt::Key_Space);
    PictureWidget* pic = window_->picture();
    pic->repaint();
    const double dpr = pic->devicePixelRatioF();
    // The window's own pixels, in screen pixels: its backing store.
    QPaintDevice* store = window_->backingStore()->paintDevice();
    QVERIFY(store != nullptr && store->devType() == QInternal::Image);
    const QImage shot = static_cast<QImage*>(store)->convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shot.size(), window_->size() * dpr);
    const QImage picture = pic->picture().convertToFormat(QImage::Format_RGB32);
    auto onScreen = [&](QPointF widgetPoint) {
      return shot.pixel((QPointF(pic->mapTo(window_.get(), QPoint(0, 0))) + widgetPoint).toPoint() * dpr);
    };
    const QRectF t = pic->targetRect();
    QVERIFY(std::abs(t.width() - pic->width()) < 1.0 || std::abs(t.height() - pic->height()) < 1.0);
    for (int i = 0; i < 8; ++i) {
      const QPointF at(32 + 88 * i + 44, 200 + 40 * (i % 3));
      const QRgb want = picture.pixel(at.toPoint()), got = onScreen(pic->toWidget(at));
      QVERIFY2(near(got, {qRed(want), qGreen(want), qBlue(want)}, 8),
               qPrintable(QString("bar %1: %2 for %3").arg(i).arg(got, 8, 16).arg(want, 8, 16)));
    }
    // Beside the picture (the widget is wider or taller than the picture's shape): black.
    const QPointF beside = t.width() < pic->width() - 4 ? QPointF(t.left() / 2, pic->height() / 2.0)
                                                        : QPointF(pic->width() / 2.0, t.top() / 2);
    if (beside.x() > 1 && beside.y() > 1) QVERIFY(near(onScreen(beside), {0, 0, 0}, 0));
  }

  // At 1:1 each picture pixel is one screen pixel, at whatever scale the screen runs (this
  // test also runs with QT_SCALE_FACTOR=2): the grabbed widget holds the picture's pixels.
  void oneToOneIsPixelExact() {
    open();
    QVERIFY(waitForPictures(2));
    QTest::keyClick(window_.get(), Qt::Key_Space);
    QTest::keyClick(window_.get(), Qt::Key_1, Qt::ControlModifier);
    PictureWidget* pic = window_->picture();
    const double dpr = pic->devicePixelRatioF();
    QCOMPARE(pic->zoom(), 1.0);
    QCOMPARE(pic->targetRect().size(), QSizeF(pic->picture().size()) / dpr);
    const QImage screen = pic->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = pic->picture().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = (pic->targetRect().topLeft() * dpr).toPoint();
    int compared = 0;
    for (int y = 0; y < picture.height(); y += 7)
      for (int x = 0; x < picture.width(); x += 5) {
        const QPoint s = origin + QPoint(x, y);
        if (!screen.rect().contains(s)) continue;
        QCOMPARE(screen.pixel(s) & 0xFFFFFF, picture.pixel(x, y) & 0xFFFFFF);
        ++compared;
      }
    QVERIFY(compared > 1000);
  }

#ifdef KORDAL_VIEW_DISCOVERER
  // Ctrl+R twice: a WebM file that GStreamer reads back at the board's size and rate, and the
  // status bar's time and size while it runs.
  void recordingWritesAFileAtTheBoardsSizeAndRate() {
    open();
    QVERIFY(waitForPictures(2));
    QTemporaryDir dir;
    QSettings().setValue("recordingFolder", dir.path());
    QTest::keyClick(window_.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(window_->recorder().running());
    QVERIFY(errorBox() == nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(window_->recorder().frames() >= 30, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("recording")->text().contains(" MB"), kWaitMs);
    QVERIFY2(child<QLabel>("recording")->text().contains("REC 00:0"),
             qPrintable(child<QLabel>("recording")->text()));
    QTest::keyClick(window_.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(!window_->recorder().running());
    QVERIFY(errorBox() == nullptr);
    const QStringList files = QDir(dir.path()).entryList({"*.webm"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
    QVERIFY(discoverer != nullptr);
    const QByteArray uri = QUrl::fromLocalFile(QDir(dir.path()).filePath(files.front())).toEncoded();
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.constData(), &error);
    QVERIFY2(info != nullptr && error == nullptr, error != nullptr ? error->message : "no information");
    GList* videos = gst_discoverer_info_get_video_streams(info);
    QVERIFY(videos != nullptr);
    auto* video = GST_DISCOVERER_VIDEO_INFO(videos->data);
    const int width = int(gst_discoverer_video_info_get_width(video));
    const int height = int(gst_discoverer_video_info_get_height(video));
    const int num = int(gst_discoverer_video_info_get_framerate_num(video));
    const int den = int(gst_discoverer_video_info_get_framerate_denom(video));
    const double seconds = double(gst_discoverer_info_get_duration(info)) / GST_SECOND;
    const uint64_t frames = window_->recorder().frames();
    gst_discoverer_stream_info_list_free(videos);
    gst_discoverer_info_unref(info);
    g_object_unref(discoverer);
    QCOMPARE(QSize(width, height), QSize(768, 576));
    QCOMPARE(double(num) / den, 25.0);
    // Stamped by arrival: the file lasts as long as the pictures took to come.
    QVERIFY2(std::abs(seconds - double(frames) / 25.0) < 0.25,
             qPrintable(QString("%1 s for %2 frames").arg(seconds).arg(frames)));
  }

  void aRecordingThatCannotBeWrittenSaysSo() {
    open();
    QVERIFY(waitForPictures(1));
    QTemporaryDir dir;
    QSettings().setValue("recordingFolder", dir.filePath("not-there"));
    window_->toggleRecording();
    QVERIFY(!window_->recorder().running());
    QVERIFY(errorBox() != nullptr);
    QVERIFY2(errorBox()->text().startsWith("Cannot record to " + dir.filePath("not-there")),
             qPrintable(errorBox()->text()));
    QVERIFY(!window_->findChild<QAction*>("record")->isChecked());
  }
#endif

  // The window fits the screen. Full screen is the picture alone; leaving it brings back what was shown, and
  // a closed controls dock stays closed. Ctrl+Q closes the window.
  void fullScreenShowsThePictureAloneAndCtrlQQuits() {
    open();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Opened within the screen's free area (the offscreen screen is smaller than 1180x720).
    const QSize free = window_->screen()->availableSize();
    QVERIFY2(window_->width() <= free.width() && window_->height() <= free.height(),
             qPrintable(QString("%1x%2 on %3x%4")
                            .arg(window_->width())
                            .arg(window_->height())
                            .arg(free.width())
                            .arg(free.height())));
    auto* dock = child<QDockWidget>("controlsDock");
    auto* bar = child<QToolBar>("boardBar");
    QTest::keyClick(window_.get(), Qt::Key_F);
    QTRY_VERIFY(window_->isFullScreen());
    QVERIFY(!bar->isVisible() && !dock->isVisible() && !window_->menuBar()->isVisible() &&
            !window_->statusBar()->isVisible());
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QTRY_VERIFY(!window_->isFullScreen());
    QVERIFY(bar->isVisible() && dock->isVisible() && window_->statusBar()->isVisible());
    QTest::keyClick(window_.get(), Qt::Key_D, Qt::ControlModifier);
    QVERIFY(!dock->isVisible());
    QTest::keyClick(window_.get(), Qt::Key_F);
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QTRY_VERIFY(!window_->isFullScreen());
    QVERIFY(!dock->isVisible() && bar->isVisible());
    QTest::keyClick(window_.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!window_->isVisible());
  }

  void noSignalShowsABannerUntilTheSignalIsBack() {
    open();
    QVERIFY(waitForPictures(2));
    sim::board(0).setVideoInput(sim::VideoInput::None);
    QTRY_COMPARE_WITH_TIMEOUT(window_->picture()->banner(), QString("No signal"), kWaitMs);
    QCOMPARE(child<QLabel>("signal")->text(), QString("no signal"));
    sim::board(0).setVideoInput(sim::VideoInput::Pal);
    QTRY_COMPARE_WITH_TIMEOUT(window_->picture()->banner(), QString(), kWaitMs);
  }

  // The PCI-Express card is re-opened by the SDK after its arrival; the CardBus card, which
  // has no arrival event, by the viewer once it is listed again.
  void removalShowsABannerAndArrivalResumes_data() {
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("label");
    QTest::newRow("lumora") << QString(kOneLumora) << "0: Lumora, slot 1, first card";
    QTest::newRow("pellix") << R"({"family":"pellix","slot":3,"description":"third card"})"
                            << "0: Pellix, slot 3, third card";
  }
  void removalShowsABannerAndArrivalResumes() {
    QFETCH(QString, board);
    QFETCH(QString, label);
    open(board);
    QVERIFY(waitForPictures(2));
    sim::Board card = sim::board(0);
    card.remove();
    QTRY_COMPARE_WITH_TIMEOUT(window_->picture()->banner(), QString("Card removed"), kWaitMs);
    QCOMPARE(child<QComboBox>("boardPicker")->itemText(0), QString("No board present"));
    // Read while the card is gone, so the growth awaited below shows that grabbing has resumed.
    const uint64_t before = window_->frames().framesGood();
    card.insert();
    QTRY_VERIFY_WITH_TIMEOUT(window_->link() == MainWindow::Link::Live, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window_->frames().framesGood() > before + 3, kWaitMs);
    QCOMPARE(window_->picture()->banner(), QString());
    QCOMPARE(child<QComboBox>("boardPicker")->itemText(0), label);
    QVERIFY(errorBox() == nullptr);
  }

  // Noticed by the window's own look: banner, controls and auto-crop off, nothing live said,
  // no box. Back: the controls come on with the values read from the board.
  void removalDisablesTheControlsAndArrivalReadsThemBack() {
    open();
    QVERIFY(waitForPictures(2));
    auto* controls = child<ControlsPanel>("controls");
    auto* spin = child<QSpinBox>("brightnessSpin");
    QVERIFY(controls->isEnabled());
    // Changed behind the window's back: only a read-back shows it.
    int32_t applied = 0;
    QCOMPARE(KORDAL_SetControl(window_->board()->handle(), KORDAL_CONTROL_BRIGHTNESS, 77, &applied), 0u);
    sim::Board card = sim::board(0);
    card.remove();
    QTRY_COMPARE_WITH_TIMEOUT(window_->picture()->banner(), QString("Card removed"), kWaitMs);
    QVERIFY(!controls->isEnabled());
    QVERIFY(!child<QPushButton>("autoCrop")->isEnabled());
    QVERIFY2(!child<QLabel>("boardInfo")->text().contains("present"),
             qPrintable(child<QLabel>("boardInfo")->text()));
    QVERIFY(child<QLabel>("boardInfo")->text().contains("card removed"));
    QCOMPARE(child<QLabel>("signal")->text(), QString("card removed"));
    QVERIFY(window_->findChildren<QMessageBox*>().isEmpty());
    card.insert();
    QTRY_VERIFY_WITH_TIMEOUT(window_->link() == MainWindow::Link::Live, kWaitMs);
    QVERIFY(controls->isEnabled());
    const int32_t now = window_->board()->control(KORDAL_CONTROL_BRIGHTNESS);
    QCOMPARE(spin->value(), now);
    QCOMPARE(child<QLabel>("brightnessReadBack")->text(), QString("read %1").arg(now));
    QVERIFY(window_->findChildren<QMessageBox*>().isEmpty());
  }

  // A control used in the moment between the removal and the window's next look: the widget
  // keeps the board's last value and one note names the removal.
  void aControlMeetingTheRemovedCardGivesOneNote() {
    open();
    QVERIFY(waitForPictures(1));
    auto* spin = child<QSpinBox>("brightnessSpin");
    const int before = spin->value();
    sim::board(0).remove();
    spin->setValue(before == 200 ? 201 : 200);
    QCOMPARE(spin->value(), before);
    QCOMPARE(window_->link(), MainWindow::Link::Removed);
    QVERIFY(!child<ControlsPanel>("controls")->isEnabled());
    QCOMPARE(window_->findChildren<QMessageBox*>().size(), 1);
    QVERIFY(noteBox() != nullptr);
    QVERIFY2(noteBox()->text().contains("removed"), qPrintable(noteBox()->text()));
    QTest::qWait(600);
    QCOMPARE(window_->findChildren<QMessageBox*>().size(), 1);
  }

  // A typed number goes to the board once, on Enter; a dragged slider sends its newest
  // position a moment later, and at once when it is let go.
  void typedNumbersAndSliderMovesAreSentOnce() {
    open();
    QVERIFY(waitForPictures(1));
    auto* spin = child<QSpinBox>("brightnessSpin");
    auto* slider = child<QSlider>("brightnessSlider");
    const int before = sim::board(0).decoderRegister(0x0A);
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, "200");
    QCOMPARE(int(sim::board(0).decoderRegister(0x0A)), before);
    QTest::keyClick(spin, Qt::Key_Return);
    QCOMPARE(int(sim::board(0).decoderRegister(0x0A)), 200);
    for (int v = 0; v <= 100; ++v) slider->setValue(v);
    QCOMPARE(int(sim::board(0).decoderRegister(0x0A)), 200);
    QCOMPARE(spin->value(), 100);
    QTRY_COMPARE_WITH_TIMEOUT(int(sim::board(0).decoderRegister(0x0A)), 100, kWaitMs);
    slider->setSliderDown(true);
    for (int v = 101; v <= 150; ++v) slider->setValue(v);
    slider->setSliderDown(false);
    QCOMPARE(int(sim::board(0).decoderRegister(0x0A)), 150);
    QCOMPARE(child<QLabel>("brightnessReadBack")->text(), QString("read 150"));
  }

  // Another process's upgrade holds the card's machine-wide lock (here the test's own, which
  // the window cannot tell apart): a notice naming the holder while it lasts.
  void anUpgradeElsewhereIsShownWhileItHoldsTheCard() {
    open();
    QVERIFY(waitForPictures(1));
    QCOMPARE(window_->picture()->notice(), QString());
    const std::u16string path = QString::fromStdString(window_->board()->entry().devicePath).toStdU16String();
    {
      kordal::client::CardLock lock;
      QCOMPARE(int(lock.acquire(path)), int(kordal::client::CardLock::Status::Held));
      QTRY_VERIFY_WITH_TIMEOUT(!window_->picture()->notice().isEmpty(), kWaitMs);
      const QString notice = window_->picture()->notice();
      QVERIFY2(notice.startsWith("Firmware upgrade in progress by process " + QString::number(getpid())),
               qPrintable(notice));
    }
    QTRY_COMPARE_WITH_TIMEOUT(window_->picture()->notice(), QString(), kWaitMs);
    QVERIFY(window_->findChildren<QMessageBox*>().isEmpty());
  }

  void withoutABoardItWaitsAndOpensOneThatAppears() {
    QCOMPARE(QString::fromStdString(sim::configure(R"({"boards":[]})")), QString());
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QCOMPARE(window_->picture()->banner(), QString("No board present"));
    QCOMPARE(window_->link(), MainWindow::Link::NoBoard);
    QVERIFY(!child<QPushButton>("autoCrop")->isEnabled());
    // Nothing to save is information, not a failure.
    window_->snapshot();
    QVERIFY(noteBox() != nullptr && errorBox() == nullptr);
    QCOMPARE(noteBox()->icon(), QMessageBox::Information);
    QCOMPARE(noteBox()->text(), QString("There is no picture to save yet."));
    delete noteBox();
    QCOMPARE(QString::fromStdString(sim::configure(R"({"boards":[)" + std::string(kOneLumora) + "]}")),
             QString());
    QVERIFY(waitForPictures(2));
    QCOMPARE(window_->picture()->banner(), QString());
  }

  void aBoardThatDoesNotOpenIsReportedWithTheSdkText() {
    // Another program holds the card: it is listed but does not open.
    open(R"({"family":"pellix","slot":2,"faults":{"claimed":true}})");
    QVERIFY(child<QComboBox>("boardPicker")->itemText(0).startsWith("0: Pellix, slot 2, "));
    // No wait is needed, the failed attempt has been reported by the time open() returns.
    QMessageBox* box = errorBox();
    QVERIFY(box != nullptr);
    QVERIFY2(box->text().contains("SDK error"), qPrintable(box->text()));
    QCOMPARE(window_->board(), nullptr);
    QCOMPARE(window_->picture()->banner(), QString("Board not open"));
    // It is not tried again behind the user's back, one box after another.
    QTest::qWait(1500);
    QCOMPARE(window_->findChildren<QMessageBox*>("errorBox").size(), 1);
    // Once the other program lets go, choosing it again opens it.
    sim::board(0).setClaimedElsewhere(false);
    // The index is 0 already; choosing the same entry again must still start a new attempt.
    emit child<QComboBox>("boardPicker")->activated(0);
    QVERIFY(window_->board() != nullptr);
    QVERIFY(waitForPictures(2));
  }
};

// Supplies main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(ViewTest)
#include "test_view.moc"
