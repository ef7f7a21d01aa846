// SPDX-License-Identifier: LGPL-2.1-or-later
// CLumoraGrabber acquisition: the video window, the DMA buffer set queued with the driver,
// single snaps and the grab thread.
#include <atomic>
#include <new>

#include "internal/ArgCheck.h"
#include "internal/LumoraGrabber.h"
#include "log/Log.h"

KLOG_CATEGORY("Lumora DMA functions");

namespace {

using lumora::FrameDescriptor;
using lumora::RequestHeader;

#pragma pack(push, 1)
struct HeaderIn {
  RequestHeader header;
};
struct WordIn {
  RequestHeader header;
  uint32_t value;
};
struct PrepareIn {
  RequestHeader header;
  uint8_t pixelFormat;
  uint8_t formatOption;
  uint32_t pixelsPerLine;
  uint32_t lineCount;
};
struct ResultOut {
  uint32_t result;
};
struct WordOut {
  uint32_t result;
  uint32_t value;
};
struct LockOut {
  uint32_t result;
  FrameDescriptor descriptor;
};
#pragma pack(pop)
static_assert(sizeof(HeaderIn) == 5 && sizeof(WordIn) == 9 && sizeof(WordOut) == 8);
static_assert(sizeof(PrepareIn) == 15 && offsetof(PrepareIn, pixelsPerLine) == 7 &&
              offsetof(PrepareIn, lineCount) == 11);
static_assert(sizeof(LockOut) == 41 && offsetof(LockOut, descriptor) == 4);

constexpr uint32_t kCaptureAccessBit = 0x100;
constexpr DWORD kStopWaitMs = 10000;

RequestStatus errorStatus(uint32_t code) {
  return code << 24;
}

uint32_t roundToPages(uint32_t size) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const uint32_t page = info.dwPageSize;
  return (size + page - 1) / page * page;
}

// The grab thread's id is published by StartGrab after the thread may already run, and
// cleared by StopGrab from another thread.
std::atomic_ref<DWORD> threadIdOf(CGrabber& g) {
  return std::atomic_ref<DWORD>(g.grabThreadId);
}

const SnapData& activeSnapData(const CameraConfig& c) {
  return c.videoFrequency != 0 ? c.snapDataNTSC : c.snapDataPAL;
}

}  // namespace

// Sets the capture bit of the access mask, applies `pCameraConfig`, prepares the driver's
// video window and makes a new buffer set; a running grab is stopped and restarted with its
// callback and context. Returns 0, the failed request's code (255; 2 for the mask write), the
// base Prepare's code, 4 when the buffer set cannot be made, or the restart's result.
uint32_t CLumoraGrabber::Prepare(CameraConfig* pCameraConfig) {
  KLOG_SCOPE();
  HeaderIn in{};
  WordOut mask{};
  RequestStatus s = IOCtl("LUMORACTL_GET_ACCESS_MASK", lumora::LUMORACTL_GET_ACCESS_MASK, &in, sizeof in,
                          &mask, sizeof mask, nullptr, false);
  if (statusErrorCode(s) != 0) return statusErrorCode(s);
  WordIn setMask{{}, mask.value | kCaptureAccessBit};
  ResultOut result{};
  s = IOCtl("LUMORACTL_SET_ACCESS_MASK", lumora::LUMORACTL_SET_ACCESS_MASK, &setMask, sizeof setMask, &result,
            sizeof result, nullptr, false);
  if (statusErrorCode(s) != 0) return KORDAL_ERR_OPEN_FAILED;
  ResetCapture();
  reapGrabThread(kStopWaitMs);  // a run its own callback stopped is not restarted
  const bool wasGrabbing = grabThread != nullptr;
  if (wasGrabbing) StopGrab();
  joinGrabThread();  // one that outlived the stop's wait still reads the buffer set
  if (const uint32_t r = CGrabber::Prepare(pCameraConfig); r != 0) return r;

  const SnapData& snap = activeSnapData(cameraConfig);
  PrepareIn prep{};
  prep.pixelFormat = snap.monochrome != 0 ? 0 : static_cast<uint8_t>(pixelFormat);
  prep.formatOption = static_cast<uint8_t>(formatOption);
  prep.pixelsPerLine = snap.xPixels;
  prep.lineCount = snap.monochrome != 0 ? snap.yPixels / 2 : snap.yPixels;
  WordOut size{};
  s = IOCtl("LUMORACTL_DMA_PREPARE_GRABBING", lumora::LUMORACTL_DMA_PREPARE_GRABBING, &prep, sizeof prep,
            &size, sizeof size, nullptr, false);
  if (statusErrorCode(s) != 0) return statusErrorCode(s);
  if (size.value != FrameSize) FreeQueue();
  FrameSize = size.value;
  if (const uint32_t r = statusErrorCode(AllocateBuffers()); r != 0) return r;
  return wasGrabbing ? StartGrab(grabParam, grabCallback, grabContext) : 0;
}

