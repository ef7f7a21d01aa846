// SPDX-License-Identifier: LGPL-2.1-or-later
#include "MainWindow.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include "AboutBox.h"
#include "AppIcon.h"
#include "DialogUnits.h"
#include "RunSignals.h"
#include "UpgradeContext.h"

namespace upv::qt {

namespace {

// The text box shows LF line ends; the transcript keeps the CR LF it was given.
QString boxText(const std::u16string& text) {
  return QString::fromStdU16String(text).remove(QLatin1Char('\r'));
}

}  // namespace

MainWindow::MainWindow(DeviceApi& api, PackageItems package, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      context_(std::make_unique<UpgradeContext>(api, *this, package)) {
  setObjectName(QString::number(IDD_UPVANTIS_DIALOG));
  setWindowTitle(kMainCaption);
  setFont(dialogFont());
  setWindowIcon(appIcon());
  createControls();
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, &MainWindow::showAbout);
  // The run holds the process's signals (a logout's TERM, a closed terminal's HUP) from its first
  // erase to its end; before that, one closes the window by the closing path, and main() then
  // ends by that signal.
  if (int fd = runsignals::wakeFd(); fd >= 0) {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &MainWindow::onSignal);
  }
}

void MainWindow::onSignal() {
  runsignals::drainWake();
  if (runsignals::ending()) done(0);
}

// The closing path runs with the context: the board is given back if still held.
MainWindow::~MainWindow() = default;

void MainWindow::createControls() {
  DialogUnits units(font());
  setFixedSize(units.toPixels(kMainDialog).size());
  transcript_ = new QTextEdit(this);
  transcript_->setObjectName(QString::number(IDC_TRANSCRIPT));
  transcript_->setGeometry(units.toPixels(kTranscriptRect));
  transcript_->setAcceptRichText(false);
  transcript_->setLineWrapMode(QTextEdit::WidgetWidth);
  transcript_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  transcript_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  transcript_->setContextMenuPolicy(Qt::NoContextMenu);  // the window's menu serves the box too

  start_ = new QPushButton("Start", this);
  start_->setObjectName(QString::number(IDC_START));
  start_->setGeometry(units.toPixels(kStartRect));
  start_->setAutoDefault(false);
  start_->hide();
  exit_ = new QPushButton("&Exit", this);
  exit_->setObjectName(QString::number(IDC_EXIT));
  exit_->setGeometry(units.toPixels(kExitRect));
  exit_->setAutoDefault(false);
  exit_->hide();
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QString::number(IDC_PROGRESS));
  progress_->setGeometry(units.toPixels(kProgressRect));
  progress_->setTextVisible(false);
  connect(start_, &QPushButton::clicked, this, &MainWindow::start);
  connect(exit_, &QPushButton::clicked, this, &MainWindow::exitClicked);
}

// The preparation runs once the box has its size, so the measuring line wraps as shown.
void MainWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (prepared_) return;
  prepared_ = true;
  QMetaObject::invokeMethod(this, &MainWindow::prepare, Qt::QueuedConnection);
}

void MainWindow::prepare() {
  if (context_->prepare() != PrepareResult::Ready) {
    done(0);
    return;
  }
  if (std::u16string line = context_->readyLine(); !line.empty()) context_->AppendTranscript(line);
}

// Start, or Retry after a failed run: a card that went through its reset is prepared afresh.
void MainWindow::start() {
  if (retry_ && !context_->canRunAgain()) {
    retry_ = false;
    context_->join();
    if (context_->prepare() != PrepareResult::Ready) {
      done(0);
      return;
    }
  }
  retry_ = false;
  start_->setText("Start");
  if (!context_->start()) done(0);
}

void MainWindow::runEnded() {
  queue_.post([this] { finishRun(); });
}

