// SPDX-License-Identifier: LGPL-2.1-or-later
// kordal-view: the decoder's picture controls and input as sliders and spin boxes, each with
// the value read back from the board.
#pragma once

#include <QWidget>
#include <array>

#include "Board.h"

class QComboBox;
class QLabel;
class QSlider;
class QSpinBox;

namespace kview {

struct ControlSpec {
  KORDAL_Control id;
  const char* name;  // also the object name of the control's widgets
  const char* label;
  int minimum, maximum;
};
// The controls with the ranges of the decoder's registers.
const std::array<ControlSpec, 7>& controlSpecs();

class ControlsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ControlsPanel(QWidget* parent = nullptr);

  // The board the controls act on (none: disabled). Reads every control back and keeps the
  // values of the controls without a configured default as their defaults.
  void setBoard(Board* board);
  // Shows the board's values again (after a re-prepare or arrival).
  void readBack();
  void resetToDefaults();

 signals:
  void failed(const QString& message);

 private:
  struct Row {
    QSlider* slider = nullptr;
    QSpinBox* spin = nullptr;
    QLabel* readBack = nullptr;
  };

  void apply(size_t row, int value);
  void show(size_t row, int value);
  void applyInput();

  Board* board_ = nullptr;
  std::array<Row, 7> rows_;
  std::array<int, 7> openValues_{};
  QComboBox* signalType_ = nullptr;
  QSpinBox* channel_ = nullptr;
  QLabel* inputReadBack_ = nullptr;
};

}  // namespace kview
