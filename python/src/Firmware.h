// SPDX-License-Identifier: LGPL-2.1-or-later
// The firmware package this module carries: its facts, fixed when the module is built.
#pragma once

#include <string>

namespace kpy {

struct PackageInfo {
  std::string revision;
  std::string edition;  // "regular" or "flat"
};

PackageInfo packageInfo();

}  // namespace kpy
