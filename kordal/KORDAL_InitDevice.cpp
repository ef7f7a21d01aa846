// SPDX-License-Identifier: LGPL-2.1-or-later
// Board enumeration and the handle functions that open, identify and close boards.
#include <cstring>
#include <new>

#include "KORDAL.h"
#include "internal/ArgCheck.h"
#include "internal/DeviceEnumerator.h"
#include "internal/Format.h"
#include "internal/LumoraGrabber.h"
#include "internal/PellixGrabber.h"
#include "internal/SdkState.h"
#include "log/Log.h"

KLOG_CATEGORY("DeviceEnumerator");

#include "internal/Entry.h"  // after the category it logs under

using kordal_entry::staleHandle;

extern "C" {
uint32_t lastError = 0;
}
uint32_t lastSystemError = 0;

namespace {

constexpr uint32_t kEnumRecordSize = sizeof(EnumRecord);

}  // namespace

// Lists the boards of both families, PCI-Express first. status: 0 with boards, 1 without.
CDeviceEnumerator::CDeviceEnumerator() : lastSystemError(0), status(0) {
  KLOG_SCOPE();
  EnumerateDevice(kLumoraInterfaceGuid, &CLumoraGrabber::GetSlotInfo);
  EnumerateDevice(kPellixInterfaceGuid, &CPellixGrabber::GetSlotInfo);
  status = KORDAL_ERR_OK;
  if (records.empty()) {
    status = KORDAL_ERR_NO_DEVICE;
    KLOG(SEV_WARNING, 1, u"No devices present!");
  }
  cursor = records.begin();
}

CDeviceEnumerator::~CDeviceEnumerator() {
  KLOG_SCOPE();
  for (EnumRecord* record : records) {
    delete[] reinterpret_cast<uint8_t*>(record->pDeviceData);
    delete[] record->slotDescription;
    delete record;
  }
  records.clear();
}

// Appends one record per present, active interface of the class whose device opens.
void CDeviceEnumerator::EnumerateDevice(const GUID& interfaceGuid, GetSlotInfoFn getSlotInfo) {
  KLOG_SCOPE();
  HDEVINFO set =
      SetupDiGetClassDevsW(&interfaceGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    lastSystemError = GetLastError();
    status = KORDAL_ERR_UNKNOWN;
    KLOG(SEV_ERROR, 255, u"Can't retrive device information set. GetLastError=%d(0x%X)", lastSystemError,
         lastSystemError);
    return;
  }
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof interfaceData;
  for (DWORD n = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceGuid, n, &interfaceData); ++n) {
    if (!(interfaceData.Flags & SPINT_ACTIVE)) continue;
    SP_DEVINFO_DATA deviceInfo{};
    deviceInfo.cbSize = sizeof deviceInfo;
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, &deviceInfo);
    // Room for the size field and at least a terminator, so the path is always bounded.
    if (required < sizeof(uint32_t) + sizeof(char16_t)) {
      lastSystemError = GetLastError();
      status = KORDAL_ERR_UNKNOWN;
      KLOG(
          SEV_WARNING, 255,
          u"%d: Can't retrive detailed information about a specified device interface. GetLastError=%d(0x%X)",
          n, lastSystemError, lastSystemError);
      continue;
    }
    auto* block = new (std::nothrow) uint8_t[required]();
    if (!block) continue;
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block);
    detail->cbSize = 6;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, &deviceInfo)) {
      lastSystemError = GetLastError();
      status = KORDAL_ERR_UNKNOWN;
      KLOG(SEV_WARNING, 255, u"%d: SetupDiGetDeviceInterfaceDetail failed: GetLastError=%d(0x%X)", n,
           lastSystemError, lastSystemError);
      delete[] block;
      continue;
    }
    detail->cbSize = required;
    // The setup API's path must end inside the block it filled.
    block[required - 1] = 0;
    block[required - 2] = 0;
    auto* record = reinterpret_cast<KORDAL_DeviceData*>(block);
    HANDLE device = CGrabber::OpenDevice(record);
    if (device == INVALID_HANDLE_VALUE) {
      delete[] block;
      continue;
    }
    uint32_t slotNumber = 0;
    uint32_t size = 0;
    status = getSlotInfo(device, nullptr, nullptr, &size);
    // A slot description is a short text; a driver asking for more is not believed, and the
    // record then goes without one, as when the memory cannot be had.
    constexpr uint32_t kMaxSlotText = 64 * 1024;
    char* text = size && size <= kMaxSlotText ? new (std::nothrow) char[size]() : nullptr;
    if (!text) size = 0;
    status = getSlotInfo(device, &slotNumber, text, &size);
    CloseHandle(device);
    records.push_back(new EnumRecord{kEnumRecordSize, slotNumber, record, text});
  }
  SetupDiDestroyDeviceInfoList(set);
}

