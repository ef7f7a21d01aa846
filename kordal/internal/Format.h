// SPDX-License-Identifier: LGPL-2.1-or-later
// Text forms of addresses and SDK records for log messages.
#pragma once

#include <cstdint>
#include <string>

#include "KORDAL.h"

std::u16string FormatDecimal(int64_t value);
std::u16string FormatPointer(const void* address);
std::u16string FormatQuotedString(const char16_t* text);
std::u16string FormatSnapData(const SnapData* snapData);
std::u16string FormatCameraConfig(const CameraConfig* cameraConfig);
std::u16string FormatDeviceData(const KORDAL_DeviceData* deviceData);

// The wide path of a device-interface record.
inline const char16_t* devicePathOf(const KORDAL_DeviceData* deviceData) {
  return reinterpret_cast<const char16_t*>(deviceData->DevicePath);
}
