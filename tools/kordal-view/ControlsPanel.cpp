// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ControlsPanel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <utility>

namespace kview {

// Ties sliders, spin boxes and the input selectors to one board. Slider moves wait in pending_
// until the timer or a release calls flush, while typed values go straight to apply; both end in
// setControl, and the value it returns is shown. Values coming from the board are put into the
// widgets with their signals blocked, so that showing one doesn't send it again. A failed board
// call is reported through failed().
QString controlObjectName(const KORDAL_ControlInfo& info) {
  QString name;
  bool upper = false;
  for (const char* c = info.name; *c != 0; ++c) {
    if (*c == '-') {
      // The dash itself is dropped and only marks the next character for a capital.
      upper = true;
      continue;
    }
    name += upper ? QChar(*c).toUpper() : QChar(*c);
    upper = false;
  }
  return name;
}

namespace {
// A slider's moves reach the board at most this often while it is dragged.
constexpr int kSendIntervalMs = 40;
}  // namespace

ControlsPanel::ControlsPanel(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  const auto specs = kordal::client::controls();
  sendTimer_.setSingleShot(true);
  sendTimer_.setInterval(kSendIntervalMs);
  connect(&sendTimer_, &QTimer::timeout, this, &ControlsPanel::flush);
  for (size_t i = 0; i < specs.size(); ++i) {
    // The row number doubles as the KORDAL_Control value in the calls to the board, so the rows
    // must keep the order of this table.
    const KORDAL_ControlInfo& s = specs[i];
    const QString name = controlObjectName(s);
    Row& r = rows_[i];
    r.slider = new QSlider(Qt::Horizontal, this);
    r.spin = new QSpinBox(this);
    r.readBack = new QLabel(this);
    r.slider->setObjectName(name + "Slider");
    r.spin->setObjectName(name + "Spin");
    r.readBack->setObjectName(name + "ReadBack");
    r.slider->setRange(s.minimum, s.maximum);
    r.spin->setRange(s.minimum, s.maximum);
    // A typed number is sent once, on Enter or when the box loses focus: not digit by digit.
    r.spin->setKeyboardTracking(false);
    r.slider->setSingleStep(s.step);
    r.spin->setSingleStep(s.step);
    r.readBack->setMinimumWidth(r.readBack->fontMetrics().horizontalAdvance("read -128"));
    grid->addWidget(new QLabel(s.label, this), int(i), 0);
    grid->addWidget(r.slider, int(i), 1);
    grid->addWidget(r.spin, int(i), 2);
    grid->addWidget(r.readBack, int(i), 3);
    // The spin box follows a dragged slider at once; the board gets the newest position.
    connect(r.slider, &QSlider::valueChanged, this, [this, i](int v) {
      // Without the blocker the spin box would report the change and apply it at once, past the
      // timer.
      const QSignalBlocker b(rows_[i].spin);
      rows_[i].spin->setValue(v);
      pending_[i] = v;
      // A running timer is left alone: restarting it on each move would put off sending until the
      // drag paused.
      if (!sendTimer_.isActive()) sendTimer_.start();
    });
    // The final position goes out on release instead of waiting for the interval to end.
    connect(r.slider, &QSlider::sliderReleased, this, &ControlsPanel::flush);
    connect(r.spin, &QSpinBox::valueChanged, this, [this, i](int v) {
      // A typed value replaces a slider move still waiting, which would otherwise overwrite it
      // when the timer fires.
      pending_[i].reset();
      apply(i, v);
    });
  }
  const int inputRow = int(specs.size());
  signalType_ = new QComboBox(this);
  signalType_->setObjectName("signalType");
  channel_ = new QSpinBox(this);
  channel_->setObjectName("inputChannel");
  channel_->setPrefix("input ");
  inputReadBack_ = new QLabel(this);
  inputReadBack_->setObjectName("inputReadBack");
  grid->addWidget(new QLabel("Input", this), inputRow, 0);
  grid->addWidget(signalType_, inputRow, 1);
  grid->addWidget(channel_, inputRow, 2);
  // Its own line: the words are longer than a number's.
  grid->addWidget(inputReadBack_, inputRow + 1, 1, 1, 3);
  connect(signalType_, &QComboBox::currentIndexChanged, this, &ControlsPanel::applyInput);
  connect(channel_, &QSpinBox::valueChanged, this, &ControlsPanel::applyInput);
  auto* reset = new QPushButton("Reset to defaults", this);
  reset->setObjectName("resetControls");
  connect(reset, &QPushButton::clicked, this, &ControlsPanel::resetToDefaults);
  grid->addWidget(reset, inputRow + 2, 0, 1, 4);
  grid->setRowStretch(inputRow + 3, 1);
  // Stays off until setBoard is given a board; apply and applyInput check this state too.
  setEnabled(false);
}

void ControlsPanel::setBoard(Board* board) {
  board_ = board;
  // Moves made for the previous board must not reach the new one.
  pending_ = {};
  sendTimer_.stop();
  setEnabled(board_ != nullptr);
  if (board_ == nullptr) return;
  try {
    const KORDAL_InputInfo in = board_->inputs();
    // Clearing and filling the box changes its current index, which would otherwise call
    // applyInput and switch the board's input.
    const QSignalBlocker b1(signalType_), b2(channel_);
    signalType_->clear();
    for (uint32_t t = 0; t < in.signalTypeCount; ++t)
      signalType_->addItem(QString::fromStdString(kordal::client::signalTypeName(int32_t(t))), int(t));
    // Channels count from 0: a channelCount of 4 allows 0 to 3.
    channel_->setRange(0, int(in.channelCount) - 1);
  } catch (const Error& e) {
    emit failed(errorText(e), e.code());
  }
  readBack();
}

void ControlsPanel::setAvailable(bool available) {
  pending_ = {};
  sendTimer_.stop();
  // Evaluated left to right, so the board is read only when it is available and set. A failed read
  // leaves the panel disabled.
  setEnabled(available && board_ != nullptr && readBack());
}

bool ControlsPanel::readBack() {
  if (board_ == nullptr) return false;
  try {
    for (size_t i = 0; i < rows_.size(); ++i) show(i, board_->control(KORDAL_Control(i)));
    const CameraConfig c = board_->currentConfig();
    const QSignalBlocker b1(signalType_), b2(channel_);
    // findData gives -1 for a type not in the list, which leaves the box without a selection.
    signalType_->setCurrentIndex(signalType_->findData(int(c.signalType)));
    channel_->setValue(int(c.inputChannel));
    inputReadBack_->setText(QString("read %1, input %2")
                                .arg(QString::fromStdString(kordal::client::signalTypeName(c.signalType)))
                                .arg(c.inputChannel));
    return true;
  } catch (const Error& e) {
    emit failed(errorText(e), e.code());
    return false;
  }
}

void ControlsPanel::showWidgets(size_t row, int value) {
  Row& r = rows_[row];
  const QSignalBlocker b1(r.slider), b2(r.spin);
  r.slider->setValue(value);
  r.spin->setValue(value);
}

void ControlsPanel::show(size_t row, int value) {
  // Remembered so that apply can put the widgets back after a refused value.
  shown_[row] = value;
  showWidgets(row, value);
  rows_[row].readBack->setText(QString("read %1").arg(value));
}

void ControlsPanel::flush() {
  sendTimer_.stop();
  // Each slot is emptied before its value is sent, so no move goes out twice. After a failure the
  // loop ends, and apply has already cleared the other slots.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (const std::optional<int> v = std::exchange(pending_[i], std::nullopt); v && !apply(i, *v)) return;
}

bool ControlsPanel::apply(size_t row, int value) {
  // A late timer or signal can arrive with the board gone or the panel disabled; nothing is sent
  // then.
  if (board_ == nullptr || !isEnabled()) return false;
  try {
    // Shows what the decoder took: if 200 were asked for and 198 came back, slider, spin box and
    // label would all say 198.
    show(row, board_->setControl(KORDAL_Control(row), value));
    return true;
  } catch (const Error& e) {
    // The widgets go back to what the board last showed; one report, no second attempt.
    pending_ = {};
    showWidgets(row, shown_[row]);
    emit failed(errorText(e), e.code());
    return false;
  }
}

void ControlsPanel::applyInput() {
  if (board_ == nullptr || !isEnabled()) return;
  try {
    board_->setInput(signalType_->currentData().toInt(), uint32_t(channel_->value()));
  } catch (const Error& e) {
    emit failed(errorText(e), e.code());
    return;
  }
  // Read again so that the selectors and the label show the input the board reports, not just the
  // one requested.
  readBack();
}

void ControlsPanel::resetToDefaults() {
  if (board_ == nullptr || !isEnabled()) return;
  // Dropped first, or a slider move still waiting would overwrite a default just set.
  pending_ = {};
  sendTimer_.stop();
  CameraConfig d{};
  d.cbSize = sizeof d;
  // Supplies the default input only; the controls take their defaults from the client layer's
  // table. The first failure ends the reset, with the controls already sent keeping their
  // defaults.
  KORDAL_DefaultConfig(&d);
  try {
    for (size_t i = 0; i < rows_.size(); ++i)
      show(i, board_->setControl(KORDAL_Control(i), kordal::client::controls()[i].defaultValue));
    board_->setInput(d.signalType, d.inputChannel);
  } catch (const Error& e) {
    emit failed(errorText(e), e.code());
    return;
  }
  readBack();
}

}  // namespace kview
