// SPDX-License-Identifier: LGPL-2.1-or-later
// The About box (dialog 100).
#pragma once

#include <QDialog>

namespace upv::qt {

class AboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit AboutBox(QWidget* parent = nullptr);
};

}  // namespace upv::qt
