// SPDX-License-Identifier: LGPL-2.1-or-later
// The one namespace of named kernel objects (events and mutexes) within the process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "object.h"

namespace plat::detail {

// The name as the namespace keys it: "Global\\" and "Local\\" prefixes removed.
std::u16string objectName(LPCWSTR name);

// The live object of that name, or null.
std::shared_ptr<KernelObject> findNamed(const std::u16string& name);

// The live object of that name (existed = true), else the one make() returns, recorded under
// the name. make() runs under the namespace lock and may return null (then nothing is
// recorded and its last error stands).
std::shared_ptr<KernelObject> findOrCreateNamed(const std::u16string& name,
                                                const std::function<std::shared_ptr<KernelObject>()>& make,
                                                bool& existed);

}  // namespace plat::detail