uint32_t CLumoraGrabber::PrepareSnap(CameraConfig* pCameraConfig) {
  return Prepare(pCameraConfig);
}

uint32_t CLumoraGrabber::PrepareGrab(CameraConfig* pCameraConfig) {
  return Prepare(pCameraConfig);
}

// Makes the buffer set for FrameSize: the DMA region, the descriptor table and one request
// record with its own event per buffer. Returns a status with code 0, or 4.
RequestStatus CLumoraGrabber::AllocateBuffers() {
  KLOG_SCOPE();
  if (dmaMemory != nullptr || descriptorTableSize != 0) FreeBuffers();
  const size_t count = static_cast<size_t>(bufferCount);
  dmaMemory = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, size_t{FrameSize} * count, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (dmaMemory == nullptr) return errorStatus(KORDAL_ERR_NO_MEMORY);
  descriptorTableSize = static_cast<int32_t>(count * sizeof(FrameDescriptor));
  descriptorTable = new (std::nothrow) FrameDescriptor[count]();
  if (descriptorTable == nullptr) return errorStatus(KORDAL_ERR_NO_MEMORY);
  for (size_t i = 0; i < count; ++i)
    descriptorTable[i].bufferAddress = reinterpret_cast<uintptr_t>(dmaMemory + i * FrameSize);
  bufferRequests = new (std::nothrow) OVERLAPPED[count]();
  if (bufferRequests == nullptr) return errorStatus(KORDAL_ERR_NO_MEMORY);
  for (size_t i = 0; i < count; ++i) bufferRequests[i].hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return 0;
}

// Releases the buffer set. Only safe once the driver holds no request on it: after a new
// prepare (the reset ended the old requests) or after the device was closed.
void CLumoraGrabber::FreeBuffers() {
  KLOG_SCOPE();
  if (dmaMemory != nullptr) VirtualFree(dmaMemory, 0, MEM_RELEASE);
  dmaMemory = nullptr;
  if (bufferRequests != nullptr) {
    for (int32_t i = 0; i < bufferCount; ++i)
      if (bufferRequests[i].hEvent != nullptr) CloseHandle(bufferRequests[i].hEvent);
    delete[] bufferRequests;
  }
  bufferRequests = nullptr;
  delete[] descriptorTable;
  descriptorTable = nullptr;
}

