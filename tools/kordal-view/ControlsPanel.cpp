// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ControlsPanel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace kview {

const std::array<ControlSpec, 7>& controlSpecs() {
  static const std::array<ControlSpec, 7> specs = {{
      {KORDAL_CONTROL_BRIGHTNESS, "brightness", "Brightness", 0, 255},
      {KORDAL_CONTROL_CONTRAST, "contrast", "Contrast", -128, 127},
      {KORDAL_CONTROL_SATURATION, "saturation", "Saturation", -128, 127},
      {KORDAL_CONTROL_HUE, "hue", "Hue", -128, 127},
      {KORDAL_CONTROL_COLOR_KILLER, "colorKiller", "Colour killer", 0, 15},
      {KORDAL_CONTROL_GAIN_TYPE, "gainType", "Gain type", 0, 1},
      {KORDAL_CONTROL_GAIN_VALUE, "gainValue", "Gain", 0, 511},
  }};
  return specs;
}

ControlsPanel::ControlsPanel(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  const auto& specs = controlSpecs();
  for (size_t i = 0; i < specs.size(); ++i) {
    const ControlSpec& s = specs[i];
    Row& r = rows_[i];
    r.slider = new QSlider(Qt::Horizontal, this);
    r.spin = new QSpinBox(this);
    r.readBack = new QLabel(this);
    r.slider->setObjectName(QString(s.name) + "Slider");
    r.spin->setObjectName(QString(s.name) + "Spin");
    r.readBack->setObjectName(QString(s.name) + "ReadBack");
    r.slider->setRange(s.minimum, s.maximum);
    r.spin->setRange(s.minimum, s.maximum);
    r.readBack->setMinimumWidth(r.readBack->fontMetrics().horizontalAdvance("read -128"));
    grid->addWidget(new QLabel(s.label, this), int(i), 0);
    grid->addWidget(r.slider, int(i), 1);
    grid->addWidget(r.spin, int(i), 2);
    grid->addWidget(r.readBack, int(i), 3);
    // Dragging sends every step; the spin box follows the slider and the other way round.
    connect(r.slider, &QSlider::valueChanged, this, [this, i](int v) { apply(i, v); });
    connect(r.spin, &QSpinBox::valueChanged, this, [this, i](int v) { apply(i, v); });
  }
  const int inputRow = int(specs.size());
  signalType_ = new QComboBox(this);
  signalType_->setObjectName("signalType");
  signalType_->addItem("Signal type 0", 0);
  signalType_->addItem("Signal type 1", 1);
  channel_ = new QSpinBox(this);
  channel_->setObjectName("inputChannel");
  channel_->setRange(0, 3);
  channel_->setPrefix("input ");
  inputReadBack_ = new QLabel(this);
  inputReadBack_->setObjectName("inputReadBack");
  grid->addWidget(new QLabel("Input", this), inputRow, 0);
  grid->addWidget(signalType_, inputRow, 1);
  grid->addWidget(channel_, inputRow, 2);
  grid->addWidget(inputReadBack_, inputRow, 3);
  connect(signalType_, &QComboBox::currentIndexChanged, this, &ControlsPanel::applyInput);
  connect(channel_, &QSpinBox::valueChanged, this, &ControlsPanel::applyInput);
  auto* reset = new QPushButton("Reset to defaults", this);
  reset->setObjectName("resetControls");
  connect(reset, &QPushButton::clicked, this, &ControlsPanel::resetToDefaults);
  grid->addWidget(reset, inputRow + 1, 0, 1, 4);
  grid->setRowStretch(inputRow + 2, 1);
  setEnabled(false);
}

void ControlsPanel::setBoard(Board* board) {
  board_ = board;
  setEnabled(board_ != nullptr);
  if (board_ == nullptr) return;
  readBack();
  for (size_t i = 0; i < rows_.size(); ++i) openValues_[i] = rows_[i].spin->value();
}

void ControlsPanel::readBack() {
  if (board_ == nullptr) return;
  try {
    for (size_t i = 0; i < rows_.size(); ++i) show(i, board_->control(controlSpecs()[i].id));
    const CameraConfig c = board_->currentConfig();
    const QSignalBlocker b1(signalType_), b2(channel_);
    signalType_->setCurrentIndex(c.signalType == 1 ? 1 : 0);
    channel_->setValue(int(c.inputChannel & 3));
    inputReadBack_->setText(QString("read %1/%2").arg(c.signalType).arg(c.inputChannel));
  } catch (const SdkError& e) {
    emit failed(e.text());
  }
}

void ControlsPanel::show(size_t row, int value) {
  Row& r = rows_[row];
  const QSignalBlocker b1(r.slider), b2(r.spin);
  r.slider->setValue(value);
  r.spin->setValue(value);
  r.readBack->setText(QString("read %1").arg(value));
}

void ControlsPanel::apply(size_t row, int value) {
  if (board_ == nullptr) return;
  try {
    show(row, board_->setControl(controlSpecs()[row].id, value));
  } catch (const SdkError& e) {
    readBack();
    emit failed(e.text());
  }
}

void ControlsPanel::applyInput() {
  if (board_ == nullptr) return;
  try {
    board_->setInput(signalType_->currentData().toInt(), uint32_t(channel_->value()));
  } catch (const SdkError& e) {
    emit failed(e.text());
  }
  readBack();
}

void ControlsPanel::resetToDefaults() {
  if (board_ == nullptr) return;
  CameraConfig d{};
  d.cbSize = sizeof d;
  KORDAL_DefaultConfig(&d);
  // The configuration record has defaults for four controls and the input; the others go back
  // to what the board had when it was opened.
  std::array<int, 7> values = openValues_;
  values[0] = int(d.brightness);
  values[1] = d.contrast;
  values[2] = d.saturation;
  values[3] = d.hue;
  try {
    for (size_t i = 0; i < rows_.size(); ++i) show(i, board_->setControl(controlSpecs()[i].id, values[i]));
    board_->setInput(d.signalType, d.inputChannel);
  } catch (const SdkError& e) {
    emit failed(e.text());
  }
  readBack();
}

}  // namespace kview