// After the fixed texts, the line of our own; a failed run may be tried again from here.
void MainWindow::finishRun() {
  context_->join();
  if (std::u16string line = context_->outcomeLine(); !line.empty()) context_->AppendTranscript(line);
  const auto& stages = context_->stages();
  if (!stages.empty() && stages.back().result != 0) {
    retry_ = true;
    start_->setText("Retry");
    start_->show();
  }
}

bool MainWindow::busy() const {
  return context_->busy();
}

// While a run is busy the answer is Retry or Cancel; the window closes only once it is idle.
bool MainWindow::mayClose() {
  while (busy()) {
    if (messageBox(u"Operation not complete, please wait..", u"Upvantis", MessageIcon::Information,
                   MessageButtons::RetryCancel) != MessageAnswer::Retry)
      return false;
  }
  return true;
}

void MainWindow::exitClicked() {
  if (mayClose()) done(0);
}

// Escape: refused like Exit while busy, so the board is never closed under the worker.
void MainWindow::reject() {
  if (mayClose()) done(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!mayClose()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// The platform's window menu is the window manager's; ours carries the About item at its end.
QMenu* MainWindow::createWindowMenu() {
  QMenu* menu = transcript_->createStandardContextMenu();
  menu->addSeparator();
  QAction* about = menu->addAction(kAboutMenuText);
  about->setData(IDM_ABOUTBOX);
  connect(about, &QAction::triggered, this, &MainWindow::showAbout);
  return menu;
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createWindowMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void MainWindow::showAbout() {
  AboutBox about(this);
  about.exec();
}

int MainWindow::measureFirstLine(const std::u16string& text) {
  transcript_->setPlainText(boxText(text));
  QTextDocument* document = transcript_->document();
  document->setTextWidth(transcript_->viewport()->width());
  document->size();  // lays the document out
  QTextLayout* layout = document->firstBlock().layout();
  return layout != nullptr && layout->lineCount() > 0 ? layout->lineAt(0).textLength() : 0;
}

void MainWindow::showTranscript(const std::u16string& transcript, size_t) {
  queue_.post([this, text = boxText(transcript)] {
    transcript_->setPlainText(text);
    QScrollBar* bar = transcript_->verticalScrollBar();
    // Posted, as the scroll request to the box: it runs after the new text is laid out.
    QMetaObject::invokeMethod(
        bar, [bar] { bar->setValue(bar->maximum()); }, Qt::QueuedConnection);
  });
}

void MainWindow::setProgressRange(int low, int high) {
  queue_.post([this, low, high] { progress_->setRange(low, high); });
}
void MainWindow::setProgressPosition(int position) {
  queue_.post([this, position] { progress_->setValue(position); });
}
void MainWindow::repaintProgress() {
  queue_.post([this] { progress_->repaint(); });
}
void MainWindow::showProgress(bool shown) {
  queue_.post([this, shown] { progress_->setVisible(shown); });
}
void MainWindow::setExitText(const std::u16string& text) {
  queue_.post([this, label = QString::fromStdU16String(text)] { exit_->setText(label); });
}
void MainWindow::showExit(bool shown) {
  queue_.post([this, shown] { exit_->setVisible(shown); });
}
void MainWindow::showStart(bool shown) {
  queue_.post([this, shown] { start_->setVisible(shown); });
}

// Shown by the window thread; a worker waits here for the answer.
MessageAnswer MainWindow::messageBox(const std::u16string& text, const std::u16string& title,
                                     MessageIcon icon, MessageButtons buttons) {
  MessageAnswer answer = MessageAnswer::Ok;
  auto show = [&] {
    QMessageBox box(
        icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
        QString::fromStdU16String(title), boxText(text),
        buttons == MessageButtons::Ok ? QMessageBox::Ok : QMessageBox::Retry | QMessageBox::Cancel, this);
    int pressed = box.exec();
    answer = pressed == QMessageBox::Retry ? MessageAnswer::Retry
             : pressed == QMessageBox::Ok  ? MessageAnswer::Ok
                                           : MessageAnswer::Cancel;
  };
  queue_.call(show);
  return answer;
}

}  // namespace upv::qt
