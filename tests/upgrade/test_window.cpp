// SPDX-License-Identifier: LGPL-2.1-or-later
// The window on the offscreen platform: states, Start, the busy refusal of every way to
// close, About from the window menu, and the transcript kept scrolled to its end.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include "DialogUnits.h"
#include "MainWindow.h"
#include "RunSignals.h"
#include "UpgradeContext.h"
#include "fake_board.h"
#include "package_fixture.h"

using namespace upv;
using namespace upv::qt;

namespace {

// Answers the next modal box with `button` once it appears, recording its text.
void answerNextBox(QMessageBox::StandardButton button, QString* text, QString* title = nullptr) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (text) *text = box->text();
    if (title) *title = box->windowTitle();
    timer->stop();
    timer->deleteLater();
    box->button(button)->click();
  });
  timer->start(5);
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

  test::FakeBoard board_;
  test::TestPackage package_ = test::samplePackage();
  std::atomic<bool> hold_{false};
  std::unique_ptr<MainWindow> window_;

  template <typename T>
  T* control(int id) {
    return window_->findChild<T*>(QString::number(id));
  }

  void openReady() {
    window_ = std::make_unique<MainWindow>(board_, package_.items());
    window_->show();
    QTRY_VERIFY(control<QPushButton>(IDC_START)->isVisible());
  }

 private slots:
  void initTestCase() { runsignals::install(); }
  void init() {
    board_ = test::FakeBoard();
    hold_ = false;
    board_.beforeRequest = [this] {
      while (hold_.load()) std::this_thread::yield();
      return 0u;
    };
  }
  void cleanup() {
    hold_ = false;
    if (window_) QTRY_VERIFY_WITH_TIMEOUT(!window_->busy(), 30000);
    window_.reset();
  }

  // Catches controls placed off their template positions and a wrong ready state.
  void readyStateFollowsTheTemplate() {
    openReady();
    DialogUnits units(window_->font());
    QCOMPARE(control<QTextEdit>(IDC_TRANSCRIPT)->geometry(), units.toPixels(kTranscriptRect));
    QCOMPARE(control<QPushButton>(IDC_EXIT)->geometry(), units.toPixels(kExitRect));
    QCOMPARE(window_->size(), units.toPixels(kMainDialog).size());
    QCOMPARE(window_->windowTitle(), QString("Lumora Upvantis"));
    QCOMPARE(control<QPushButton>(IDC_EXIT)->text(), QString("Abort"));
    QVERIFY(control<QPushButton>(IDC_EXIT)->isVisible());
    QVERIFY(!control<QProgressBar>(IDC_PROGRESS)->isVisible());
    QString text = control<QTextEdit>(IDC_TRANSCRIPT)->toPlainText();
    QVERIFY(text.startsWith("Welcome to the Lumora (REGULAR  VERSION)"));
    int width = window_->context().separatorWidth();
    QVERIFY2(width > 10 && width <= 80, qPrintable(QString::number(width)));
    QString separator;
    for (int i = 0; i < width; ++i) separator += i % 2 ? ' ' : '-';
    QVERIFY(text.endsWith("\n\n" + separator + "\n"));
  }

  // A whole run: Start hides both buttons, the run ends with Exit shown and Start hidden,
  // and the box shows the end of the transcript.
  void startRunsToTheEnd() {
    openReady();
    QTest::mouseClick(control<QPushButton>(IDC_START), Qt::LeftButton);
    QVERIFY(!control<QPushButton>(IDC_START)->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->busy(), 30000);
    QTRY_COMPARE(control<QPushButton>(IDC_EXIT)->text(), QString("Exit"));
    QVERIFY(control<QPushButton>(IDC_EXIT)->isVisible());
    QVERIFY(!control<QPushButton>(IDC_START)->isVisible());
    QVERIFY(!control<QProgressBar>(IDC_PROGRESS)->isVisible());
    auto* box = control<QTextEdit>(IDC_TRANSCRIPT);
    QVERIFY(box->toPlainText().endsWith(
        "Verify....done\nResetting....done\nThe card now runs the Application image 0.1.0.8.\n"));
    QCOMPARE(board_.resets, 1u);
    // Longer than the box: every append leaves its end in view.
    QScrollBar* bar = box->verticalScrollBar();
    for (int i = 0; i < 3; ++i) {
      window_->context().AppendTranscript(std::u16string(40, u'x') + u"\r\n" + std::u16string(200, u'y') +
                                          u"\r\n");
      QTRY_VERIFY(bar->maximum() > 0);
      QTRY_COMPARE(bar->value(), bar->maximum());
    }
    QTest::mouseClick(control<QPushButton>(IDC_EXIT), Qt::LeftButton);
    QTRY_VERIFY(!window_->isVisible());
  }

  // Exit, the close box and Escape are all refused while the worker runs; Cancel keeps the
  // window and the run; once idle, Exit closes.
  void busyRefusesEveryWayToClose() {
    openReady();
    hold_ = true;
    QTest::mouseClick(control<QPushButton>(IDC_START), Qt::LeftButton);
    QVERIFY(window_->busy());
    const std::function<void()> attempts[] = {
        [&] { QTest::mouseClick(control<QPushButton>(IDC_EXIT), Qt::LeftButton); },
        [&] { window_->close(); },
        [&] { QTest::keyClick(window_.get(), Qt::Key_Escape); },
    };
    for (const auto& attempt : attempts) {
      QString text, title;
      answerNextBox(QMessageBox::Cancel, &text, &title);
      attempt();
      QTRY_COMPARE(text, QString("Operation not complete, please wait.."));
      QVERIFY(window_->isVisible());
      QVERIFY(window_->busy());
    }
    QCOMPARE(board_.doneCalls, 0);
    hold_ = false;
    QTRY_VERIFY_WITH_TIMEOUT(!window_->busy(), 30000);
    QTRY_VERIFY(control<QPushButton>(IDC_EXIT)->isVisible());
    QTest::mouseClick(control<QPushButton>(IDC_EXIT), Qt::LeftButton);
    QTRY_VERIFY(!window_->isVisible());
  }

  // A box raised by the worker is shown by the window thread and the run waits for it.
  void workerErrorBoxIsAnsweredOnTheWindow() {
    board_.scriptedStatus = {0x04};
    openReady();
    QString text;
    answerNextBox(QMessageBox::Ok, &text);
    QTest::mouseClick(control<QPushButton>(IDC_START), Qt::LeftButton);
    QTRY_COMPARE(text, QString("\n[!!Error!!]: Illegal write\n"));
    QTRY_VERIFY(!window_->busy());
    QTRY_VERIFY(
        control<QTextEdit>(IDC_TRANSCRIPT)
            ->toPlainText()
            .endsWith(
                "Illegal write\naborted\nThe upgrade failed: the erase stage stopped with result 11112. "
                "Next: the card will start its factory image at the next reset: run the upgrade again.\n"));
    QCOMPARE(control<QPushButton>(IDC_EXIT)->text(), QString("Exit"));
    // Retry without restarting the program: the same card, run again to its end.
    QTRY_VERIFY(control<QPushButton>(IDC_START)->isVisible());
    QCOMPARE(control<QPushButton>(IDC_START)->text(), QString("Retry"));
    QTest::mouseClick(control<QPushButton>(IDC_START), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->busy(), 30000);
    QTRY_VERIFY(control<QTextEdit>(IDC_TRANSCRIPT)
                    ->toPlainText()
                    .endsWith("The card now runs the Application image 0.1.0.8.\n"));
    QVERIFY(!control<QPushButton>(IDC_START)->isVisible());
  }

  // A card already at the package's revision is named so before Start.
  void readyLineNamesACurrentCard() {
    board_.revision = 0x00010008;
    openReady();
    QVERIFY(control<QTextEdit>(IDC_TRANSCRIPT)
                ->toPlainText()
                .endsWith("The card already runs revision 0.1.0.8: Start writes the same firmware again.\n"));
  }

  // Signals (a logout's TERM, a closed terminal's HUP): held from the first erase to the end of
  // the run, so the run ends and the window stays.
  void signalsAreHeldByTheRun() {
    openReady();
    hold_ = true;
    QTest::mouseClick(control<QPushButton>(IDC_START), Qt::LeftButton);
    QVERIFY(window_->busy());
    ::raise(SIGTERM);
    QTest::qWait(100);
    QVERIFY(window_->isVisible());
    QVERIFY(window_->busy());
    hold_ = false;
    QTRY_VERIFY_WITH_TIMEOUT(!window_->busy(), 30000);
    QTRY_VERIFY(control<QPushButton>(IDC_EXIT)->isVisible());
    QCOMPARE(runsignals::heldSignal(), SIGTERM);
    QVERIFY(!runsignals::ending());
    QCOMPARE(board_.resets, 1u);
  }

  // Before any run holds them, a signal closes the window through its closing path (the board is
  // given back), and the process is left to end by it.
  void signalBeforeTheRunClosesTheWindow() {
    openReady();
    ::raise(SIGHUP);
    QTRY_VERIFY(!window_->isVisible());
    QVERIFY(runsignals::ending());
    window_.reset();
    QCOMPARE(board_.doneCalls, 1);
    QCOMPARE(board_.disableCalls, 1);
    QCOMPARE(board_.resets, 0u);
  }

  // The About item stands once, after a separator, at the end of the window menu.
  void aboutFromTheWindowMenu() {
    openReady();
    std::unique_ptr<QMenu> menu(window_->createWindowMenu());
    QList<QAction*> actions = menu->actions();
    QVERIFY(actions.size() >= 2);
    QCOMPARE(actions.back()->text(), QString("&About Upvantis..."));
    QVERIFY(actions[actions.size() - 2]->isSeparator());
    QCOMPARE(std::count_if(actions.begin(), actions.end(),
                           [](QAction* a) { return a->text() == "&About Upvantis..."; }),
             1);
    QString aboutText, aboutTitle;
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
      QWidget* about = QApplication::activeModalWidget();
      aboutTitle = about->windowTitle();
      aboutText = about->findChild<QLabel*>("aboutText")->text();
      about->findChild<QPushButton*>("1")->click();
    });
    actions.back()->trigger();
    QCOMPARE(aboutTitle, QString("About Upvantis"));
    QCOMPARE(aboutText, QString("Upvantis Version 1.0"));
  }

  // The application icon reaches the window (its three sizes) and the About box.
  void windowAndAboutCarryTheIcon() {
    openReady();
    QIcon icon = window_->windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {64, 64}}));
    bool sawIcon = false;
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
      QWidget* about = QApplication::activeModalWidget();
      for (QLabel* label : about->findChildren<QLabel*>())
        if (!label->pixmap().isNull()) sawIcon = true;
      about->findChild<QPushButton*>("1")->click();
    });
    window_->showAbout();
    QVERIFY(sawIcon);
  }

  // No board: one box, the window ends, and nothing is closed.
  void noBoardEndsTheWindow() {
    board_.present = false;
    window_ = std::make_unique<MainWindow>(board_, package_.items());
    QString text;
    answerNextBox(QMessageBox::Ok, &text);
    window_->show();
    QTRY_COMPARE(text, QString("No Lumora Device present"));
    QTRY_VERIFY(!window_->isVisible());
    window_.reset();
    QCOMPARE(board_.doneCalls, 0);
  }
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
