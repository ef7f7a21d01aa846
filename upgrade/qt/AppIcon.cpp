// SPDX-License-Identifier: LGPL-2.1-or-later
#include "AppIcon.h"

#include <QtGlobal>

// The icons live in a static library's resource object, which the linker drops unless
// something refers to it: this call does, and registers the resources once.
static void registerIconResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(upvantis);
    return true;
  }();
  (void)registered;
}

namespace upv::qt {

QIcon appIcon() {
  registerIconResources();
  QIcon icon;
  for (int size : {16, 32, 64})
    icon.addFile(QStringLiteral(":/upvantis/icon-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace upv::qt
