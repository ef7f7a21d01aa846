// SPDX-License-Identifier: LGPL-2.1-or-later
#include "MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

#include "ControlsPanel.h"
#include "PictureWidget.h"
#include "Snapshot.h"
#include "kordal/card_lock.h"

namespace kview {
namespace {

// Runs the viewer's window: it opens a board, shows the pictures a FrameSink hands over, and
// offers snapshot, recording and auto-crop. A 250 ms poll follows the board through link_: Live
// turns to Removed when a status query fails, to Settling when one succeeds again, and back to
// Live after the grab has been restarted. startGrab() starts from config_ and writes back what the
// board took. While cropThread_ is set a measurement is using the board, so opening, status
// polling and applying a window hold off.
constexpr int kPollMs = 250;
// The SDK re-opens a removed card 500 ms after its arrival and then re-applies its last
// configuration on a thread of its own; the grab is restarted only after that has settled.
constexpr int kSettleMs = 700;
// A board the SDK does not re-open by itself is opened again once it is listed again.
constexpr int kReopenAfterMs = 3000;
// Least time between two listings by poll(), both with no board open and while the open one is
// removed. It is checked on poll ticks, so the real interval is rounded up to the next tick.
constexpr int kRelistMs = 1000;
// Luminance a lit pixel exceeds, as kordal-ctl's autocrop uses by default.
constexpr uint32_t kCropThreshold = 32;

// A nonzero videoFrequency selects the NTSC geometry (60 Hz), zero the PAL one. The result refers
// into `c`, so `c` has to outlive it.
const SnapData& activeWindow(const CameraConfig& c) {
  return c.videoFrequency != 0 ? c.snapDataNTSC : c.snapDataPAL;
}

// Drawn rather than shipped: a lens in a frame, in the colours of the live picture's bars.
QIcon viewerIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing is laid out on a 16 by 16 grid and u is one grid unit in pixels. At size 32 u is
    // 2, so the bars start at x = 4, 10, 16 and 22, are 6 wide and end at 28.
    const double u = size / 16.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 44, 52));
    p.drawRoundedRect(QRectF(0.5 * u, 2.5 * u, 15 * u, 11 * u), 2 * u, 2 * u);
    const QColor bars[] = {QColor(255, 255, 0), QColor(0, 255, 255), QColor(0, 200, 0), QColor(255, 0, 255)};
    for (int i = 0; i < 4; ++i) {
      p.setBrush(bars[i]);
      p.drawRect(QRectF((2 + 3 * i) * u, 4 * u, 3 * u, 8 * u));
    }
    p.setBrush(QColor(20, 20, 20, 200));
    p.drawEllipse(QPointF(8 * u, 8 * u), 3.2 * u, 3.2 * u);
    p.setBrush(QColor(120, 170, 255));
    p.drawEllipse(QPointF(8 * u, 8 * u), 1.6 * u, 1.6 * u);
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("kordal-view");
  setWindowIcon(viewerIcon());
  auto* top = new QToolBar("Board", this);
  boardBar_ = top;
  top->setObjectName("boardBar");
  top->setMovable(false);
  picker_ = new QComboBox(top);
  picker_->setObjectName("boardPicker");
  picker_->setMinimumContentsLength(30);
  info_ = new QLabel(top);
  info_->setObjectName("boardInfo");
  top->addWidget(picker_);
  top->addSeparator();
  top->addWidget(info_);
  addToolBar(Qt::TopToolBarArea, top);

  picture_ = new PictureWidget(this);
  picture_->setFocusPolicy(Qt::StrongFocus);
  setCentralWidget(picture_);

  dock_ = new QDockWidget("Video input", this);
  dock_->setObjectName("controlsDock");
  // Moved to either side, floated or closed (View > Controls brings it back).
  dock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable |
                     QDockWidget::DockWidgetFloatable);
  dock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  // Scrolled when the screen is too small for it, instead of cut off.
  auto* scroll = new QScrollArea(dock_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* side = new QWidget(scroll);
  auto* layout = new QVBoxLayout(side);
  controls_ = new ControlsPanel(side);
  controls_->setObjectName("controls");
  layout->addWidget(controls_);
  cropButton_ = new QPushButton("Auto-crop (A)", side);
  cropButton_->setObjectName("autoCrop");
  applyCropButton_ = new QPushButton("Apply window", side);
  applyCropButton_->setObjectName("applyCrop");
  applyCropButton_->setEnabled(false);
  cropLabel_ = new QLabel("No window measured", side);
  cropLabel_->setObjectName("cropWindow");
  cropLabel_->setWordWrap(true);
  layout->addWidget(cropButton_);
  layout->addWidget(cropLabel_);
  layout->addWidget(applyCropButton_);
  layout->addStretch(1);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(side);
  // The horizontal bar is off, so a narrower dock would cut the controls. The width of the
  // vertical bar is added so that its appearance does not take room from them. The hint is read
  // here because the layout has its widgets by now.
  scroll->setMinimumWidth(side->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
  dock_->setWidget(scroll);
  addDockWidget(Qt::RightDockWidgetArea, dock_);

  rateLabel_ = new QLabel(this);
  rateLabel_->setObjectName("frameRate");
  countersLabel_ = new QLabel(this);
  countersLabel_->setObjectName("counters");
  signalLabel_ = new QLabel(this);
  signalLabel_->setObjectName("signal");
  statusBar()->addWidget(rateLabel_);
  zoomLabel_ = new QLabel(this);
  zoomLabel_->setObjectName("zoom");
  statusBar()->addWidget(zoomLabel_);
  statusBar()->addWidget(countersLabel_, 1);
  recordLabel_ = new QLabel(this);
  recordLabel_->setObjectName("recording");
  statusBar()->addPermanentWidget(recordLabel_);
  statusBar()->addPermanentWidget(signalLabel_);

  // Needs dock_ and picture_, which its actions use, and has to come before setCropEnabled(),
  // which switches autoCropAction_.
  buildActions();
  setCropEnabled(false);
  connect(cropButton_, &QPushButton::clicked, this, &MainWindow::startAutoCrop);
  connect(applyCropButton_, &QPushButton::clicked, this, &MainWindow::applyCropWindow);
  connect(controls_, &ControlsPanel::failed, this, &MainWindow::onControlFailed);
  connect(picker_, &QComboBox::activated, this, &MainWindow::onBoardChosen);

  // The grab thread only posts; a second post waits until the first has been taken.
  sink_.setNotify(
      [this] { QMetaObject::invokeMethod(this, &MainWindow::onFrameReady, Qt::QueuedConnection); });

  // The three timers run before relistBoards() and openBoard() are first called, since those
  // restart them and poll() reads their elapsed time.
  rateTimer_.start();
  relistTimer_.start();
  linkTimer_.start();
  // Opening a board starts the grab thread, so this waits until the notify callback is in place:
  // setNotify() stores it without a lock.
  relistBoards();
  if (!boards_.empty())
    openBoard(boards_.front());
  else
    picture_->setBanner("No board present");
  connect(&pollTimer_, &QTimer::timeout, this, &MainWindow::poll);
  pollTimer_.start(kPollMs);
  // As large as it was made for, but never past the screen's free area.
  QSize size(1180, 720);
  // On a free area of 1280 x 720 the limit is 1203 x 677, so the window becomes 1180 x 677.
  if (const QScreen* s = screen()) size = size.boundedTo(s->availableSize() * 0.94);
  resize(size);
  picture_->setFocus();
}

MainWindow::~MainWindow() {
  pollTimer_.stop();
  // The tap goes before the recorder stops: setTap() waits for a call under way, so no picture is
  // pushed into a recorder that is being shut down.
  sink_.setTap({});
  recorder_.stop();
  if (cropThread_ != nullptr) {
    // The measuring thread works on the board's handle, so it has to end before closeBoard()
    // releases the board.
    cropThread_->wait();
    delete cropThread_;
  }
  closeBoard();
}

void MainWindow::buildActions() {
  QMenu* file = menuBar()->addMenu("&File");
  QMenu* view = menuBar()->addMenu("&View");
  // `slot` may be a MainWindow method or a lambda; connect() with `this` as context takes both and
  // drops the connection when the window goes.
  auto add = [this](QMenu* menu, const QString& text, const QKeySequence& key, const char* name, auto slot) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    menu->addAction(a);
    // Added to the window as well as to the menu: Qt does not fire the shortcut of an action whose
    // widgets are all hidden, and full screen hides the menu bar.
    addAction(a);
    return a;
  };
  add(file, "&Snapshot...", QKeySequence(Qt::CTRL | Qt::Key_S), "snapshot", &MainWindow::snapshot);
  recordAction_ =
      add(file, "&Record", QKeySequence(Qt::CTRL | Qt::Key_R), "record", &MainWindow::toggleRecording);
  recordAction_->setCheckable(true);
  file->addSeparator();
  add(file, "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), "quit", &MainWindow::close);
  add(view, "&Freeze", Qt::Key_Space, "freeze", &MainWindow::toggleFreeze);
  add(view, "F&ull screen", Qt::Key_F, "fullScreen", &MainWindow::toggleFullScreen);
  autoCropAction_ = add(view, "&Auto-crop", Qt::Key_A, "autoCropAction", &MainWindow::startAutoCrop);
  view->addSeparator();
  add(view, "Fit to &window", QKeySequence(Qt::CTRL | Qt::Key_0), "fit", &MainWindow::setFit);
  add(view, "&1:1", QKeySequence(Qt::CTRL | Qt::Key_1), "oneToOne", &MainWindow::setOneToOne);
  // Zooms about the middle of the widget. The factors in and out are reciprocal (1.25 * 0.8 = 1),
  // so a step each way cancels out.
  add(view, "Zoom &in", QKeySequence(Qt::CTRL | Qt::Key_Plus), "zoomIn",
      [this] { picture_->zoomAt(1.25, QPointF(picture_->width() / 2.0, picture_->height() / 2.0)); });
  add(view, "Zoom &out", QKeySequence(Qt::CTRL | Qt::Key_Minus), "zoomOut",
      [this] { picture_->zoomAt(0.8, QPointF(picture_->width() / 2.0, picture_->height() / 2.0)); });
  view->addSeparator();
  histogramAction_ =
      add(view, "&Histogram", Qt::Key_H, "histogram", [this] { setHistogramShown(!histogramShown_); });
  histogramAction_->setCheckable(true);
  QAction* controls = dock_->toggleViewAction();
  controls->setText("&Controls");
  controls->setObjectName("showControls");
  controls->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  view->addAction(controls);
  addAction(controls);
  auto* leave = new QAction(this);
  leave->setShortcut(Qt::Key_Escape);
  connect(leave, &QAction::triggered, this, [this] {
    // Escape leaves full screen but does not enter it, hence the test before the toggle.
    if (isFullScreen()) toggleFullScreen();
  });
  addAction(leave);
}

void MainWindow::setHistogramShown(bool shown) {
  histogramShown_ = shown;
  histogramAction_->setChecked(shown);
  // For a live picture the sink computes the histogram on the grab thread and onFrameReady()
  // passes it on, so the display is cleared below until the next frame brings one.
  sink_.setHistogramEnabled(shown);
  // A frozen picture gets no more frames: its histogram is made once, here.
  picture_->setHistogram(shown && frozen_ && !picture_->picture().isNull()
                             ? std::optional<Histogram>(lumaHistogram(picture_->picture()))
                             : std::nullopt);
}

void MainWindow::relistBoards() {
  boards_ = listBoards();
  relistTimer_.restart();
  // Keeps the picker quiet while its rows are rebuilt. The rows follow boards_ index for index,
  // which onBoardChosen() relies on.
  const QSignalBlocker block(picker_);
  picker_->clear();
  int current = -1;
  for (const BoardEntry& b : boards_) {
    picker_->addItem(boardLabel(b));
    if (board_ != nullptr && b.devicePath == board_->entry().devicePath) current = picker_->count() - 1;
  }
  if (boards_.empty()) picker_->addItem("No board present");
  // When the open board is not listed, or none is open, the first row is shown; that selects a row
  // without opening anything.
  picker_->setCurrentIndex(current >= 0 ? current : 0);
}

void MainWindow::onBoardChosen(int row) {
  // The placeholder row "No board present" has no entry behind it: with boards_ empty, row 0 fails
  // the size test and is ignored.
  if (row < 0 || size_t(row) >= boards_.size()) return;
  // Choosing the board that is already delivering changes nothing. If it is removed, settling or
  // without a running grab, the choice falls through and opens it afresh, which is how the user
  // retries.
  if (board_ != nullptr && boards_[size_t(row)].devicePath == board_->entry().devicePath &&
      link_ == Link::Live && sink_.running())
    return;
  openBoard(boards_[size_t(row)]);
}

void MainWindow::closeBoard() {
  // The order matters: the recording is finished while its source still exists, delivery stops
  // before the handle goes, and the controls drop their raw pointer before board_ is destroyed.
  if (recorder_.running()) stopRecording();
  sink_.stop();
  controls_->setBoard(nullptr);
  board_.reset();
  link_ = Link::NoBoard;
  linkTimer_.restart();
  setCropEnabled(false);
}

// Disabling takes the apply button along, but enabling leaves it alone: it becomes usable when
// finishAutoCrop() has a window to offer.
void MainWindow::setCropEnabled(bool enabled) {
  cropButton_->setEnabled(enabled);
  autoCropAction_->setEnabled(enabled);
  if (!enabled) applyCropButton_->setEnabled(false);
}

void MainWindow::openBoard(const BoardEntry& entry) {
  // The measuring thread holds the handle of the open board, so that board must not be closed
  // under it. The request is dropped, not queued.
  if (cropThread_ != nullptr) return;
  closeBoard();
  // A measured window belongs to the board it was measured on, so it is forgotten together with
  // its overlay and label.
  hasCrop_ = false;
  picture_->setCropOverlay(QRectF(), QString());
  applyCropButton_->setEnabled(false);
  cropLabel_->setText("No window measured");
  try {
    board_ = std::make_unique<Board>(entry);
    config_ = board_->currentConfig();
  } catch (const Error& e) {
    // The constructor may have succeeded before currentConfig() threw; the reset makes sure no
    // half-opened board is left for poll() to query.
    board_.reset();
    // Remembered so that poll(), which opens the first listed board while none is open, does not
    // fail on this one again at each listing and stack up error boxes. A choice in the picker does
    // not look at it.
    failedPath_ = entry.devicePath;
    picture_->setBanner("Board not open");
    info_->setText(QString());
    showError(QString("%1\n%2").arg(boardLabel(entry), errorText(e)));
    return;
  }
  failedPath_.clear();
  showInfo();
  controls_->setBoard(board_.get());
  link_ = Link::Live;
  setCropEnabled(true);
  picture_->setBanner(startGrab() ? QString() : QString("No live picture"));
  linkTimer_.restart();
  // Comes last because it replaces boards_, and `entry` can be a reference into that list.
  relistBoards();
}

// Needs an open board. The start works on a copy, since the sink writes into the configuration it
// is given; config_ takes the result after success and keeps its old value after a failure.
// `report` false suppresses the error box.
bool MainWindow::startGrab(bool report) {
  CameraConfig c = config_;
  if (uint32_t code = sink_.start(board_->handle(), c); code != 0) {
    if (report) showError(sentence("starting the live picture failed: " + kordal::client::describe(code)));
    return false;
  }
  config_ = c;
  // The sink's count runs on across grabs, so the rate is measured from its present value; -1
  // marks that no full interval has passed and shows as "measuring".
  rateFrames_ = sink_.framesGood();
  rateTimer_.restart();
  rate_ = -1;
  return true;
}

void MainWindow::showInfo() {
  if (board_ == nullptr) {
    info_->setText(QString());
    return;
  }
  const BoardInfo i = board_->info();
  // When the status query fails, the standard, the frequency and the signal are shown as unknown
  // instead of being read from `s`.
  VideoStatus s;
  const bool ok = board_->videoStatus(s) == 0;
  const BoardEntry& e = board_->entry();
  info_->setText(
      QString("%1 slot %2 | firmware %3 (%4) | %5 edition | driver %6 | %7, %8 | signal %9")
          .arg(familyName(e.family))
          .arg(e.slot)
          .arg(i.revision, i.image, i.edition, i.driver)
          .arg(ok ? QString::fromStdString(kordal::client::standardName(s.standard)) : QString("?"))
          .arg(ok ? (s.frequency != 0 ? QString("60 Hz") : QString("50 Hz")) : QString("?"))
          .arg(!ok              ? QString("unknown")
               : s.present != 0 ? QString("present")
                                : QString("none")));
}

void MainWindow::onFrameReady() {
  std::optional<Histogram> histogram;
  // Taken even when frozen: the sink notifies again only after takeNewest(), so leaving the
  // picture there would end the updates for good. A frozen window drops what it takes.
  const QImage picture = sink_.takeNewest(&histogram);
  if (picture.isNull() || frozen_) return;
  picture_->setPicture(picture);
  if (histogramShown_ && histogram) picture_->setHistogram(histogram);
}

void MainWindow::checkUpgrade() {
  // A card held for writing belongs to an upgrade in another process: say so for as long as
  // it lasts, and show the firmware the card has once it is let go.
  QString text;
  if (board_ != nullptr) {
    const std::u16string path = QString::fromStdString(board_->entry().devicePath).toStdU16String();
    // A holder that merely reads does not count as an upgrade.
    if (const std::optional<kordal::client::CardHolder> h = kordal::client::cardHolder(path);
        h && !h->reading)
      text = QString("Firmware upgrade in progress by %1: the picture may stop until the card is back")
                 .arg(QString::fromStdString(h->text()));
  }
  // Runs on each poll, so an unchanged notice returns here. Past this line the text has changed,
  // and going from some text to none means the upgrade has let go of the card.
  if (text == picture_->notice()) return;
  const bool ended = !picture_->notice().isEmpty() && text.isEmpty();
  picture_->setNotice(text);
  if (ended && board_ != nullptr && link_ == Link::Live) showInfo();
}

void MainWindow::poll() {
  showRecording();
  checkUpgrade();
  if (cropThread_ != nullptr) return;  // the board belongs to the measurement now
  // With no board open the list is renewed about once a second and its first entry opened, unless
  // that is the one that failed last.
  if (board_ == nullptr) {
    if (relistTimer_.elapsed() >= kRelistMs) {
      relistBoards();
      if (!boards_.empty() && boards_.front().devicePath != failedPath_) openBoard(boards_.front());
    }
    showCounters();
    return;
  }
  VideoStatus s;
  if (board_->videoStatus(s) != 0) {
    // The first failed query enters Removed, from Live as well as from Settling. Later ones renew
    // the list, and after kReopenAfterMs the same device path is opened as a new board. A card
    // that answers again earlier takes the Settling way below.
    if (link_ != Link::Removed) {
      enterRemoved(false);
    } else if (relistTimer_.elapsed() >= kRelistMs) {
      relistBoards();
      if (linkTimer_.elapsed() >= kReopenAfterMs)
        for (const BoardEntry& b : boards_)
          if (b.devicePath == board_->entry().devicePath) {
            openBoard(b);
            // openBoard() relists, which replaces the boards_ this loop walks, so the loop must
            // not go on.
            return;
          }
    }
    showCounters();
    return;
  }
  if (link_ == Link::Removed) {
    link_ = Link::Settling;
    linkTimer_.restart();
    picture_->setBanner("Card arrived: starting");
    return;
  }
  if (link_ == Link::Settling) {
    // With a poll each 250 ms the ticks at about 250 and 500 ms return here and the one at about
    // 750 ms restarts the grab.
    if (linkTimer_.elapsed() < kSettleMs) return;
    // A failure is shown once; choosing the board again retries.
    startGrab();
    // Set whether or not the grab started. Without a running grab the banner below reads "No live
    // picture", and the board can be chosen again.
    link_ = Link::Live;
    linkTimer_.restart();
    relistBoards();
    showInfo();
    removalTold_ = false;
    controls_->setAvailable(true);
    setCropEnabled(true);
  }
  present_ = s.present != 0;
  picture_->setBanner(!sink_.running() ? QString("No live picture")
                      : present_       ? QString()
                                       : QString("No signal"));
  showCounters();
}

void MainWindow::showCounters() {
  if (rateTimer_.elapsed() >= 1000) {
    const uint64_t n = sink_.framesGood();
    // restart() returns the milliseconds since the last reading and begins the next interval in
    // the same step, so no time is lost between two readings. 26 frames in 1040 ms give 25.0.
    rate_ = double(n - rateFrames_) * 1000.0 / double(rateTimer_.restart());
    rateFrames_ = n;
  }
  const QString rate = rate_ < 0 ? QString("measuring") : QString("%1 frames/s").arg(rate_, 0, 'f', 1);
  rateLabel_->setText(rate + (frozen_ ? " (frozen)" : ""));
  const int percent = int(std::lround(picture_->zoom() * 100));
  zoomLabel_->setText(picture_->scale() == PictureWidget::Scale::Fit ? QString("Fit (%1 %)").arg(percent)
                                                                     : QString("Zoom %1 %").arg(percent));
  // Keeps grabCounters() from being asked of a card that is removed or settling; the sink's own
  // totals stand in.
  if (board_ == nullptr || link_ != Link::Live) {
    countersLabel_->setText(QString("%1 shown, %2 failed").arg(sink_.framesGood()).arg(sink_.framesFailed()));
    signalLabel_->setText(link_ == Link::NoBoard ? "no board" : "card removed");
    return;
  }
  const GrabCounters c = board_->grabCounters();
  // The failures are added in 64 bits, so the sum does not wrap where the two counters are
  // narrower.
  if (c.kept)
    countersLabel_->setText(QString("captured %1, delivered %2, failed %3 (dropped %4, DMA errors %5)")
                                .arg(c.captured)
                                .arg(c.delivered)
                                .arg(uint64_t(c.dropped) + c.dmaErrors)
                                .arg(c.dropped)
                                .arg(c.dmaErrors));
  else
    countersLabel_->setText(QString("received %1, failed %2 (the board keeps no counters)")
                                .arg(sink_.framesGood())
                                .arg(sink_.framesFailed()));
  signalLabel_->setText(present_ ? "signal present" : "no signal");
}

// Needs board_ set and leaves it open: poll() goes on asking it for its status to notice the
// return, and its device path identifies the card in a new listing. `tell` is true when a control
// met the missing card, false from the poll.
void MainWindow::enterRemoved(bool tell) {
  link_ = Link::Removed;
  linkTimer_.restart();
  picture_->setBanner("Card removed");
  controls_->setAvailable(false);
  setCropEnabled(false);
  const BoardEntry& e = board_->entry();
  info_->setText(QString("%1 slot %2 | card removed").arg(familyName(e.family)).arg(e.slot));
  relistBoards();
  showCounters();
  // The banner says it all; a box only when the user's own action met the missing card,
  // and then once until it is back.
  if (tell && !removalTold_) {
    removalTold_ = true;
    showNote("The card was removed. The controls are back when it is inserted again.");
  }
}

void MainWindow::onControlFailed(const QString& text, uint32_t) {
  VideoStatus s;
  // A control can fail for its own reason or because the card has gone. A second query tells them
  // apart: if it fails too, this is a removal and the control's message is not shown.
  if (board_ != nullptr && link_ == Link::Live && board_->videoStatus(s) != 0) {
    enterRemoved(true);
    return;
  }
  if (link_ == Link::Removed) return;
  showError(text);
}

void MainWindow::showNote(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Information, "kordal-view", text, QMessageBox::Ok, this);
  box->setObjectName("noteBox");
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, so the box has to live on the heap; WA_DeleteOnClose frees it when it
  // is dismissed.
  box->open();
}

