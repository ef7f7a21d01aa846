// SPDX-License-Identifier: LGPL-2.1-or-later
// Setup API: snapshots of the registered device interfaces of one class.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device_namespace.h"
#include "object.h"

using namespace plat::detail;

namespace {

class DeviceInfoSet final : public KernelObject {
 public:
  explicit DeviceInfoSet(std::vector<InterfaceEntry> entries)
      : KernelObject(ObjectType::DeviceInfoSet), entries(std::move(entries)) {}
  const std::vector<InterfaceEntry> entries;
};

std::shared_ptr<DeviceInfoSet> findSet(HDEVINFO set) {
  return lookupAs<DeviceInfoSet>(set, ObjectType::DeviceInfoSet);
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Reserved carries the member's position in the set plus one, so a detail call can find it.
const InterfaceEntry* memberOf(const DeviceInfoSet& set, const SP_DEVICE_INTERFACE_DATA* data) {
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return nullptr;
  if (data->Reserved == 0 || data->Reserved > set.entries.size()) return nullptr;
  return &set.entries[data->Reserved - 1];
}

}  // namespace

// Snapshot of the interfaces of classGuid registered now, active or not (the flag tells).
// Needs DIGCF_DEVICEINTERFACE and a class; other flags are accepted. INVALID_HANDLE_VALUE
// with ERROR_INVALID_PARAMETER otherwise (also for an enumerator, not supported).
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HANDLE, DWORD flags) {
  if (!classGuid || enumerator || !(flags & DIGCF_DEVICEINTERFACE) || (flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  ensureDriversLoaded();
  HANDLE handle =
      publishHandle(std::make_shared<DeviceInfoSet>(interfacesOfClass(*classGuid)), ERROR_SUCCESS);
  return handle ? handle : INVALID_HANDLE_VALUE;
}

// The memberIndex-th interface of the class in the set: fills interfaceData (class, Flags with
// SPINT_ACTIVE when active). FALSE with ERROR_NO_MORE_ITEMS past the end,
// ERROR_INVALID_USER_BUFFER when interfaceData is null or its cbSize is not 28 (as the
// original), ERROR_INVALID_PARAMETER without a class, ERROR_INVALID_HANDLE for a bad set.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA*, const GUID* interfaceClassGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData) {
  auto info = findSet(set);
  if (!info) return fail(ERROR_INVALID_HANDLE);
  if (!interfaceData || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return fail(ERROR_INVALID_USER_BUFFER);
  if (!interfaceClassGuid) return fail(ERROR_INVALID_PARAMETER);
  DWORD seen = 0;
  for (size_t i = 0; i < info->entries.size(); ++i) {
    const InterfaceEntry& entry = info->entries[i];
    if (!(entry.interfaceClass == *interfaceClassGuid) || seen++ != memberIndex) continue;
    interfaceData->InterfaceClassGuid = entry.interfaceClass;
    interfaceData->Flags = entry.active ? SPINT_ACTIVE : 0;
    interfaceData->Reserved = static_cast<DWORD>(i + 1);
    return TRUE;
  }
  return fail(ERROR_NO_MORE_ITEMS);
}

// The device path of an enumerated interface. requiredSize (when given) always gets the full
// size: 4 + the path in UTF-16 with its terminator. With no buffer: FALSE with
// ERROR_INSUFFICIENT_BUFFER (ERROR_INVALID_USER_BUFFER when detailSize is not 0). With a
// buffer: its cbSize must be 6 (else ERROR_INVALID_USER_BUFFER); too small: FALSE with
// ERROR_INSUFFICIENT_BUFFER. ERROR_INVALID_PARAMETER for interface data not from this set or
// a deviceInfo record whose cbSize is not 28; ERROR_INVALID_HANDLE for a bad set.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfo) {
  auto info = findSet(set);
  if (!info) return fail(ERROR_INVALID_HANDLE);
  const InterfaceEntry* entry = memberOf(*info, interfaceData);
  if (!entry) return fail(ERROR_INVALID_PARAMETER);
  if (detail ? detail->cbSize != 6 : detailSize != 0) return fail(ERROR_INVALID_USER_BUFFER);
  if (deviceInfo && deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_PARAMETER);

  const size_t pathBytes = (entry->path.size() + 1) * sizeof(WCHAR);
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + pathBytes);
  if (requiredSize) *requiredSize = needed;
  if (deviceInfo) {
    deviceInfo->ClassGuid = entry->interfaceClass;
    deviceInfo->DevInst = interfaceData->Reserved;
    deviceInfo->Reserved = 0;
  }
  if (!detail || detailSize < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
  // The record is packed, so the path may sit unaligned: copy bytes.
  std::memcpy(reinterpret_cast<uint8_t*>(detail) + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath),
              entry->path.c_str(), pathBytes);
  return TRUE;
}

// Frees the set. FALSE with ERROR_INVALID_HANDLE for a handle that is no set.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  if (!findSet(set) || !removeHandle(set)) return fail(ERROR_INVALID_HANDLE);
  return TRUE;
}
