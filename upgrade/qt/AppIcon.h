// The application icon (resource 128): 16, 32 and 64 pixel images.
#pragma once

#include <QIcon>

namespace upv::qt {
QIcon appIcon();
}
