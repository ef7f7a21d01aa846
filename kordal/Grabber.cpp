// SPDX-License-Identifier: LGPL-2.1-or-later
// CGrabber: members and defaults, device opening, family query, the request gate, and the
// configuration operations shared by both boards.
#include "internal/Grabber.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "internal/Format.h"
#include "log/Log.h"
#include "platform/text.h"

KLOG_CATEGORY("Common grabber class");

namespace {

HANDLE loadHandle(HANDLE& slot) {
  return std::atomic_ref<HANDLE>(slot).load(std::memory_order_acquire);
}
HANDLE exchangeHandle(HANDLE& slot, HANDLE value) {
  return std::atomic_ref<HANDLE>(slot).exchange(value, std::memory_order_acq_rel);
}

void closeAndForget(HANDLE& slot) {
  HANDLE h = exchangeHandle(slot, nullptr);
  if (h) CloseHandle(h);
}

// The completion event of the thread's requests sent without a caller record, made once and
// kept for the thread's life. Sharing it is safe: such a request finishes before the gate
// returns (GetOverlappedResult waits on the request itself, which sets the event before it
// counts as done), so no late completion can set it under a later request.
struct CompletionEventKeeper {
  // Made in the constructor, so the layer's per-thread state it touches is destroyed after
  // this keeper.
  CompletionEventKeeper() : ref(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
  ~CompletionEventKeeper() {
    HANDLE event = ref.handle();
    ref = plat::EventRef();
    if (event) CloseHandle(event);
  }
  plat::EventRef ref;
};

__attribute__((tls_model("initial-exec"))) __thread const plat::EventRef* tlsCompletionEvent = nullptr;
__attribute__((tls_model("initial-exec"))) __thread bool tlsCompletionEventGone = false;

// Null after the thread's keeper is gone (a request from a later thread-exit destructor):
// the request then runs on a record without an event.
const plat::EventRef* threadCompletionEvent() {
  if (const plat::EventRef* event = tlsCompletionEvent) return event;
  if (tlsCompletionEventGone) return nullptr;
  struct Keeper : CompletionEventKeeper {
    Keeper() { tlsCompletionEvent = &ref; }
    ~Keeper() {
      tlsCompletionEvent = nullptr;
      tlsCompletionEventGone = true;
    }
  };
  thread_local Keeper keeper;
  return tlsCompletionEvent;
}

// Characters of the record's path before its terminator, or -1 when no terminator lies within
// the record's own cbSize.
ptrdiff_t boundedPathLength(const KORDAL_DeviceData* record) {
  if (record->cbSize < 4) return -1;
  const size_t capacity = (record->cbSize - 4) / sizeof(char16_t);
  const char16_t* path = devicePathOf(record);
  for (size_t i = 0; i < capacity; ++i)
    if (path[i] == 0) return static_cast<ptrdiff_t>(i);
  return -1;
}

}  // namespace

CGrabber::CGrabber()
    : boardFamily(kFamilyUnknown),
      m_hDevice(INVALID_HANDLE_VALUE),
      pendingIoCount(0),
      ioIdleEvent(nullptr),
      closingEvent(nullptr),
      cameraConfig{},
      lutBypass(1),
      lut{},
      lutEnabled(0),
      cscParams{},
      pixelFormat(0),
      formatOption(0),
      FrameSize(0),
      queueMutex(nullptr),
      queueMemory(nullptr),
      bufferCount(2),
      grabParam(0),
      stopEvent(nullptr),
      startedEvent(nullptr),
      grabThread(nullptr),
      grabThreadId(0),
      grabCallback(nullptr),
      grabContext(nullptr),
      userCallback(nullptr),
      userData(nullptr),
      oldFields(0) {
  KLOG_SCOPE();
  cameraConfig.cbSize = sizeof(CameraConfig);
  cameraConfig.snapDataNTSC.cbSize = sizeof(SnapData);
  cameraConfig.snapDataPAL.cbSize = sizeof(SnapData);
  KORDAL_DefaultConfig(&cameraConfig);
  for (uint32_t i = 0; i < 256; ++i) lut[i] = i * 0x01010101u;
  KORDAL_GetDefaultColorSpaceConverterParams(&cscParams);
}

// The derived destructors close the card; only owned memory is left to release here.
CGrabber::~CGrabber() {
  delete requestRefs_.load();
}

int32_t CGrabber::GetBoardFamily() {
  return boardFamily;
}

char16_t* CGrabber::ToString() {
  std::u16string text = u"m_hDevice= " + FormatPointer(device()) + u";";
  auto* result = new char16_t[text.size() + 1];
  std::memcpy(result, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return result;
}

HANDLE CGrabber::device() const {
  return loadHandle(const_cast<HANDLE&>(m_hDevice));
}
HANDLE CGrabber::exchangeDevice(HANDLE hDevice) {
  return exchangeHandle(m_hDevice, hDevice);
}

// Opens the record's path for overlapped read/write access. Sets lastError to 5 (no record)
// or 2 (the path does not open, also a path without a terminator inside the record).
HANDLE CGrabber::OpenDevice(const KORDAL_DeviceData* pDeviceData) {
  KLOG_SCOPE();
  if (!pDeviceData) {
    setLastError(KORDAL_ERR_NULL_ARG);
    KLOG(SEV_ERROR, 5, u"Device data is NULL");
    return INVALID_HANDLE_VALUE;
  }
  const ptrdiff_t pathLength = boundedPathLength(pDeviceData);
  if (KLOG_ENABLED(SEV_TRACE) && pathLength >= 0)
    KLOG(SEV_TRACE, 0, u"pDeviceData=%s", FormatDeviceData(pDeviceData).c_str());
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_INVALID_PARAMETER;
  if (pathLength >= 0) {
    h = CreateFileW(devicePathOf(pDeviceData), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  if (h == INVALID_HANDLE_VALUE) {
    setLastSystemError(error);
    setLastError(KORDAL_ERR_OPEN_FAILED);
    if (KLOG_ENABLED(SEV_ERROR)) {
      const size_t shown = pathLength >= 0 ? static_cast<size_t>(pathLength)
                                           : (pDeviceData->cbSize < 4 ? 0 : (pDeviceData->cbSize - 4) / 2);
      const std::u16string path(devicePathOf(pDeviceData), shown);
      KLOG(SEV_ERROR, 2, u"Can't open device \"%s\". GetLastError=%d(0x%X)", path.c_str(), error, error);
    }
  }
  return h;
}

DWORD CGrabber::SendAndWait(HANDLE hDevice, DWORD ioControlCode, void* pIn, DWORD inSize, void* pOut,
                            DWORD outSize) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  DWORD bytes = 0;
  DWORD error = 0;
  if (!DeviceIoControl(hDevice, ioControlCode, pIn, inSize, pOut, outSize, &bytes, &overlapped)) {
    error = GetLastError() & 0xFFFFu;
    if (error == ERROR_IO_PENDING)
      error = GetOverlappedResult(hDevice, &overlapped, &bytes, TRUE) ? 0 : (GetLastError() & 0xFFFFu);
  }
  if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
  return error;
}

// Asks the driver for its interface class; a device that does not answer counts as CardBus.
int32_t CGrabber::GetDeviceType(HANDLE hDevice) {
  KLOG_SCOPE();
  uint8_t input[5] = {};
  struct {
    uint32_t result;
    GUID guid;
  } reply{};
  static_assert(sizeof(reply) == 20);
  const DWORD error =
      SendAndWait(hDevice, LUMORACTL_GET_DEVINT_GUID, input, sizeof input, &reply, sizeof reply);

  if (error != 0) {
    const DWORD now = GetLastError();
    KLOG(SEV_DEBUG, 255,
         u"DeviceIoControl(LUMORACTL_GET_DEVINT_GUID) failed. GetLastError=%d(0x%X). ReturnCode = %d(0x%X).",
         now, now, reply.result, reply.result);
  } else if (reply.guid == kLumoraInterfaceGuid) {
    KLOG(SEV_NOTICE, 0, u"explicit Lumora");
    return kFamilyLumora;
  } else if (reply.guid == kPellixInterfaceGuid) {
    KLOG(SEV_NOTICE, 0, u"explicit Pellix (CardBus)");
    return kFamilyPellix;
  } else {
    const GUID& g = reply.guid;
    KLOG(SEV_DEBUG, 255, u"Unknown GUID {%08I32X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X}.", g.Data1,
         g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
         g.Data4[7]);
  }
  KLOG(SEV_NOTICE, 0, u"implicit Pellix (CardBus)");
  return kFamilyPellix;
}

// Creates the synchronisation objects, keeps a copy of the record (cbSize, the path and its
// terminator) and opens the device.
// Returns 0, or 2 when the device does not open.
uint32_t CGrabber::Init(KORDAL_DeviceData* pDeviceData) {
  KLOG_SCOPE();
  if (!queueMutex) queueMutex = CreateMutexW(nullptr, FALSE, nullptr);
  if (!stopEvent) stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!startedEvent) startedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Nothing is in flight yet, so the idle signal starts set: a close right after a failed
  // open must not wait out the full time-out.
  if (!loadHandle(ioIdleEvent)) exchangeHandle(ioIdleEvent, CreateEventW(nullptr, TRUE, TRUE, nullptr));
  if (!loadHandle(closingEvent)) exchangeHandle(closingEvent, CreateEventW(nullptr, TRUE, FALSE, nullptr));

  const ptrdiff_t pathLength = boundedPathLength(pDeviceData);
  if (KLOG_ENABLED(SEV_TRACE) && pathLength >= 0)
    KLOG(SEV_TRACE, 0, u"pDeviceData= %s", FormatDeviceData(pDeviceData).c_str());
  if (pathLength >= 0) {
    const KORDAL_DeviceData* kept = deviceRecord();
    const bool samePath = kept && plat::wcscmp16(devicePathOf(kept), devicePathOf(pDeviceData)) == 0;
    if (!samePath && pDeviceData != kept) {
      // The path up to its terminator only: cbSize may claim more than the caller allocated.
      const size_t size =
          offsetof(KORDAL_DeviceData, DevicePath) + (size_t(pathLength) + 1) * sizeof(char16_t);
      deviceData.reset(new uint8_t[size]);
      std::memcpy(deviceData.get(), pDeviceData, size);
      deviceRecord()->cbSize = static_cast<uint32_t>(size);
    }
  }
  HANDLE h = OpenDevice(pDeviceData);
  HANDLE previous = exchangeDevice(h);
  if (previous != INVALID_HANDLE_VALUE && previous != h) CloseHandle(previous);
  return h == INVALID_HANDLE_VALUE ? KORDAL_ERR_OPEN_FAILED : KORDAL_ERR_OK;
}

// Applies a configuration through the video-input operations and keeps it. A failing
// register access stops it and returns that code; cameraConfig then stays as it was.
uint32_t CGrabber::Prepare(CameraConfig* pCameraConfig) {
  KLOG_SCOPE();
  if (KLOG_ENABLED(SEV_TRACE))
    KLOG(SEV_TRACE, 0, u"pCameraConfig=%s", FormatCameraConfig(pCameraConfig).c_str());
  try {
    SetInputChannel(pCameraConfig->signalType, pCameraConfig->inputChannel);
    put_Brightness(pCameraConfig->brightness);
    put_Contrast(pCameraConfig->contrast);
    put_Saturation(pCameraConfig->saturation);
    put_Hue(pCameraConfig->hue);
    pCameraConfig->videoStandard = get_VideoStandard();
    pCameraConfig->videoFrequency = get_VideoFrequency();
    SetupSizes(cameraConfig.videoFrequency != 0 ? &pCameraConfig->snapDataNTSC : &pCameraConfig->snapDataPAL);
  } catch (tagKORDAL_Error code) {
    return static_cast<uint32_t>(code);
  }
  std::memcpy(&cameraConfig, pCameraConfig, sizeof(CameraConfig));
  return KORDAL_ERR_OK;
}

// Copies as much of the applied configuration as the caller's record declares.
uint32_t CGrabber::GetCurrentConfig(CameraConfig* pCameraConfig) {
  KLOG_SCOPE();
  const uint32_t callerSize = pCameraConfig->cbSize;
  std::memcpy(pCameraConfig, &cameraConfig,
              callerSize < sizeof(CameraConfig) ? callerSize : sizeof(CameraConfig));
  pCameraConfig->cbSize = callerSize;
  return KORDAL_ERR_OK;
}

// Stops grabbing, closes the device, frees the pool and the synchronisation objects. Safe to
// repeat; a later Init makes the objects again.
void CGrabber::CloseCard() {
  KLOG_SCOPE();
  StopGrab();
  HANDLE h = exchangeDevice(INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) {
    CancelIo(h);
    CloseHandle(h);
  }
  FreeQueue();
  closeAndForget(queueMutex);
  closeAndForget(stopEvent);
  closeAndForget(startedEvent);
  closeAndForget(ioIdleEvent);
  closeAndForget(closingEvent);
}

// New references for the gate when a handle changed since they were made (or the current
// ones, when another request renewed them meanwhile). Called inside the gate (counted in pendingIoCount),
// which is what lets the replaced references go: a request counts itself in before it reads them and reads
// them no more once it counts itself out, so when this caller is the only one counted, nobody reads a
// replaced one.
const CGrabber::RequestRefs* CGrabber::refreshRequestRefs(HANDLE h, HANDLE idle, HANDLE closing) {
  std::lock_guard lock(refsMutex_);
  RequestRefs* current = requestRefs_.load();
  if (!current || current->device.handle() != h || current->idle.handle() != idle ||
      current->closing.handle() != closing) {
    auto fresh = std::make_unique<RequestRefs>(
        RequestRefs{plat::DeviceRef(h), plat::EventRef(idle), plat::EventRef(closing)});
    if (current) retiredRefs_.emplace_back(current);
    current = fresh.release();
    requestRefs_.store(current);
  }
  if (__atomic_load_n(&pendingIoCount, __ATOMIC_SEQ_CST) == 1) retiredRefs_.clear();
  return current;
}

// Sends one request and reports it as a RequestStatus; logs nothing, allocates nothing (a
// request without a caller record runs on the thread's completion event).
RequestStatus CGrabber::GuardedDeviceIoControl(DWORD ioControlCode, void* pIn, DWORD inSize, void* pOut,
                                               DWORD outSize, OVERLAPPED* pOverlapped, bool noWait) {
  DWORD error = 0;
  InterlockedIncrement(&pendingIoCount);
  const HANDLE idle = loadHandle(ioIdleEvent);
  const HANDLE closing = loadHandle(closingEvent);
  const HANDLE h = loadHandle(m_hDevice);
  const RequestRefs* refs = requestRefs_.load();
  if (!refs || refs->device.handle() != h || refs->idle.handle() != idle || refs->closing.handle() != closing)
    refs = refreshRequestRefs(h, idle, closing);
  // A handle that named no event when resolved keeps its own path (and its errors).
  if (idle) {
    if (refs->idle.resolved())
      refs->idle.reset();
    else
      ResetEvent(idle);
  }
  if (closing &&
      (refs->closing.resolved() ? refs->closing.test() : WaitForSingleObject(closing, 0)) == WAIT_OBJECT_0) {
    error = ERROR_OPERATION_ABORTED;
  } else {
    OVERLAPPED local{};
    OVERLAPPED* record = pOverlapped;
    const plat::EventRef* recordEvent = nullptr;
    if (!record) {
      recordEvent = threadCompletionEvent();
      local.hEvent = recordEvent ? recordEvent->handle() : nullptr;
      record = &local;
    }
    // A request on the local record must finish here: its record lives on this stack.
    const bool leavePending = noWait && pOverlapped;
    DWORD bytes = 0;
    if (!refs->device.ioControl(ioControlCode, pIn, inSize, pOut, outSize, &bytes, record, recordEvent)) {
      error = GetLastError() & 0xFFFFu;
      if (error == ERROR_IO_PENDING) {
        if (leavePending)
          error = 0;
        else
          error = GetOverlappedResult(h, record, &bytes, TRUE) ? 0 : (GetLastError() & 0xFFFFu);
      }
    }
  }
  // Past the count's decrement the references may go; the setter needs none of them.
  const plat::EventSetter idleSetter = refs->idle.setter();
  const bool idleResolved = refs->idle.resolved();
  if (InterlockedDecrement(&pendingIoCount) == 0 && idle) {
    if (idleResolved)
      idleSetter.set();
    else
      SetEvent(idle);
  }
  RequestStatus status = error & 0xFFFFu;
  if (error != 0) status |= 0xFF000000u;
  return status;
}
