// SPDX-License-Identifier: LGPL-2.1-or-later
// The list of frame-grabber boards present, built once from the setup API.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "KORDAL.h"
#include "platform/win32.h"

// A family's slot query: device, slot number out, narrow text buffer, its size in bytes (in/out).
using GetSlotInfoFn = uint32_t (*)(HANDLE device, uint32_t* pSlotNumber, char* pText, uint32_t* pSize);

// Stepped under cursorMutex; closed once no call uses it (the handle table sees to that).
class CDeviceEnumerator {
 public:
  CDeviceEnumerator();
  virtual ~CDeviceEnumerator();
  CDeviceEnumerator(const CDeviceEnumerator&) = delete;
  CDeviceEnumerator& operator=(const CDeviceEnumerator&) = delete;

  void EnumerateDevice(const GUID& interfaceGuid, GetSlotInfoFn getSlotInfo);

  std::list<EnumRecord*> records;
  std::list<EnumRecord*>::iterator cursor;
  uint32_t lastSystemError;
  uint32_t status;
  std::mutex cursorMutex;
};