extern "C" uint32_t KORDAL_GetLastError(void) {
  return getLastError();
}

// Returns an enumeration of the present boards, or null with lastError 1 (none) or 4.
extern "C" hDevEnum KORDAL_EnumInit(void) {
  KLOG_SCOPE();
  auto* enumerator = new (std::nothrow) CDeviceEnumerator();
  if (!enumerator) {
    setLastError(KORDAL_ERR_NO_MEMORY);
    return nullptr;
  }
  if (enumerator->status != KORDAL_ERR_OK) {
    setLastError(enumerator->status);
    delete enumerator;
    return nullptr;
  }
  void* handle = enumHandles().insert(enumerator);
  if (handle == nullptr) {
    delete enumerator;
    setLastError(KORDAL_ERR_NO_MEMORY);
    return nullptr;
  }
  setLastError(KORDAL_ERR_OK);
  return handle;
}

// Copies the next record into the caller's, at most its cbSize bytes. Returns 0, 1 at the
// end, or 5 (null handle or record, or a cbSize below the record's size).
extern "C" uint32_t KORDAL_EnumNext(hDevEnum hEnum, EnumRecord* pEnumData) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(hEnum, u"hDevEnum");
  KORDAL_REQUIRE_ARG(pEnumData, u"pEnumData");
  if (pEnumData->cbSize < kEnumRecordSize) {
    setLastError(KORDAL_ERR_NULL_ARG);
    return KORDAL_ERR_NULL_ARG;
  }
  auto* enumerator = static_cast<CDeviceEnumerator*>(enumHandles().borrow(hEnum));
  if (enumerator == nullptr) return staleHandle(kordal_entry::kStaleEnumText);
  uint32_t result = KORDAL_ERR_OK;
  {
    // One cursor: two threads stepping the same enumeration take records in turn.
    std::lock_guard lock(enumerator->cursorMutex);
    if (enumerator->cursor == enumerator->records.end()) {
      result = KORDAL_ERR_NO_DEVICE;
    } else {
      const EnumRecord* stored = *enumerator->cursor;
      std::memcpy(pEnumData, stored, stored->cbSize < pEnumData->cbSize ? stored->cbSize : pEnumData->cbSize);
      ++enumerator->cursor;
    }
  }
  enumHandles().release(hEnum);
  setLastError(result);
  return result;
}

extern "C" uint32_t KORDAL_EnumClose(hDevEnum hEnum) {
  KLOG_SCOPE();
  if (!hEnum) {
    setLastError(KORDAL_ERR_NULL_ARG);
    return KORDAL_ERR_NULL_ARG;
  }
  auto* enumerator = static_cast<CDeviceEnumerator*>(enumHandles().remove(hEnum));
  if (enumerator == nullptr) return staleHandle(kordal_entry::kStaleEnumText);
  delete enumerator;
  setLastError(KORDAL_ERR_OK);
  return KORDAL_ERR_OK;
}

// Opens the first board that initialises. Null with lastError 1 when none does.
extern "C" hKORDAL KORDAL_Init(void) {
  KLOG_SCOPE();
  hDevEnum enumeration = KORDAL_EnumInit();
  if (!enumeration) return nullptr;
  hKORDAL board = nullptr;
  for (;;) {
    EnumRecord record{};
    record.cbSize = kEnumRecordSize;
    if (KORDAL_EnumNext(enumeration, &record) != KORDAL_ERR_OK) {
      KLOG(SEV_WARNING, 0, u"No device left");
      break;
    }
    board = KORDAL_InitByHandle(record.pDeviceData);
    if (board) break;
  }
  const uint32_t before = getLastError();
  KORDAL_EnumClose(enumeration);
  if (!board) setLastError(before);
  return board;
}

