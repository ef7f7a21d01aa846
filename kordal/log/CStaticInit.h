// SPDX-License-Identifier: LGPL-2.1-or-later
// The configuration object that opens the log at load time and closes it at exit.
#pragma once

#include <cstdint>

// Reads the log options of the current user and opens the default engine with them.
// Exactly one instance exists, made during static initialisation of the SDK library.
class CStaticInit {
 public:
  CStaticInit();
  virtual ~CStaticInit();
  CStaticInit(const CStaticInit&) = delete;
  CStaticInit& operator=(const CStaticInit&) = delete;

 private:
  bool opened_ = false;
};
