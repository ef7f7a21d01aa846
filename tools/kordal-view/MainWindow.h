// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: the window: board picker and information, live picture, controls, auto-crop,
// snapshots and the status bar; notices removal and arrival of the board by polling it.
#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <vector>

#include "Board.h"
#include "FrameSink.h"
#include "Recorder.h"

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QDockWidget;
class QThread;
class QToolBar;

namespace kview {

class ControlsPanel;
class PictureWidget;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  enum class Link { NoBoard, Live, Removed, Settling };

  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  PictureWidget* picture() const { return picture_; }
  const FrameSink& frames() const { return sink_; }
  Board* board() const { return board_.get(); }
  Link link() const { return link_; }
  bool frozen() const { return frozen_; }
  bool cropRunning() const { return cropThread_ != nullptr; }
  const Recorder& recorder() const { return recorder_; }
  // The window found by the last auto-crop, in the geometry of its standard.
  const SnapData& cropWindow() const { return cropWindow_; }
  bool hasCropWindow() const { return hasCrop_; }
  // The picture a snapshot now would save.
  QImage snapshotPicture() const;
  // Saves a snapshot without asking for a name; "" or the reason, also shown in a box.
  QString saveSnapshotTo(QString path);

 public slots:
  void toggleFreeze();
  void snapshot();
  void toggleFullScreen();
  void startAutoCrop();
  void applyCropWindow();
  void setFit();
  void setOneToOne();
  void setHistogramShown(bool shown);
  // Ctrl+R: starts or stops recording the live picture.
  void toggleRecording();

 private slots:
  void onFrameReady();
  void poll();
  void onBoardChosen(int row);

 private:
  void buildActions();
  void relistBoards();
  void openBoard(const BoardEntry& entry);
  void closeBoard();
  bool startGrab(bool report = true);
  void finishAutoCrop(uint32_t code, const CameraConfig& proposal);
  void showInfo();
  void showCounters();
  void showError(const QString& text);
  void showNote(const QString& text);
  void setCropEnabled(bool enabled);
  // The card went away: banner, controls off, and (tell) one box naming it.
  void enterRemoved(bool tell);
  void onControlFailed(const QString& text, uint32_t code);
  // Where recordings go: the setting "recordingFolder", else the videos folder, else home.
  QString recordingFolder() const;
  void stopRecording(const QString& failure = QString());
  void showRecording();
  void checkUpgrade();

  std::unique_ptr<Board> board_;
  Recorder recorder_;  // before sink_: the sink's tap feeds it until the sink is gone
  FrameSink sink_;
  CameraConfig config_{};  // the configuration the grab runs with
  std::vector<BoardEntry> boards_;
  Link link_ = Link::NoBoard;
  QElapsedTimer linkTimer_;  // since the last change of link_
  QElapsedTimer relistTimer_;
  bool frozen_ = false;
  bool present_ = false;
  bool removalTold_ = false;
  std::string failedPath_;  // the board whose opening failed: not retried until chosen again

  QThread* cropThread_ = nullptr;
  SnapData cropWindow_{};
  bool hasCrop_ = false;
  int cropFrequency_ = 0;

  QElapsedTimer rateTimer_;
  uint64_t rateFrames_ = 0;
  double rate_ = -1;  // frames per second of the last full second; -1 before one has passed

  QTimer pollTimer_;
  QComboBox* picker_ = nullptr;
  QLabel* info_ = nullptr;
  PictureWidget* picture_ = nullptr;
  ControlsPanel* controls_ = nullptr;
  QDockWidget* dock_ = nullptr;
  QLabel* cropLabel_ = nullptr;
  QPushButton* cropButton_ = nullptr;
  QPushButton* applyCropButton_ = nullptr;
  QAction* autoCropAction_ = nullptr;
  QAction* histogramAction_ = nullptr;
  QAction* recordAction_ = nullptr;
  QToolBar* boardBar_ = nullptr;
  bool histogramShown_ = false;
  bool dockWasShown_ = true;
  QLabel* rateLabel_ = nullptr;
  QLabel* countersLabel_ = nullptr;
  QLabel* signalLabel_ = nullptr;
  QLabel* recordLabel_ = nullptr;
  QLabel* zoomLabel_ = nullptr;
};

}  // namespace kview
