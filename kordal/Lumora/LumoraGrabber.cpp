// SPDX-License-Identifier: LGPL-2.1-or-later
// CLumoraGrabber: request wrapper, life cycle with removal and re-insertion, versions, slot
// information, register window, access mask, triggers, driver log, colour converter, LUT, I2C.
#include "internal/LumoraGrabber.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "internal/ArgCheck.h"
#include "internal/ByteFields.h"
#include "internal/CscFixedParams.h"
#include "log/Log.h"

KLOG_CATEGORY("Lumora unsorted functions");

using namespace lumora;

namespace {

constexpr size_t kHeader = sizeof(RequestHeader);
constexpr size_t kResult = sizeof(uint32_t);
constexpr DWORD kCloseWaitMs = 10000;
std::atomic<DWORD> arrivalSettleMs{500};
std::atomic<uint64_t> arrivalCount{0};
constexpr int32_t kEventErrorCode = 0x45564E54;
constexpr uint32_t kAccessMaskRegisters = 0x80000000u;
constexpr size_t kSlotTextChars = 256;

void closeIfOpen(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

}  // namespace

CLumoraGrabber::CLumoraGrabber(const uint32_t* pStatus)
    : cardHandle(0xFFFFFFFFu),
      openCardInput{},
      openCardOutput{},
      openCardRequest{},
      addedEvent(nullptr),
      addedWait(nullptr),
      removedEvent(nullptr),
      removedWait(nullptr),
      dmaMemory(nullptr),
      bufferRequests(nullptr),
      descriptorTable(nullptr),
      descriptorTableSize(0),
      descriptorRequest{} {
  KLOG_SCOPE();
  openCardRequest.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (uint32_t driverByte = statusDriverByte(pStatus ? *pStatus : 0)) {
    KLOG(SEV_ERROR, static_cast<int32_t>(driverByte), u"Default constructor failed");
    return;
  }
  bufferCount = 3;
  boardFamily = kFamilyLumora;
  descriptorRequest = OVERLAPPED{};

  addedEvent = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Lumora_Added_Event");
  if (!addedEvent) {
    const DWORD error = GetLastError();
    KLOG(SEV_ERROR, 255, u"OpenEventW(LUMORA_ADDED_EVENT) failed. GetLastError=%d(0x%X)", error, error);
  }
  removedEvent = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\Lumora_Removed_Event");
  if (!removedEvent) {
    const DWORD error = GetLastError();
    KLOG(SEV_ERROR, kEventErrorCode, u"OpenEventW(LUMORA_REMOVED_EVENT) failed. GetLastError=%d(0x%X)", error,
         error);
    return;
  }
  std::lock_guard lock(waitLock_);
  if (!RegisterWaitForSingleObject(&removedWait, removedEvent, &onRemovedCallback, this, INFINITE,
                                   WT_EXECUTEONLYONCE)) {
    removedWait = nullptr;
    const DWORD error = GetLastError();
    KLOG(SEV_ERROR, kEventErrorCode,
         u"RegisterWaitForSingleObject(LUMORA_REMOVED_EVENT) failed. GetLastError=%d(0x%X)", error, error);
  }
  removalArmed_ = removedWait != nullptr;
}

// The waits are dropped first, waiting for a callback in progress, and then for every
// callback counted in (also those whose registration was replaced), so none can run on a
// half-destroyed object; then the card is closed and the DMA set released.
CLumoraGrabber::~CLumoraGrabber() {
  KLOG_SCOPE();
  HANDLE waits[3];
  {
    std::lock_guard lock(waitLock_);
    destroying_ = true;
    waits[0] = std::exchange(addedWait, nullptr);
    waits[1] = std::exchange(removedWait, nullptr);
    waits[2] = std::exchange(cardLossWait_, nullptr);
  }
  for (HANDLE wait : waits)
    if (wait) UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
  {
    std::unique_lock lock(waitLock_);
    callbacksDone_.wait(lock, [this] { return activeCallbacks_ == 0; });
  }
  CLumoraGrabber::CloseCard();
  joinGrabThread();
  if (dmaMemory || bufferRequests || descriptorTable) FreeBuffers();
  closeIfOpen(removedEvent);
  closeIfOpen(addedEvent);
  closeIfOpen(openCardRequest.hEvent);
}

bool CLumoraGrabber::beginCallback(bool* pArmed) {
  std::lock_guard lock(waitLock_);
  if (destroying_) return false;
  *pArmed = false;
  ++activeCallbacks_;
  return true;
}

void CLumoraGrabber::endCallback() {
  std::lock_guard lock(waitLock_);
  --activeCallbacks_;
  callbacksDone_.notify_all();
}

void CLumoraGrabber::onRemovedCallback(void* context, BOOL) {
  auto* self = static_cast<CLumoraGrabber*>(context);
  if (!self->beginCallback(&self->removalArmed_)) return;
  self->OnCardStopped();
  self->endCallback();
}
void CLumoraGrabber::onAddedCallback(void* context, BOOL) {
  auto* self = static_cast<CLumoraGrabber*>(context);
  if (!self->beginCallback(&self->arrivalArmed_)) return;
  self->OnCardStarted();
  self->endCallback();
}
void CLumoraGrabber::onCardLossCallback(void* context, BOOL) {
  auto* self = static_cast<CLumoraGrabber*>(context);
  if (!self->beginCallback(&self->cardLossArmed_)) return;
  self->OnCardLost();
  self->endCallback();
}

void CLumoraGrabber::arm(HANDLE* pWait, bool* pArmed, HANDLE event, WAITORTIMERCALLBACK callback) {
  if (destroying_ || !event || *pArmed) return;
  // A fired registration's callback is counted in; the destructor waits for it by the count.
  if (*pWait) UnregisterWaitEx(std::exchange(*pWait, nullptr), nullptr);
  if (!RegisterWaitForSingleObject(pWait, event, callback, this, INFINITE, WT_EXECUTEONLYONCE)) {
    *pWait = nullptr;
    return;
  }
  *pArmed = true;
}

void CLumoraGrabber::armArrival() {
  std::lock_guard lock(waitLock_);
  arm(&addedWait, &arrivalArmed_, addedEvent, &onAddedCallback);
}
void CLumoraGrabber::armRemoval() {
  std::lock_guard lock(waitLock_);
  arm(&removedWait, &removalArmed_, removedEvent, &onRemovedCallback);
}
void CLumoraGrabber::armCardLoss() {
  std::lock_guard lock(waitLock_);
  arm(&cardLossWait_, &cardLossArmed_, openCardRequest.hEvent, &onCardLossCallback);
}

void CLumoraGrabber::closeRemoved() {
  // The grab is stopped while its stop request still reaches the driver; requests still
  // coming after that (calls made past the handle functions) are refused, so the close need
  // not wait for them.
  if (grabThread) StopGrab();
  if (HANDLE closing = std::atomic_ref<HANDLE>(closingEvent).load()) SetEvent(closing);
  CloseCard();
  armArrival();
}

// Removal: close the card and wait for its arrival. The application's calls wait meanwhile.
void CLumoraGrabber::OnCardStopped() {
  KLOG_SCOPE();
  gate.close();
  closeRemoved();
  gate.open();
}

bool CLumoraGrabber::cardLost() const {
  if (device() == INVALID_HANDLE_VALUE) return false;
  DWORD bytes = 0;
  auto* request = const_cast<OVERLAPPED*>(&openCardRequest);
  if (GetOverlappedResult(device(), request, &bytes, FALSE)) return false;
  const DWORD error = GetLastError();
  return error != ERROR_IO_INCOMPLETE && error != ERROR_OPERATION_ABORTED;
}

// The open-card request ended: closed as for a removal when the card left under it.
void CLumoraGrabber::OnCardLost() {
  KLOG_SCOPE();
  gate.close();
  if (cardLost()) {
    KLOG(SEV_NOTICE, 0, u"LUMORACTL_OPEN_CARD ended: the card left the bus");
    closeRemoved();
  }
  gate.open();
}

// Arrival: re-open with the kept record and re-apply the kept configuration. The removal wait
// comes first, so that a removal during the settle time or the re-open is seen.
void CLumoraGrabber::OnCardStarted() {
  KLOG_SCOPE();
  armRemoval();
  if (device() != INVALID_HANDLE_VALUE) {
    KLOG(SEV_NOTICE, 0, u"hDevice != INVALID_HANDLE_VALUE");
    arrivalCount.fetch_add(1, std::memory_order_release);
    return;
  }
  Sleep(arrivalSettleMs.load(std::memory_order_relaxed));
  gate.close();
  reopen();
  gate.open();
  arrivalCount.fetch_add(1, std::memory_order_release);
}

void CLumoraGrabber::setArrivalSettleMs(DWORD ms) {
  arrivalSettleMs.store(ms, std::memory_order_relaxed);
}

uint64_t CLumoraGrabber::arrivalsHandled() {
  return arrivalCount.load(std::memory_order_acquire);
}

void CLumoraGrabber::reopen() {
  if (device() != INVALID_HANDLE_VALUE) return;  // another arrival re-opened it meanwhile
  if (deviceData && Init(deviceRecord()) == KORDAL_ERR_OK) {
    CameraConfig config = cameraConfig;
    Prepare(&config);
    return;
  }
  // Gone again, or not answering: closed, and re-opened at the next arrival.
  CloseCard();
  armArrival();
}

// Stops a grab first (its thread reads the members the close changes), then waits (10 s at
// most) for the requests in flight before the device is closed.
void CLumoraGrabber::CloseCard() {
  if (grabThread) StopGrab();
  HANDLE idle = std::atomic_ref<HANDLE>(ioIdleEvent).exchange(nullptr);
  if (idle) {
    WaitForSingleObject(idle, kCloseWaitMs);
    CloseHandle(idle);
  }
  FrameSize = 0;
  CGrabber::CloseCard();
}

// Asks the layer, which orders the reply before the completion it reports.
bool CLumoraGrabber::stillPending(OVERLAPPED* pOverlapped) const {
  const DWORD savedError = GetLastError();
  DWORD bytes = 0;
  const bool pending =
      !GetOverlappedResult(device(), pOverlapped, &bytes, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE;
  SetLastError(savedError);
  return pending;
}

RequestStatus CLumoraGrabber::IOCtl(const char* name, DWORD ioControlCode, void* pIn, DWORD inSize,
                                    void* pOut, DWORD outSize, OVERLAPPED* pOverlapped, bool noWait,
                                    uint32_t* pStatus) {
  putField<uint8_t>(pIn, 0, 0);
  putField<uint32_t>(pIn, 1, std::atomic_ref<uint32_t>(cardHandle).load());
  std::memset(pOut, 0, outSize);
  RequestStatus status =
      GuardedDeviceIoControl(ioControlCode, pIn, inSize, pOut, outSize, pOverlapped, noWait);
  if (const uint32_t error = statusWin32Error(status)) {
    KLOG(SEV_ERROR, 255, u"DeviceIOCtl(%hs) failed. ErrorCode=%d(0x%08X).", name, error, error);
  } else if (pOverlapped && stillPending(pOverlapped)) {
    // The driver may be writing the reply right now; a pending request's result word reads 0.
  } else if (const uint32_t result = getField<uint32_t>(pOut, 0)) {
    const uint32_t low = result & 0xFFu;
    status |= (low << 16) | 0xFF000000u;
    KLOG(SEV_ERROR, 255, u"DeviceIOCtl(%hs) returned with result=%d(0x%08X).", name, low, low);
  }
  if (pStatus) *pStatus = status;
  return status;
}

// Opens the device, fetches the card handle and leaves the open-card request pending.
uint32_t CLumoraGrabber::Init(KORDAL_DeviceData* pDeviceData) {
  KLOG_SCOPE();
  if (const uint32_t low = CGrabber::Init(pDeviceData) & 0xFFu) return low;
  uint8_t in[kHeader];
  uint8_t out[kResult + 4];
  RequestStatus status =
      IOCtl("LUMORACTL_GET_HANDLE", LUMORACTL_GET_HANDLE, in, sizeof in, out, sizeof out, nullptr, false);
  if (statusErrorCode(status)) return statusErrorCode(status);
  std::atomic_ref<uint32_t>(cardHandle).store(getField<uint32_t>(out, kResult));
  status = IOCtl("LUMORACTL_OPEN_CARD", LUMORACTL_OPEN_CARD, openCardInput, sizeof openCardInput,
                 openCardOutput, sizeof openCardOutput, &openCardRequest, true);
  if (statusErrorCode(status)) return statusErrorCode(status);
  armCardLoss();
  return KORDAL_ERR_OK;
}

uint32_t CLumoraGrabber::GetVersions(uint32_t* pDriverVersion1, uint32_t* pDriverVersion2,
                                     uint32_t* pFirmwareRevision, uint32_t* pImageID) {
  if (!pDriverVersion1 && !pDriverVersion2 && !pFirmwareRevision && !pImageID) return KORDAL_ERR_OK;
  uint8_t in[kHeader];
  uint8_t out[28];
  const RequestStatus status =
      IOCtl("LUMORACTL_GET_VERSIONS", LUMORACTL_GET_VERSIONS, in, sizeof in, out, sizeof out, nullptr, false);
  if (statusErrorCode(status)) return statusErrorCode(status);
  auto word = [&](size_t offset) { return uint32_t{getField<uint16_t>(out, offset)}; };
  if (pDriverVersion1) *pDriverVersion1 = word(20) << 16 | word(16);
  if (pDriverVersion2) *pDriverVersion2 = word(12) << 16 | word(24);
  if (pFirmwareRevision) *pFirmwareRevision = getField<uint32_t>(out, 8);
  if (pImageID) *pImageID = getField<uint32_t>(out, 4);
  return KORDAL_ERR_OK;
}

// Slot number and description. With a size address but no buffer, or one too small, stores
// the size needed (terminator included) and returns 5 (lastError 5). Returns 255 when the
// request fails.
uint32_t CLumoraGrabber::GetSlotInfo(HANDLE hDevice, uint32_t* pSlotNumber, char* pText, uint32_t* pSize) {
  KLOG_SCOPE();
  setLastError(KORDAL_ERR_OK);
  uint8_t in[5] = {};
  uint8_t out[kResult + 4 + kSlotTextChars * sizeof(char16_t)] = {};
  const DWORD error = SendAndWait(hDevice, LUMORACTL_GET_SLOT_INFO, in, sizeof in, out, sizeof out);
  if (error) {
    KLOG(SEV_ERROR, 255, u"DeviceIOCtl(LUMORACTL_GET_SLOT_INFO) failed. ErrorCode=%d(0x%08X).", error, error);
    return KORDAL_ERR_UNKNOWN;
  }
  if (const uint32_t result = getField<uint32_t>(out, 0)) {
    const uint32_t low = result & 0xFFu;
    KLOG(SEV_ERROR, 255, u"DeviceIOCtl(LUMORACTL_GET_SLOT_INFO) returned with result=%d(0x%08X).", low, low);
    return KORDAL_ERR_UNKNOWN;
  }
  uint32_t code = KORDAL_ERR_OK;
  if (pSize) {
    // The reply's text need not be terminated: it ends at the first zero or at the buffer's end.
    char16_t text[kSlotTextChars];
    std::memcpy(text, out + 8, sizeof text);
    int chars = 0;
    while (chars < static_cast<int>(kSlotTextChars) && text[chars]) ++chars;
    const int narrowBytes =
        chars ? WideCharToMultiByte(CP_ACP, 0, text, chars, nullptr, 0, nullptr, nullptr) : 0;
    const uint32_t needed = static_cast<uint32_t>((narrowBytes > chars ? narrowBytes : chars) + 1);
    if (!pText || *pSize < needed) {
      *pSize = needed;
      code = KORDAL_ERR_NULL_ARG;
      setLastError(code);
    } else {
      const int written = chars ? WideCharToMultiByte(CP_ACP, 0, text, chars, pText,
                                                      static_cast<int>(*pSize) - 1, nullptr, nullptr)
                                : 0;
      pText[written > 0 ? written : 0] = '\0';
    }
  }
  if (pSlotNumber) *pSlotNumber = getField<uint32_t>(out, 4);
  return code;
}

uint32_t CLumoraGrabber::GetGrabStat(uint32_t* pGrabStat) {
  if (!pGrabStat) {
    setLastError(KORDAL_ERR_NULL_ARG);
    KLOGX("Lumora DMA functions", "Lumora\\LumoraGrabber_DMA", SEV_ERROR, 5, u"%s is NULL", u"pGrabStat");
    return KORDAL_ERR_NULL_ARG;
  }
  uint8_t in[kHeader];
  uint8_t out[80];
  const RequestStatus status = IOCtl("LUMORACTL_GET_STATISTICS", LUMORACTL_GET_STATISTICS, in, sizeof in, out,
                                     sizeof out, nullptr, false);
  if (statusErrorCode(status)) return statusErrorCode(status);
  const size_t offsets[] = {56, 64, 48, 28, 32};
  for (size_t i = 0; i < 5; ++i) pGrabStat[i] = getField<uint32_t>(out, offsets[i]);
  return KORDAL_ERR_OK;
}

uint32_t CLumoraGrabber::SetPixelFormat(int32_t format, int32_t option) {
  pixelFormat = format;
  formatOption = option;
  return KORDAL_ERR_OK;
}

uint32_t CLumoraGrabber::SetTrigger(uint32_t flag1, uint32_t flag2) {
  uint8_t in[kHeader + 3];
  putField<uint8_t>(in, kHeader, flag1 ? 1 : 0);
  putField<uint8_t>(in, kHeader + 1, flag2 ? 1 : 0);
  putField<uint8_t>(in, kHeader + 2, 0);
  uint8_t out[kResult];
  return statusErrorCode(IOCtl("LUMORACTL_SET_TRIGGER_STATE", LUMORACTL_SET_TRIGGER_STATE, in, sizeof in, out,
                               sizeof out, nullptr, false));
}

uint32_t CLumoraGrabber::GetTrigger(uint32_t* pdwCurStatus, uint32_t* pdwWasRising, uint32_t* pdwWasFalling) {
  uint8_t in[kHeader];
  uint8_t out[10];
  const RequestStatus status = IOCtl("LUMORACTL_GET_TRIGGER_STATUS", LUMORACTL_GET_TRIGGER_STATUS, in,
                                     sizeof in, out, sizeof out, nullptr, false);
  if (statusErrorCode(status)) return statusErrorCode(status);
  if (pdwCurStatus) *pdwCurStatus = getField<uint32_t>(out, 4);
  if (pdwWasRising) *pdwWasRising = out[8];
  if (pdwWasFalling) *pdwWasFalling = out[9];
  return KORDAL_ERR_OK;
}

// Reads the access mask and writes it back with bit 31 set or cleared. 255 when the read
// fails, 2 when the write does.
uint32_t CLumoraGrabber::changeAccessMask(bool enable) {
  uint8_t in[kHeader + 4];
  uint8_t out[kResult + 4];
  RequestStatus status = IOCtl("LUMORACTL_GET_ACCESS_MASK", LUMORACTL_GET_ACCESS_MASK, in, kHeader, out,
                               sizeof out, nullptr, false);
  if (statusErrorCode(status)) return statusErrorCode(status);
  uint32_t mask = getField<uint32_t>(out, kResult);
  mask = enable ? (mask | kAccessMaskRegisters) : (mask & ~kAccessMaskRegisters);
  putField<uint32_t>(in, kHeader, mask);
  status = IOCtl("LUMORACTL_SET_ACCESS_MASK", LUMORACTL_SET_ACCESS_MASK, in, sizeof in, out, kResult, nullptr,
                 false);
  return statusErrorCode(status) ? KORDAL_ERR_OPEN_FAILED : KORDAL_ERR_OK;
}

uint32_t CLumoraGrabber::EnableMemoryAccess() {
  return changeAccessMask(true);
}
uint32_t CLumoraGrabber::DisableMemoryAccess() {
  return changeAccessMask(false);
}

// Reads one 64-bit register; the value is stored only on success. 5 for a null output.
uint32_t CLumoraGrabber::ReadMemory(uint32_t addressLow, uint32_t addressHigh, uint64_t* pValue) {
  KORDAL_REQUIRE_ARG(pValue, u"pValue");
  uint8_t in[kHeader + 8];
  putField<uint32_t>(in, kHeader, addressLow);
  putField<uint32_t>(in, kHeader + 4, addressHigh);
  uint8_t out[kResult + 8];
  const RequestStatus status =
      IOCtl("LUMORACTL_READ_MEMORY", LUMORACTL_READ_MEMORY, in, sizeof in, out, sizeof out, nullptr, false);
  if (statusErrorCode(status)) return statusErrorCode(status);
  *pValue = uint64_t{getField<uint32_t>(out, 8)} << 32 | getField<uint32_t>(out, 4);
  return KORDAL_ERR_OK;
}

uint32_t CLumoraGrabber::WriteMemory(uint32_t addressLow, uint32_t addressHigh, uint32_t valueLow,
                                     uint32_t valueHigh) {
  uint8_t in[kHeader + 16];
  putField<uint32_t>(in, kHeader, addressLow);
  putField<uint32_t>(in, kHeader + 4, addressHigh);
  putField<uint32_t>(in, kHeader + 8, valueLow);
  putField<uint32_t>(in, kHeader + 12, valueHigh);
  uint8_t out[kResult];
  return statusErrorCode(IOCtl("LUMORACTL_WRITE_MEMORY", LUMORACTL_WRITE_MEMORY, in, sizeof in, out,
                               sizeof out, nullptr, false));
}

uint32_t CLumoraGrabber::LoadLogOptions() {
  return statusErrorCode(
      GuardedDeviceIoControl(LUMORACTL_LOAD_LOG_OPTIONS, nullptr, 0, nullptr, 0, nullptr, false));
}

uint32_t CLumoraGrabber::FlushLog() {
  return statusErrorCode(GuardedDeviceIoControl(LUMORACTL_FLUSH_LOG, nullptr, 0, nullptr, 0, nullptr, false));
}

uint32_t CLumoraGrabber::WriteI2C(uint32_t reg, uint32_t value) {
  uint8_t in[kHeader + 3];
  putField<uint8_t>(in, kHeader, static_cast<uint8_t>(reg));
  putField<uint16_t>(in, kHeader + 1, static_cast<uint8_t>(value));
  uint8_t out[kResult];
  return statusErrorCode(
      IOCtl("LUMORACTL_WRITE_I2C", LUMORACTL_WRITE_I2C, in, sizeof in, out, sizeof out, nullptr, false));
}

uint32_t CLumoraGrabber::ReadI2C(uint32_t reg, uint8_t* pValue) {
  uint8_t in[kHeader + 1];
  putField<uint8_t>(in, kHeader, static_cast<uint8_t>(reg));
  uint8_t out[kResult + 2];
  const RequestStatus status =
      IOCtl("LUMORACTL_READ_I2C", LUMORACTL_READ_I2C, in, sizeof in, out, sizeof out, nullptr, false);
  if (statusErrorCode(status)) return statusErrorCode(status);
  *pValue = out[kResult];
  return KORDAL_ERR_OK;
}

// The driver's converter settings; after a failed request the zeroed reply gives all zeros.
uint32_t CLumoraGrabber::GetColorSpaceConverterParams(ColorSpaceConverterParams* pCSC) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(pCSC, u"pCSC");
  uint8_t in[kHeader];
  uint8_t out[kResult + sizeof(CscFixedParams)];
  const RequestStatus status = IOCtl("LUMORACTL_COLOR_CONV_GET", LUMORACTL_COLOR_CONV_GET, in, sizeof in, out,
                                     sizeof out, nullptr, false);
  CscFixedParams fixed;
  std::memcpy(&fixed, out + kResult, sizeof fixed);
  CscFromFixed(&fixed, pCSC);
  return statusErrorCode(status);
}

// Keeps the settings (also when the request fails) and sends their fixed-point form.
uint32_t CLumoraGrabber::SetColorSpaceConverterParams(const ColorSpaceConverterParams* pCSC) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(pCSC, u"pCSC");
  storeCsc(*pCSC);
  CscFixedParams fixed;
  CscToFixed(pCSC, &fixed);
  uint8_t in[kHeader + sizeof(CscFixedParams)];
  std::memcpy(in + kHeader, &fixed, sizeof fixed);
  uint8_t out[kResult];
  return statusErrorCode(IOCtl("LUMORACTL_COLOR_CONV_SET", LUMORACTL_COLOR_CONV_SET, in, sizeof in, out,
                               sizeof out, nullptr, false));
}

