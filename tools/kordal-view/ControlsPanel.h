// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: the decoder's picture controls and input as sliders and spin boxes, each with
// the value read back from the board.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>

#include "Board.h"

class QComboBox;
class QLabel;
class QSlider;
class QSpinBox;

namespace kview {

// The object name of a control's widgets' stem: the client layer's name in camel case
// ("color-killer": "colorKiller").
QString controlObjectName(const KORDAL_ControlInfo& info);

class ControlsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ControlsPanel(QWidget* parent = nullptr);

  // The board the controls act on (none: disabled). Reads every control and the inputs the
  // board has.
  void setBoard(Board* board);
  // Shows the board's values again (after a re-prepare or arrival); false when the board did
  // not answer (reported by failed()).
  bool readBack();
  void resetToDefaults();
  // Whether the board can be reached: off while the card is away; back on only with the
  // values read back from it.
  void setAvailable(bool available);
  // Sends the slider moves not sent yet.
  void flush();

 signals:
  // One signal for each failed action, with the SDK's code.
  void failed(const QString& message, uint32_t code);

 private:
  struct Row {
    QSlider* slider = nullptr;
    QSpinBox* spin = nullptr;
    QLabel* readBack = nullptr;
  };

  bool apply(size_t row, int value);
  void show(size_t row, int value);
  void showWidgets(size_t row, int value);
  void applyInput();

  Board* board_ = nullptr;
  std::array<Row, KORDAL_CONTROL_COUNT> rows_;
  std::array<int, KORDAL_CONTROL_COUNT> shown_{};  // the values last read back
  // Slider moves are sent at most once per interval; the newest position wins.
  std::array<std::optional<int>, KORDAL_CONTROL_COUNT> pending_;
  QTimer sendTimer_;
  QComboBox* signalType_ = nullptr;
  QSpinBox* channel_ = nullptr;
  QLabel* inputReadBack_ = nullptr;
};

}  // namespace kview
