// CGrabber's frame pool: single snaps into pool buffers, locking filled frames for reading,
// and the frame adapter between a grab thread and an application's FrameCallback.
#include "internal/AutoLock.h"
#include "internal/Grabber.h"
#include "log/Log.h"

KLOG_CATEGORY("Common grabber class");

// The pool belongs to the grabber base class and writes its records under that file's name.
#define QLOG(sev, code, ...) KLOGX("Common grabber class", "Grabber", sev, code, __VA_ARGS__)
#define QLOG_SCOPE() KLOG_SCOPEX("Common grabber class", "Grabber")

namespace {

uint32_t pageSize() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// Buffers sit at whole pages apart, so every buffer of the pool, not only the first, meets
// the page-alignment rule of the boards' snap requests.
size_t bufferSpacing(uint32_t frameSize) {
  const size_t page = pageSize();
  return (size_t{frameSize} + page - 1) / page * page;
}

// Delivers one grabbed frame to the application's FrameCallback (context: the board).
void frameAdapter(void* context, GrabbedFrame* frame) {
  auto* board = static_cast<CGrabber*>(context);
  const FrameCallback callback = board->userCallback;
  if (callback == nullptr) return;
  if (frame->status != 0)
    callback(KORDAL_ERR_FRAME_FAILED, nullptr, 0, board->userData);
  else
    callback(0, frame->buffer, frame->size, board->userData);
}

}  // namespace

// Thread start routine of both boards' grab threads.
DWORD GrabThreadStart(void* board) {
  return static_cast<CGrabber*>(board)->GrabFrame_ThreadProc();
}

// Releases the pool, including buffers the application still holds locked. Raises
// tagAutoLockFailed when queueMutex cannot be taken.
void CGrabber::FreeQueue() {
  QLOG_SCOPE();
  CAutoLockMutex lock(queueMutex);
  busyQueue.clear();
  freeQueue.clear();
  if (queueMemory != nullptr) VirtualFree(queueMemory, 0, MEM_RELEASE);
  queueMemory = nullptr;
}

// Makes a pool of bufferCount buffers of FrameSize bytes, all free in address order. Returns
// true when the pool exists. Raises tagAutoLockFailed when queueMutex cannot be taken.
bool CGrabber::AllocateQueue() {
  QLOG_SCOPE();
  FreeQueue();
  CAutoLockMutex lock(queueMutex);
  const size_t spacing = bufferSpacing(FrameSize);
  queueMemory = static_cast<uint8_t*>(VirtualAlloc(nullptr, spacing * static_cast<size_t>(bufferCount),
                                                   MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (queueMemory == nullptr) return false;
  for (int32_t i = 0; i < bufferCount; ++i)
    freeQueue.push_back(queueMemory + static_cast<size_t>(i) * spacing);
  return true;
}

// Transfers one frame into a pool buffer, which then waits in the busy queue. Returns 0, 6
// (no frame size), 4 (no pool), 8 (every buffer locked or in transfer) or the board
// transfer's code; sets lastError to the result. Takes queueMutex only around the choice and
// the filing, never during the transfer; raises tagAutoLockFailed when it cannot be taken.
uint32_t CGrabber::Snap() {
  QLOG_SCOPE();
  if (FrameSize == 0) {
    QLOG(SEV_ERROR, KORDAL_ERR_NOT_PREPARED, u"FrameSize is empty.");
    setLastError(KORDAL_ERR_NOT_PREPARED);
    return KORDAL_ERR_NOT_PREPARED;
  }
  uint8_t* buffer = nullptr;
  {
    // The pool is made under the lock (queueMutex is recursive): two first snaps on two
    // threads must not both make one, the second releasing the buffer the first fills.
    CAutoLockMutex lock(queueMutex);
    if (queueMemory == nullptr && !AllocateQueue()) {
      QLOG(SEV_ERROR, KORDAL_ERR_NO_MEMORY, u"Can't allocate buffers");
      setLastError(KORDAL_ERR_NO_MEMORY);
      return KORDAL_ERR_NO_MEMORY;
    }
    if (!freeQueue.empty()) {
      QLOG(SEV_NOTICE, 0, u"Retrive free buffers");
      buffer = freeQueue.front();
      freeQueue.pop_front();
    } else {
      QLOG(SEV_NOTICE, 0, u"No free buffers");
      if (!busyQueue.empty()) {
        QLOG(SEV_NOTICE, 0, u"Re-use busy buffer");
        buffer = busyQueue.back();
        busyQueue.pop_back();
      }
    }
  }
  if (buffer == nullptr) {
    QLOG(SEV_NOTICE, 0, u"Buffers are busy");
    setLastError(KORDAL_ERR_BUFFERS_BUSY);
    return KORDAL_ERR_BUFFERS_BUSY;
  }
  uint32_t r;
  try {
    r = ContinuousSnap(buffer, FrameSize, 0, 0, 0, nullptr);
  } catch (...) {
    // A transfer that raised must not take the buffer out of the pool for good.
    CAutoLockMutex lock(queueMutex);
    freeQueue.push_front(buffer);
    throw;
  }
  CAutoLockMutex lock(queueMutex);
  if (r != 0)
    freeQueue.push_front(buffer);
  else
    busyQueue.push_back(buffer);
  setLastError(r);
  return r;
}

// Hands the oldest filled frame to the caller, who returns it with UnlockBuffer. Returns 0,
// or 7 with the outputs untouched when no frame waits. Raises tagAutoLockFailed when
// queueMutex cannot be taken.
uint32_t CGrabber::LockBuffer(void** ppBuffer, int32_t* pSize) {
  QLOG_SCOPE();
  CAutoLockMutex lock(queueMutex);
  if (busyQueue.empty()) {
    QLOG(SEV_ERROR, KORDAL_ERR_QUEUE_EMPTY, u"Buffer queue is empty");
    setLastError(KORDAL_ERR_QUEUE_EMPTY);
    return KORDAL_ERR_QUEUE_EMPTY;
  }
  *ppBuffer = busyQueue.front();
  busyQueue.pop_front();
  *pSize = static_cast<int32_t>(FrameSize);
  return 0;
}

// Returns a locked buffer to the back of the free queue; trusts the caller. Returns 0.
uint32_t CGrabber::UnlockBuffer(void* pBuffer) {
  QLOG_SCOPE();
  CAutoLockMutex lock(queueMutex);
  freeQueue.push_back(static_cast<uint8_t*>(pBuffer));
  return 0;
}

// Starts grabbing with every frame delivered to `callback` (status 0 with the pixels, or 9
// without them) on the grab thread. Returns the board's StartGrab result.
uint32_t CGrabber::StartGrab_Wrapper(FrameCallback callback, void* userData) {
  QLOG_SCOPE();
  // A running grab keeps its callback (the grab thread reads it); the board refuses the start.
  if (grabThread == nullptr) {
    userCallback = callback;
    this->userData = userData;
  }
  return StartGrab(0, frameAdapter, this);
}