// RGB32 frames are looked up by the SDK itself, so then its own table answers.
uint32_t CLumoraGrabber::GetLUT(uint32_t* pLUT) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(pLUT, u"pLUT");
  if (pixelFormat == 2) return CGrabber::GetLUT(pLUT);
  uint8_t in[kHeader];
  uint8_t out[kResult + sizeof lut];
  const RequestStatus status =
      IOCtl("LUMORACTL_GET_RGB_LUT", LUMORACTL_GET_RGB_LUT, in, sizeof in, out, sizeof out, nullptr, false);
  if (statusErrorCode(status)) return statusErrorCode(status);
  std::memcpy(pLUT, out + kResult, sizeof lut);
  return KORDAL_ERR_OK;
}

uint32_t CLumoraGrabber::SetLUT(const uint32_t* pLUT) {
  KLOG_SCOPE();
  KORDAL_REQUIRE_ARG(pLUT, u"pLUT");
  CGrabber::SetLUT(pLUT);
  uint8_t in[kHeader + sizeof lut];
  std::memcpy(in + kHeader, pLUT, sizeof lut);
  uint8_t out[kResult];
  return statusErrorCode(
      IOCtl("LUMORACTL_SET_RGB_LUT", LUMORACTL_SET_RGB_LUT, in, sizeof in, out, sizeof out, nullptr, false));
}

