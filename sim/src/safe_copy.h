// SPDX-License-Identifier: LGPL-2.1-or-later
// Copies to and from addresses a caller passed inside a request, surviving bad addresses the
// way a driver's probed access does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// False (and nothing or part written) when the destination is not writable memory.
bool safeWrite(uint64_t address, const void* data, size_t size);

}  // namespace sim
