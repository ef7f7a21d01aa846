// SPDX-License-Identifier: LGPL-2.1-or-later
// The process-wide engine registry, for the log's own operations and the test capture.
#pragma once

#include <functional>

#include "log/LogEngine.h"

namespace klog::detail {

// Runs `change` with the engine of `logHandle` (null when there is none) under the
// registry's exclusive lock; `create` makes a missing engine first. The default engine's
// gate is brought up to date afterwards.
void changeEngine(uint32_t logHandle, bool create, const std::function<void(LogEngine*)>& change);
// Removes and destroys the engine of `logHandle` without a banner when it has no channel.
void dropEngineIfEmpty(uint32_t logHandle);

}  // namespace klog::detail