void MainWindow::showError(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, "kordal-view", text, QMessageBox::Ok, this);
  box->setObjectName("errorBox");
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Not exec(): the picture keeps running while the box is up.
  box->open();
}

void MainWindow::toggleFreeze() {
  frozen_ = !frozen_;
  // Shows a picture that is still waiting in the sink. If there is none, the view moves on with
  // the next frame.
  if (!frozen_) onFrameReady();
  showCounters();
}

QImage MainWindow::snapshotPicture() const {
  // Frozen, the picture on screen is the one meant. Live, the sink's newest is used, which may be
  // ahead of the screen; before the first delivery the widget's picture is the fallback and may be
  // null.
  return frozen_ || sink_.newest().isNull() ? picture_->picture() : sink_.newest();
}

QString MainWindow::saveSnapshotTo(QString path) {
  const QString error = saveSnapshot(snapshotPicture(), path);
  if (!error.isEmpty())
    showError(error);
  else
    statusBar()->showMessage("Saved " + path, 5000);
  return error;
}

void MainWindow::snapshot() {
  // Taken now, so the file holds the picture of the moment the key was pressed.
  const QImage picture = snapshotPicture();
  if (picture.isNull()) {
    showNote("There is no picture to save yet.");
    return;
  }
  QSettings settings;
  QString folder = settings.value("snapshotFolder").toString();
  // A remembered folder may have been deleted or unmounted since, so it is checked before the
  // dialog starts in it.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  SnapshotDialog dialog(this, folder, defaultSnapshotName(QDateTime::currentDateTime()));
  if (dialog.exec() != QDialog::Accepted) return;
  QString path = dialog.chosenPath();
  settings.setValue("snapshotFolder", QFileInfo(path).absolutePath());
  const QString error = saveSnapshot(picture, path);
  if (!error.isEmpty())
    showError(error);
  else
    statusBar()->showMessage("Saved " + path, 5000);
}

