// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/machine.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<std::string (*)()> folderSource{nullptr};
}

std::string machineRunFolder() {
  if (auto source = folderSource.load(std::memory_order_acquire); source != nullptr) return source();
  return "/run/lock";
}

void setMachineRunFolderSource(std::string (*source)()) {
  folderSource.store(source, std::memory_order_release);
}

}  // namespace plat
