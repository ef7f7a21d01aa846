#include "AppIcon.h"

namespace upv::qt {

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 32, 64})
    icon.addFile(QStringLiteral(":/upvantis/icon-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace upv::qt