QString MainWindow::recordingFolder() const {
  // A folder from the settings is returned as it stands. Without one the movies folder is used if
  // it exists, otherwise the home folder.
  const QString chosen = QSettings().value("recordingFolder").toString();
  if (!chosen.isEmpty()) return chosen;
  const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  return !movies.isEmpty() && QFileInfo(movies).isDir() ? movies : QDir::homePath();
}

void MainWindow::toggleRecording() {
  if (recorder_.running()) {
    stopRecording();
    return;
  }
  const bool live = board_ != nullptr && link_ == Link::Live && sink_.running();
  if (!live) {
    // The action is checkable, so Qt has already set its mark when this slot runs. Each refusal
    // has to take it back, or the menu would show a recording that is not there.
    recordAction_->setChecked(false);
    showNote("There is no live picture to record.");
    return;
  }
  const SnapData& w = activeWindow(config_);
  // The board's own rate: 25 pictures a second from 50 Hz, 30000/1001 from 60 Hz.
  const bool ntsc = config_.videoFrequency != 0;
  const QString path =
      QDir(recordingFolder())
          .filePath("kordal-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") + ".webm");
  if (const QString error =
          recorder_.start(path, int(w.xPixels), int(w.yPixels), ntsc ? 30000 : 25, ntsc ? 1001 : 1);
      !error.isEmpty()) {
    recordAction_->setChecked(false);
    showError(error);
    return;
  }
  recordAction_->setChecked(true);
  // Installed after the recorder has started, so the first picture finds it ready. The callback
  // runs on the grab thread, not on the window's.
  sink_.setTap([this](const QImage& picture) { recorder_.push(picture); });
  showRecording();
}

