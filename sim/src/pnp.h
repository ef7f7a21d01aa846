// SPDX-License-Identifier: LGPL-2.1-or-later
// The family-wide arrival and removal events of the PCI-Express driver, and the helpers the
// board list shares with the boards.
#pragma once

#include "platform/win32.h"
#include "sim/control.h"

namespace sim {

// Manual-reset events that hold the bus state: removal resets the arrival event and sets the
// removal event; arrival does the opposite. Each waiter registered once fires exactly once.
void signalRemoved(Family family);
void signalArrived(Family family);
GUID interfaceGuid(Family family);

}  // namespace sim
