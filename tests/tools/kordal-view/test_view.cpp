// SPDX-License-Identifier: LGPL-2.1-or-later
// The viewer against the simulated boards: live picture, controls, auto-crop, snapshots,
// freeze, the board picker, and the banners of a missing signal and a removed card.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "ControlsPanel.h"
#include "MainWindow.h"
#include "PictureWidget.h"
#include "Snapshot.h"
#include "sim/control.h"

using namespace kview;

namespace {

constexpr int kWaitMs = 8000;

const char* kOneLumora = R"({"family":"lumora","slot":1,"description":"first card"})";

struct Rgb {
  int r, g, b;
};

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
  void initTestCase() {
    sim::setPersistence(false);
    sim::setQuiet(true);
  }
  void cleanup() { window_.reset(); }

  void pictureShowsTheColourBarsInsideTheBorders() {
    open();
    QVERIFY(waitForPictures(3));
    const QImage p = window_->picture()->picture().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(p.size(), QSize(768, 576));
    // Default borders 32/32/16/16: eight bars across the 704 active pixels.
    const Rgb bars[7] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    for (int i = 0; i < 7; ++i) {
      const QRgb px = p.pixel(32 + 88 * i + 44, 200);
      QVERIFY2(near(px, bars[i], 12), qPrintable(QString("bar %1: %2").arg(i).arg(px, 8, 16)));
    }
    const QRgb grey = p.pixel(32 + 88 * 7 + 44, 200);
    QVERIFY(qRed(grey) == qGreen(grey) && qGreen(grey) == qBlue(grey) && qRed(grey) > 40 && qRed(grey) < 215);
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
    QCOMPARE(w.xOffset, 28u);
    QCOMPARE(w.xActive, 646u);
    QCOMPARE(w.yOffset, 16);
    QCOMPARE(w.yActive, 544u);
    QCOMPARE(window_->picture()->cropText(),
             QString("50 Hz window: xOffset=28 xActive=646 yOffset=16 yActive=544"));
    // The rectangle lies on the lit area of the picture, to within the rounding to samples.
    const QRectF r = window_->picture()->cropRect();
    QVERIFY2(std::abs(r.left() - 32) < 3 && std::abs(r.right() - 736) < 3 && std::abs(r.top() - 16) < 1 &&
                 std::abs(r.bottom() - 560) < 1,
             qPrintable(QString("%1,%2 %3x%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height())));
    // The live picture went on after the measurement.
    QVERIFY(waitForPictures(3));
    child<QPushButton>("applyCrop")->click();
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
    QVERIFY(window_->cropRunning());
    window_.reset();
    QCOMPARE(sim::board(0).openHandles(), 0u);
  }

  void snapshotFilesHoldThePicture() {
    open();
    QVERIFY(waitForPictures(2));
    QTest::keyClick(window_.get(), Qt::Key_Space);
    QVERIFY(window_->frozen());
    const QImage shown = window_->picture()->picture().convertToFormat(QImage::Format_RGB888);
    QTemporaryDir dir;
    for (const char* name : {"shot.png", "shot.bmp"}) {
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
    emit picker->activated(1);
    QCOMPARE(window_->board()->entry().family, int(KORDAL_FAMILY_PELLIX));
    QVERIFY(waitForPictures(3));
    QCOMPARE(window_->picture()->picture().size(), QSize(640, 480));
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("counters")->text().contains("keeps no counters"), kWaitMs);
    QVERIFY(child<QLabel>("boardInfo")->text().startsWith("Pellix slot 4"));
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
    emit child<QComboBox>("boardPicker")->activated(0);
    QVERIFY(window_->board() != nullptr);
    QVERIFY(waitForPictures(2));
  }
};

QTEST_MAIN(ViewTest)
#include "test_view.moc"
