// SPDX-License-Identifier: LGPL-2.1-or-later
// Records and callbacks exchanged between a grab thread and the frame queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// One frame reported by a grab thread. `buffer` is a full pointer here (a 32-bit word on the
// original target) so the pixels stay reachable on 64-bit builds.
struct GrabbedFrame {
  uint32_t descriptor0;
  uint32_t descriptor1;
  uint8_t* buffer;  // null in error reports
  uint32_t size;    // FrameSize; 0 in error reports
  uint32_t status;  // 0 good; else the driver's DMA status
};
static_assert(offsetof(GrabbedFrame, buffer) == 8 && offsetof(GrabbedFrame, size) == 8 + sizeof(void*));

using GrabCallback = void (*)(void* context, GrabbedFrame* frame);

// Thread start routine of both boards: runs board->GrabFrame_ThreadProc() (a CGrabber*).
DWORD GrabThreadStart(void* board);