void MainWindow::stopRecording(const QString& failure) {
  // Detaching the tap first waits for a push under way, so the recorder is stopped with no picture
  // coming in.
  sink_.setTap({});
  const QString path = recorder_.path();
  const QString error = recorder_.stop();
  recordAction_->setChecked(false);
  recordLabel_->clear();
  // `failure` is the error found while recording, passed in by showRecording(). It takes
  // precedence over one from stop(), so a single box appears.
  if (!failure.isEmpty() || !error.isEmpty())
    showError(!failure.isEmpty() ? QString("Recording to %1 failed: %2").arg(path, failure) : error);
  else
    statusBar()->showMessage("Recorded " + path, 8000);
}

void MainWindow::showRecording() {
  if (!recorder_.running()) return;
  // The poll picks up the recorder's errors here, and a failed recording is ended at the next
  // tick.
  if (const QString failure = recorder_.takeError(); !failure.isEmpty()) {
    stopRecording(failure);
    return;
  }
  const qint64 s = recorder_.elapsedMs() / 1000;
  const double mb = double(QFileInfo(recorder_.path()).size()) / 1e6;
  // Minutes are not folded into hours: 3725 s reads 62:05.
  recordLabel_->setText(QString("\u25CF REC %1:%2  %3 MB  %4")
                            .arg(s / 60, 2, 10, QChar('0'))
                            .arg(s % 60, 2, 10, QChar('0'))
                            .arg(mb, 0, 'f', 1)
                            .arg(QFileInfo(recorder_.path()).fileName()));
}