// Queues every buffer and the descriptor table with the driver unless buffer 0 is still
// queued. Returns a status: code 6 when there is no buffer set, the first failed request's
// status (255), or 0.
RequestStatus CLumoraGrabber::SetBuffers() {
  KLOG_SCOPE();
  if (dmaMemory == nullptr || bufferRequests == nullptr || descriptorTable == nullptr || FrameSize == 0 ||
      descriptorTableSize == 0)
    return errorStatus(KORDAL_ERR_NOT_PREPARED);
  DWORD transferred = 0;
  if (!GetOverlappedResult(device(), &bufferRequests[0], &transferred, FALSE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING) return 0;
  }
  for (int32_t i = 0; i < bufferCount; ++i) {
    const RequestStatus s =
        GuardedDeviceIoControl(lumora::LUMORACTL_DMA_QUEUE_BUFFER, nullptr, 0,
                               dmaMemory + size_t(i) * FrameSize, FrameSize, &bufferRequests[i], true);
    if (const uint32_t error = statusWin32Error(s); error != 0) {
      KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN,
           u"DeviceIOCtl(BRIXCTL_DMA_SNAP_IMAGE) failed. ErrorCode=%d(0x%08X).", error, error);
      return s;
    }
  }
  const RequestStatus s =
      GuardedDeviceIoControl(lumora::LUMORACTL_DMA_SET_DESCRIPTORS, nullptr, 0, descriptorTable,
                             static_cast<DWORD>(descriptorTableSize), &descriptorRequest, true);
  if (statusErrorCode(s) != 0) {
    const uint32_t error = statusWin32Error(s);
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"DeviceIOCtl(BRIXCTL_DMA_SNAP_IMAGE) failed. ErrorCode=%d(0x%08X).",
         error, error);
    StopGrab();
  }
  return s;
}

// Transfers one frame into pBuffer (size bytes), queueing the buffer set first if needed.
// pRoundedSize, when given, receives FrameSize rounded up to whole pages, also when pBuffer
// is null. Returns 0, 6 (not prepared), 5 (null buffer) or 255 (the transfer failed).
uint32_t CLumoraGrabber::ContinuousSnap(void* pBuffer, uint32_t size, uint32_t, uint32_t, uint32_t,
                                        uint32_t* pRoundedSize) {
  KLOG_SCOPE();
  if (FrameSize == 0) {
    KLOG(SEV_ERROR, KORDAL_ERR_NOT_PREPARED, u"FrameSize is empty.");
    setLastError(KORDAL_ERR_NOT_PREPARED);
    return KORDAL_ERR_NOT_PREPARED;
  }
  if (pRoundedSize != nullptr) *pRoundedSize = roundToPages(FrameSize);
  KORDAL_REQUIRE_ARG(pBuffer, u"lpBuffer");
  if (const uint32_t r = statusErrorCode(SetBuffers()); r != 0) return r;
  const RequestStatus s =
      GuardedDeviceIoControl(lumora::BRIXCTL_DMA_SNAP_IMAGE, nullptr, 0, pBuffer, size, nullptr, false);
  if (const uint32_t error = statusWin32Error(s); error != 0) {
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"DeviceIOCtl(BRIXCTL_DMA_SNAP_IMAGE) failed. ErrorCode=%d(0x%08X).",
         error, error);
    return KORDAL_ERR_UNKNOWN;
  }
  return 0;
}

// Starts the grab thread and waits until it runs. Returns 0, or 255 when a grab is already
// running (it goes on unchanged), or the thread could not be started or ended before
// grabbing ran (it is then forgotten: no grab is running).
uint32_t CLumoraGrabber::StartGrab(uint32_t param, GrabCallback callback, void* context) {
  KLOG_SCOPE();
  // One grab thread per board: a second one would run unseen, its handle lost.
  if (!reapGrabThread(kStopWaitMs)) {
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"Grabbing is already running");
    return KORDAL_ERR_UNKNOWN;
  }
  grabCallback = callback;
  grabContext = context;
  grabParam = param;
  ResetEvent(stopEvent);
  ResetEvent(startedEvent);
  stopAsked.store(false);
  DWORD id = 0;
  grabThread = CreateThread(nullptr, 0, GrabThreadStart, this, 0, &id);
  if (grabThread == nullptr) return KORDAL_ERR_UNKNOWN;
  threadIdOf(*this).store(id);
  const HANDLE waits[2] = {grabThread, startedEvent};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) return 0;
  WaitForSingleObject(grabThread, kStopWaitMs);
  CloseHandle(grabThread);
  grabThread = nullptr;
  threadIdOf(*this).store(0);
  return KORDAL_ERR_UNKNOWN;
}

