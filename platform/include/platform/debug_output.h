// SPDX-License-Identifier: LGPL-2.1-or-later
// Where OutputDebugStringW writes, as KORDAL_DEBUG_OUTPUT gave it at the first call.
#pragma once

namespace plat {

// Reads KORDAL_DEBUG_OUTPUT again (the variable is read once per process otherwise), for
// programs and tests that change it while running. Not safe against a concurrent setenv.
void rereadDebugOutputTarget();

}  // namespace plat
