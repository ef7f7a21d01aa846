// SPDX-License-Identifier: LGPL-2.1-or-later
// The machine the boards are in, as the programs that share its cards must agree on it.
#pragma once

#include <string>

namespace plat {

// The folder for machine-wide run-time files such as the card locks. On a real machine it is
// fixed ("/run/lock"), whoever runs the program and whatever its environment, so that every
// process of the machine meets in the same place. A simulated machine names its own folder
// through setMachineRunFolderSource() when its library loads.
std::string machineRunFolder();

// `source` is asked each time machineRunFolder() is; null restores the real machine's folder.
void setMachineRunFolderSource(std::string (*source)());

}  // namespace plat