// Raises tagKORDAL_Error when the request fails.
uint8_t CLumoraGrabber::GetEnableLUT() {
  if (pixelFormat == 2) return lutEnabled;
  uint8_t in[kHeader];
  uint8_t out[kResult + 1];
  const RequestStatus status = IOCtl("LUMORACTL_GET_ENABLE_LUT", LUMORACTL_GET_ENABLE_LUT, in, sizeof in, out,
                                     sizeof out, nullptr, false);
  if (statusErrorCode(status)) throw static_cast<tagKORDAL_Error>(statusErrorCode(status));
  return out[kResult];
}

// Returns the flag's low byte as given; raises tagKORDAL_Error when the request fails.
uint8_t CLumoraGrabber::SetEnableLUT(uint32_t flag) {
  lutEnabled = (flag & 0xFF) ? 1 : 0;
  uint8_t in[kHeader + 1];
  putField<uint8_t>(in, kHeader, lutEnabled);
  uint8_t out[kResult];
  const RequestStatus status = IOCtl("LUMORACTL_SET_ENABLE_LUT", LUMORACTL_SET_ENABLE_LUT, in, sizeof in, out,
                                     sizeof out, nullptr, false);
  if (statusErrorCode(status)) throw static_cast<tagKORDAL_Error>(statusErrorCode(status));
  return static_cast<uint8_t>(flag);
}
