// SPDX-License-Identifier: LGPL-2.1-or-later
// The utility's window (dialog 102): transcript, progress bar, Start and Exit/Abort.
#pragma once

#include <QDialog>
#include <memory>

#include "DeviceApi.h"
#include "Package.h"
#include "UpgradeUi.h"
#include "WindowThreadQueue.h"

class QMenu;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace upv {
class UpgradeContext;
}

namespace upv::qt {

// Thread-bound to the window thread. As the core's UpgradeUi it may be called from the
// worker: updates are posted to the window thread, a message box is shown there and blocks
// the worker (never the window) until answered.
class MainWindow : public QDialog, public UpgradeUi {
  Q_OBJECT
 public:
  MainWindow(DeviceApi& api, PackageItems package, QWidget* parent = nullptr);
  ~MainWindow() override;

  bool busy() const;
  QMenu* createWindowMenu();
  UpgradeContext& context() { return *context_; }

 public slots:
  void showAbout();
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void createControls();
  void prepare();
  void start();
  void exitClicked();
  bool mayClose();

  int measureFirstLine(const std::u16string& text) override;
  void showTranscript(const std::u16string& transcript, size_t changedFrom) override;
  void setProgressRange(int low, int high) override;
  void setProgressPosition(int position) override;
  void repaintProgress() override;
  void showProgress(bool shown) override;
  MessageAnswer messageBox(const std::u16string& text, const std::u16string& title, MessageIcon icon,
                           MessageButtons buttons) override;
  void setExitText(const std::u16string& text) override;
  void showExit(bool shown) override;
  void showStart(bool shown) override;
  void runEnded() override;
  void finishRun();
  void onSignal();

  QTextEdit* transcript_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* exit_ = nullptr;
  QProgressBar* progress_ = nullptr;
  // Outlives the context, whose destructor waits for the worker that posts to it.
  WindowThreadQueue queue_;
  std::unique_ptr<UpgradeContext> context_;
  bool prepared_ = false;
  bool retry_ = false;  // Start runs again after a failed run
};

}  // namespace upv::qt