// Stops the driver's grabbing (also without a grab thread) and ends the grab thread, waiting
// up to 10 s unless called from the thread itself. Returns the stop request's code.
uint32_t CLumoraGrabber::StopGrab() {
  KLOG_SCOPE();
  HeaderIn in{};
  ResultOut out{};
  const RequestStatus s = IOCtl("LUMORACTL_DMA_STOP_GRABBING", lumora::LUMORACTL_DMA_STOP_GRABBING, &in,
                                sizeof in, &out, sizeof out, nullptr, false);
  // From the grab thread (a frame callback) the thread cannot wait for itself: it is asked to
  // stop and whoever calls next from another thread joins it; it does not read grabThread,
  // which its starter may still be storing. One that outlasts the wait is kept, so no second
  // thread starts beside it and the board is not destroyed under it.
  if (onGrabThread()) {
    stopAsked.store(true);
    SetEvent(stopEvent);
  } else if (grabThread != nullptr) {
    stopAsked.store(true);
    SetEvent(stopEvent);
    if (WaitForSingleObject(grabThread, kStopWaitMs) == WAIT_OBJECT_0) {
      threadIdOf(*this).store(0);
      CloseHandle(grabThread);
      grabThread = nullptr;
      stopAsked.store(false);
    }
  }
  return statusErrorCode(s);
}

// Ends the driver's acquisition. Returns the request's code (0 or 255).
uint32_t CLumoraGrabber::ResetCapture() {
  KLOG_SCOPE();
  HeaderIn in{};
  ResultOut out{};
  return statusErrorCode(IOCtl("LUMORACTL_DMA_RESET_CAPTURE", lumora::LUMORACTL_DMA_RESET_CAPTURE, &in,
                               sizeof in, &out, sizeof out, nullptr, false));
}

// The driver's snap time-out, in its own unit. Raises tagKORDAL_Error (255) on failure.
uint32_t CLumoraGrabber::get_DMATimeout() {
  KLOG_SCOPE();
  HeaderIn in{};
  WordOut out{};
  const RequestStatus s = IOCtl("LUMORACTL_DMA_GET_SNAP_TIMEOUT", lumora::LUMORACTL_DMA_GET_SNAP_TIMEOUT, &in,
                                sizeof in, &out, sizeof out, nullptr, false);
  if (statusErrorCode(s) != 0) throw static_cast<tagKORDAL_Error>(statusErrorCode(s));
  return out.value;
}

// Sets the driver's snap time-out and returns it. Raises tagKORDAL_Error (255) on failure.
uint32_t CLumoraGrabber::put_DMATimeout(uint32_t timeout) {
  KLOG_SCOPE();
  WordIn in{{}, timeout};
  ResultOut out{};
  const RequestStatus s = IOCtl("LUMORACTL_DMA_GET_SNAP_TIMEOUT", lumora::LUMORACTL_DMA_GET_SNAP_TIMEOUT, &in,
                                sizeof in, &out, sizeof out, nullptr, false);
  if (statusErrorCode(s) != 0) throw static_cast<tagKORDAL_Error>(statusErrorCode(s));
  return timeout;
}

