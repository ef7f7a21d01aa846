// SPDX-License-Identifier: LGPL-2.1-or-later
// The null-argument rule of every SDK entry point: lastError 5, one ERROR record, result 5.
#pragma once

#include "internal/SdkState.h"
#include "log/Log.h"

// Expands in the checking function so the record names it; `name` is a u"" literal.
#define KORDAL_REQUIRE_ARG(pointer, name)      \
  do {                                         \
    if (!(pointer)) {                          \
      setLastError(KORDAL_ERR_NULL_ARG);       \
      KLOG(SEV_ERROR, 5, u"%s is NULL", name); \
      return KORDAL_ERR_NULL_ARG;              \
    }                                          \
  } while (0)