// Family of the device the record names: 1 PCI-Express, else 0.
extern "C" int32_t KORDAL_GetDeviceTypeEx(KORDAL_DeviceData* pDeviceData) {
  KLOG_SCOPE();
  HANDLE device = CGrabber::OpenDevice(pDeviceData);
  const int32_t family = CGrabber::GetDeviceType(device);
  if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
  return family;
}

namespace {

CGrabber* createBoard(int32_t family) {
  if (family == kFamilyPellix) return new (std::nothrow) CPellixGrabber();
  const uint32_t status = 0;
  return new (std::nothrow) CLumoraGrabber(&status);
}

}  // namespace

// Creates, opens and initialises the board object of the record's family. Null on failure,
// with lastError the failing step's code.
extern "C" hKORDAL KORDAL_InitByHandle(KORDAL_DeviceData* pDeviceData) {
  KLOG_SCOPE();
  if (!pDeviceData) {
    setLastError(KORDAL_ERR_NULL_ARG);
    KLOG(SEV_ERROR, 5, u"%s is NULL", u"pDeviceData");
    return nullptr;
  }
  if (KLOG_ENABLED(SEV_TRACE)) {
    // Only a record whose path ends inside it is printed; OpenDevice refuses the others.
    const size_t chars = pDeviceData->cbSize < 4 ? 0 : (pDeviceData->cbSize - 4) / 2;
    const auto* path = devicePathOf(pDeviceData);
    size_t i = 0;
    while (i < chars && path[i]) ++i;
    if (i < chars) KLOG(SEV_TRACE, 0, u"pDeviceData= %s", FormatDeviceData(pDeviceData).c_str());
  }
  const int32_t family = KORDAL_GetDeviceTypeEx(pDeviceData);
  if (family != kFamilyPellix && family != kFamilyLumora) {
    setLastError(KORDAL_ERR_UNKNOWN);
    KLOG(SEV_ERROR, 255, u"Unknown frame grabber type");
    return nullptr;
  }
  CGrabber* board = createBoard(family);
  if (!board) {
    setLastError(KORDAL_ERR_NO_MEMORY);
    KLOG(SEV_ERROR, 4, u"Can't instatiate frame grabber structure");
    return nullptr;
  }
  if (uint32_t code = board->Init(pDeviceData)) {
    delete board;
    KLOG(SEV_ERROR, static_cast<int32_t>(code), u"Can't initialize framegrabber");
    setLastError(code);
    return nullptr;
  }
  if (uint32_t code = board->InitI2C()) {
    delete board;
    KLOG(SEV_ERROR, static_cast<int32_t>(code), u"Can't initialize digitizer");
    setLastError(code);
    return nullptr;
  }
  void* handle = boardHandles().insert(board);
  if (handle == nullptr) {
    delete board;
    setLastError(KORDAL_ERR_NO_MEMORY);
    KLOG(SEV_ERROR, 4, u"Can't instatiate frame grabber structure");
    return nullptr;
  }
  return handle;
}

// Destroys the board object (which closes the board) once the calls inside it have ended.
// Returns 0; 5 for a null or stale handle; 255 from the board's own frame callback, which
// the close would have to wait for.
extern "C" uint32_t KORDAL_Done(hKORDAL hBoard) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(hBoard, u"hKORDAL");
  {
    const BorrowedBoard borrowed(hBoard);
    if (borrowed.get() == nullptr) return staleHandle(kordal_entry::kStaleBoardText);
    if (borrowed.get()->onGrabThread()) {
      KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"%s", kordal_entry::kNotFromCallbackText);
      return KORDAL_ERR_UNKNOWN;
    }
  }
  auto* board = static_cast<CGrabber*>(boardHandles().remove(hBoard));
  if (board == nullptr) return staleHandle(kordal_entry::kStaleBoardText);  // another Done won
  // Closing the board may run operations that set lastError; this function leaves it alone.
  const uint32_t keptError = getLastError();
  delete board;
  setLastError(keptError);
  return KORDAL_ERR_OK;
}

// The running firmware's image identifier (10 application, 15 factory). The CardBus board
// has none: 0 and the caller's number is left unchanged.
extern "C" uint32_t KORDAL_GetFirmwareImageID(hKORDAL hBoard, uint32_t* pImageID) {
  return kordal_entry::onBoard(hBoard, kordal_entry::Access::Plain, [&](CGrabber& g) {
    return g.GetVersions(nullptr, nullptr, nullptr, pImageID);
  });
}
