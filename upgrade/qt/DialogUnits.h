// SPDX-License-Identifier: LGPL-2.1-or-later
// Dialog units to pixels with the metrics of a dialog's font.
#pragma once

#include <QFont>
#include <QRect>

#include "DialogTemplates.h"

namespace upv::qt {

// The template font, falling back to the platform's own family at the same size.
QFont dialogFont();

// Horizontal base unit: the average width of the 52 Latin letters; vertical: the font height.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  QRect toPixels(const DluRect& rect) const;
  int baseX() const { return baseX_; }
  int baseY() const { return baseY_; }

 private:
  int baseX_, baseY_;
};

}  // namespace upv::qt