void MainWindow::toggleFullScreen() {
  if (isFullScreen()) {
    showNormal();
    // A dock the user had closed before full screen stays closed, which is why its visibility is
    // noted below before it is hidden.
    dock_->setVisible(dockWasShown_);
    boardBar_->show();
    statusBar()->show();
    menuBar()->show();
  } else {
    // The picture alone; the shortcuts still work.
    dockWasShown_ = dock_->isVisible();
    dock_->hide();
    boardBar_->hide();
    statusBar()->hide();
    menuBar()->hide();
    showFullScreen();
  }
}

void MainWindow::setFit() {
  picture_->setFit();
}
void MainWindow::setOneToOne() {
  picture_->setOneToOne();
}

void MainWindow::startAutoCrop() {
  if (board_ == nullptr || link_ != Link::Live || cropThread_ != nullptr) return;
  // It takes half a second and more: measured on a thread of its own, with the board left
  // alone by the window until it is done.
  const hKORDAL h = board_->handle();
  // Shared by the thread, which writes it, and the finished handler, which reads it after the
  // thread has ended, so it lives as long as either needs it. The proposal starts as a copy of
  // config_.
  auto result = std::make_shared<std::pair<uint32_t, CameraConfig>>(0, config_);
  cropThread_ = QThread::create(
      [h, result] { result->first = KORDAL_AutoCrop(h, &result->second, 0, kCropThreshold); });
  setCropEnabled(false);
  controls_->setEnabled(false);
  cropLabel_->setText("Measuring...");
  // With `this` as context the handler runs on the window thread, where widgets may be touched.
  connect(cropThread_, &QThread::finished, this, [this, result] {
    cropThread_->deleteLater();
    // Cleared before finishAutoCrop(), so that by the time the result is shown the window counts
    // as free to use the board again.
    cropThread_ = nullptr;
    setCropEnabled(board_ != nullptr);
    controls_->setEnabled(board_ != nullptr);
    finishAutoCrop(result->first, result->second);
  });
  // Started after the connection is made, so that even a measurement that ends at once is
  // reported.
  cropThread_->start();
}

