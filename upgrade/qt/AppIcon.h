// SPDX-License-Identifier: LGPL-2.1-or-later
// The application icon (resource 128): 16, 32 and 64 pixel images.
#pragma once

#include <QIcon>

namespace upv::qt {
QIcon appIcon();
}
