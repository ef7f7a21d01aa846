// SPDX-License-Identifier: LGPL-2.1-or-later
// A board object whose decoder is a plain register array: drives the video-input code.
#pragma once

#include <array>
#include <vector>

#include "internal/Grabber.h"

namespace kordal::test {

// Stands in for a board by keeping decoder registers in an array, so video-input code can run
// without hardware. Writes update the array and are also logged in order; a test presets regs,
// runs the code, then inspects regs, writes or lastWrite. Setting failAt makes one register fail
// in both directions.
class RegisterFileGrabber : public CGrabber {
 public:
  std::array<uint8_t, 256> regs{};
  std::vector<std::pair<uint8_t, uint8_t>> writes;  // in order
  int failAt = -1;                                  // register whose access fails with 255

  uint32_t WriteI2C(uint32_t reg, uint32_t value) override {
    // The check precedes any change, so a failed write alters neither regs nor writes. It compares
    // the full register number, while storage uses the low 8 bits.
    if (static_cast<int>(reg) == failAt) return 255;
    regs[reg & 0xFF] = static_cast<uint8_t>(value);
    writes.emplace_back(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
    return 0;
  }
  uint32_t ReadI2C(uint32_t reg, uint8_t* pValue) override {
    // A failed read leaves *pValue untouched.
    if (static_cast<int>(reg) == failAt) return 255;
    *pValue = regs[reg & 0xFF];
    return 0;
  }
  // Last value written to a register, or -1.
  int lastWrite(uint8_t reg) const {
    // Searching from the back finds the newest write. The int result keeps a written 255 distinct
    // from -1.
    for (auto it = writes.rbegin(); it != writes.rend(); ++it)
      if (it->first == reg) return it->second;
    return -1;
  }

  // The remaining overrides return fixed results, apart from put_DMATimeout, which echoes its
  // argument. Output parameters stay unwritten even when 0 is returned, so callers must initialise
  // them.
  uint32_t GetVersions(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { return 0; }
  uint32_t get_DMATimeout() override { return 0; }
  uint32_t put_DMATimeout(uint32_t t) override { return t; }
  uint32_t PrepareSnap(CameraConfig*) override { return 0; }
  uint32_t ResetCapture() override { return 0; }
  uint32_t ContinuousSnap(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) override { return 0; }
  uint32_t PrepareGrab(CameraConfig*) override { return 0; }
  uint32_t StartGrab(uint32_t, GrabCallback, void*) override { return 0; }
  uint32_t StopGrab() override { return 0; }
  uint32_t GetGrabStat(uint32_t*) override { return 254; }
  uint32_t SetPixelFormat(int32_t, int32_t) override { return 254; }
  uint32_t SetTrigger(uint32_t, uint32_t) override { return 254; }
  uint32_t GetTrigger(uint32_t*, uint32_t*, uint32_t*) override { return 254; }
  uint32_t EnableMemoryAccess() override { return 0; }
  uint32_t DisableMemoryAccess() override { return 0; }
  uint32_t ReadMemory(uint32_t, uint32_t, uint64_t*) override { return 254; }
  uint32_t WriteMemory(uint32_t, uint32_t, uint32_t, uint32_t) override { return 254; }
  uint32_t LoadLogOptions() override { return 254; }
  uint32_t FlushLog() override { return 254; }
  DWORD GrabFrame_ThreadProc() override { return 0; }
};

}  // namespace kordal::test