namespace {

// Leaves the loop when StopGrab forgot this thread. An id of 0 is also what a thread sees
// before StartGrab has published it, so only another thread's id counts as forgotten; a
// forgotten thread whose id was cleared still leaves through the stop event.
bool forgotten(CGrabber& g) {
  const DWORD id = threadIdOf(g).load();
  return id != 0 && id != GetCurrentThreadId();
}

// Sends the lock request and leaves it pending. Not through IOCtl: the wrapper reads the
// result word as soon as the request is sent, while the driver may be completing it into the
// same bytes on its own thread; that word is read after completion instead.
void sendLockRequest(CLumoraGrabber& g, HeaderIn& in, LockOut& out, OVERLAPPED& request) {
  in.header = RequestHeader{0, std::atomic_ref<uint32_t>(g.cardHandle).load()};
  out = LockOut{};
  const RequestStatus s = g.GuardedDeviceIoControl(lumora::LUMORACTL_DMA_LOCK_BUFFER, &in, sizeof in, &out,
                                                   sizeof out, &request, true);
  if (const uint32_t error = statusWin32Error(s); error != 0)
    KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"DeviceIOCtl(%hs) failed. ErrorCode=%d(0x%08X).",
         "LUMORACTL_DMA_LOCK_BUFFER", error, error);
}

}  // namespace

// The grab thread: queues the buffer set, starts grabbing, then locks each completed frame,
// hands it to the grab callback in place and frees it back to the driver, until stopped.
DWORD CLumoraGrabber::GrabFrame_ThreadProc() {
  KLOG_SCOPE();
  if (const uint32_t r = statusErrorCode(SetBuffers()); r != 0) return r;
  WordIn start{{}, grabParam};
  ResultOut started{};
  const RequestStatus s = IOCtl("LUMORACTL_DMA_START_GRABBING", lumora::LUMORACTL_DMA_START_GRABBING, &start,
                                sizeof start, &started, sizeof started, nullptr, false);
  if (statusErrorCode(s) != 0) return statusErrorCode(s);
  SetEvent(startedEvent);

  HANDLE lockEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE stop = nullptr;
  DuplicateHandle(GetCurrentProcess(), stopEvent, GetCurrentProcess(), &stop, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  HeaderIn lockIn{};
  LockOut lockOut{};
  OVERLAPPED lockRequest{};
  for (;;) {
    lockRequest = OVERLAPPED{};
    lockRequest.hEvent = lockEvent;
    sendLockRequest(*this, lockIn, lockOut, lockRequest);
    const HANDLE waits[2] = {stop, lockEvent};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    if (forgotten(*this)) break;
    DWORD transferred = 0;
    if (!GetOverlappedResult(device(), &lockRequest, &transferred, FALSE)) {
      const DWORD error = GetLastError();
      KLOG(SEV_ERROR, static_cast<int32_t>(error), u"LUMORACTL_DMA_LOCK_BUFFER failed: ErrorCode=%d(0x%08X)",
           error, error);
      continue;
    }
    if (const uint32_t result = lockOut.result & 0xFFu; result != 0)
      KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"DeviceIOCtl(%hs) returned with result=%d(0x%08X).",
           "LUMORACTL_DMA_LOCK_BUFFER", result, result);
    const FrameDescriptor d = lockOut.descriptor;
    GrabbedFrame frame{};
    if (d.dmaStatus != 0) {
      KLOG(SEV_ERROR, KORDAL_ERR_UNKNOWN, u"LUMORACTL_DMA_LOCK_BUFFER returns with DMA Status = %d",
           d.dmaStatus);
      frame.status = d.dmaStatus;
    } else {
      frame = GrabbedFrame{d.descriptor0, d.descriptor1,
                           reinterpret_cast<uint8_t*>(uintptr_t(d.bufferAddress)), FrameSize, 0};
    }
    if (grabCallback != nullptr) grabCallback(grabContext, &frame);
    WordIn freeIn{{}, d.bufferId};
    ResultOut freeOut{};
    IOCtl("LUMORACTL_DMA_FREE_BUFFER", lumora::LUMORACTL_DMA_FREE_BUFFER, &freeIn, sizeof freeIn, &freeOut,
          sizeof freeOut, nullptr, false);
  }
  CloseHandle(stop);
  DWORD transferred = 0;
  GetOverlappedResult(device(), &lockRequest, &transferred, TRUE);
  CloseHandle(lockEvent);
  return 0;
}