void MainWindow::finishAutoCrop(uint32_t code, const CameraConfig& proposal) {
  if (code != 0) {
    cropLabel_->setText("No window measured");
    // A failed measurement leaves the grab stopped: start it again. When that fails too the
    // board has gone, which the banner tells and the next poll follows.
    startGrab(false);
    showError(sentence("auto-crop failed: " + kordal::client::describe(code)));
    return;
  }
  // The window went into the geometry of the standard the probe detected.
  VideoStatus s;
  board_->videoStatus(s);
  cropFrequency_ = s.frequency != 0 ? 1 : 0;
  cropWindow_ = cropFrequency_ != 0 ? proposal.snapDataNTSC : proposal.snapDataPAL;
  hasCrop_ = true;
  const QString numbers = QString("%1 window: xOffset=%2 xActive=%3 yOffset=%4 yActive=%5")
                              .arg(cropFrequency_ != 0 ? "60 Hz" : "50 Hz")
                              .arg(cropWindow_.xOffset)
                              .arg(cropWindow_.xActive)
                              .arg(cropWindow_.yOffset)
                              .arg(cropWindow_.yActive);
  cropLabel_->setText(numbers);
  applyCropButton_->setEnabled(true);
  // Decoder samples and lines of the running window to picture pixels.
  const SnapData& run = activeWindow(config_);
  QRectF rect;
  // The rectangle can be placed only when the measured window has the standard of the running one;
  // otherwise it stays empty and the numbers alone are passed on. The zero tests guard the
  // divisions.
  if (config_.videoFrequency == cropFrequency_ && run.xActive != 0 && run.yActive != 0) {
    // With xPixels 640 and xActive 800, sx is 0.8: a measured xOffset of 110 against a running 100
    // starts at 8, and an xActive of 780 is 624 wide. A window beginning further left gives a
    // negative position.
    const double sx = double(run.xPixels) / run.xActive, sy = double(run.yPixels) / run.yActive;
    rect = QRectF((double(cropWindow_.xOffset) - run.xOffset) * sx,
                  (double(cropWindow_.yOffset) - run.yOffset) * sy, cropWindow_.xActive * sx,
                  cropWindow_.yActive * sy);
  }
  picture_->setCropOverlay(rect, numbers);
}

void MainWindow::applyCropWindow() {
  if (!hasCrop_ || board_ == nullptr || cropThread_ != nullptr) return;
  CameraConfig c = config_;
  c.videoFrequency = cropFrequency_;
  SnapData& w = cropFrequency_ != 0 ? c.snapDataNTSC : c.snapDataPAL;
  // Offsets and active sizes are taken over; xPixels and yPixels stay as configured, so the
  // cropped area is scaled to the same picture size.
  w.xOffset = cropWindow_.xOffset;
  w.xActive = cropWindow_.xActive;
  w.yOffset = cropWindow_.yOffset;
  w.yActive = cropWindow_.yActive;
  // Kept for the way back: if the board refuses the new window, the old configuration is started
  // again and the measured window stays available for another try.
  const CameraConfig previous = config_;
  config_ = c;
  if (!startGrab()) {
    config_ = previous;
    startGrab();
    return;
  }
  hasCrop_ = false;
  applyCropButton_->setEnabled(false);
  picture_->setCropOverlay(QRectF(), QString());
  cropLabel_->setText(cropLabel_->text() + " (applied)");
}

}  // namespace kview
