// SPDX-License-Identifier: LGPL-2.1-or-later
#include "DialogUnits.h"

#include <QFontMetrics>

namespace upv::qt {

QFont dialogFont() {
  QFont font(kDialogFontFamily, kDialogFontPoints);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics metrics(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Rounds the average to nearest: an advance of 338 gives 338 / 26 = 13, then (13 + 1) / 2 = 7.
  baseX_ = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
  baseY_ = metrics.height();
}

// Rounds as the platform's MulDiv does.
QRect DialogUnits::toPixels(const DluRect& rect) const {
  auto scale = [](int value, int base, int units) { return (value * base + units / 2) / units; };
  return QRect(scale(rect.x, baseX_, 4), scale(rect.y, baseY_, 8), scale(rect.width, baseX_, 4),
               scale(rect.height, baseY_, 8));
}

}  // namespace upv::qt
