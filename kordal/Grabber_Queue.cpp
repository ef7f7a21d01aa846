// SPDX-License-Identifier: LGPL-2.1-or-later
// CGrabber's frame pool: single snaps into pool buffers, locking filled frames for reading,
// and the frame adapter between a grab thread and an application's FrameCallback.
#include <algorithm>
#include <atomic>
#include <optional>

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

namespace {
// The board whose grab thread this is; set before the thread's first frame, unlike
// grabThreadId, which StartGrab publishes once the thread may already run.
thread_local const CGrabber* tlsGrabBoard = nullptr;
}  // namespace

// Thread start routine of both boards' grab threads.
DWORD GrabThreadStart(void* board) {
  auto* grabber = static_cast<CGrabber*>(board);
  tlsGrabBoard = grabber;
  const DWORD result = grabber->GrabFrame_ThreadProc();
  tlsGrabBoard = nullptr;
  return result;
}

bool CGrabber::onGrabThread() const {
  return tlsGrabBoard == this;
}

bool CGrabber::reapGrabThread(DWORD waitMs) {
  if (grabThread == nullptr) return true;
  if (!stopAsked.load() || WaitForSingleObject(grabThread, waitMs) != WAIT_OBJECT_0) return false;
  CloseHandle(grabThread);
  grabThread = nullptr;
  std::atomic_ref<DWORD>(grabThreadId).store(0);
  stopAsked.store(false);
  return true;
}

void CGrabber::joinGrabThread() {
  if (grabThread == nullptr) return;
  WaitForSingleObject(grabThread, INFINITE);
  CloseHandle(grabThread);
  grabThread = nullptr;
  std::atomic_ref<DWORD>(grabThreadId).store(0);
  stopAsked.store(false);
}

FrameHolds::~FrameHolds() {
  for (const Region& r : regions_) VirtualFree(r.base, 0, MEM_RELEASE);
}

FrameHolds::Region* FrameHolds::find(uint8_t* base) {
  for (Region& r : regions_)
    if (r.base == base) return &r;
  return nullptr;
}

// Caller holds mutex_.
void FrameHolds::releaseIfUnused(uint8_t* base) {
  Region* r = find(base);
  if (r == nullptr || !r->retired || r->holds != 0) return;
  VirtualFree(base, 0, MEM_RELEASE);
  regions_.erase(regions_.begin() + (r - regions_.data()));
}

void FrameHolds::adopt(uint8_t* region) {
  std::lock_guard lock(mutex_);
  regions_.push_back(Region{region, 0, false});
}

void FrameHolds::retire(uint8_t* region) {
  std::lock_guard lock(mutex_);
  if (Region* r = find(region)) r->retired = true;
  releaseIfUnused(region);
}

void FrameHolds::hold(uint8_t* region) {
  std::lock_guard lock(mutex_);
  if (Region* r = find(region)) ++r->holds;
}

bool FrameHolds::release(uint8_t* region) {
  std::lock_guard lock(mutex_);
  Region* r = find(region);
  if (r == nullptr) return false;
  --r->holds;
  const bool current = !r->retired;
  releaseIfUnused(region);
  return current;
}

void FrameHolds::lock(uint8_t* buffer, uint8_t* region) {
  std::lock_guard lock(mutex_);
  if (Region* r = find(region)) ++r->holds;
  locked_.emplace_back(buffer, region);
}

FrameHolds::Return FrameHolds::unlock(uint8_t* buffer) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(locked_.begin(), locked_.end(), [&](const auto& l) { return l.first == buffer; });
  if (it == locked_.end()) return Return::NotLocked;
  uint8_t* base = it->second;
  locked_.erase(it);
  Region* r = find(base);
  if (r == nullptr) return Return::Retired;
  --r->holds;
  const bool current = !r->retired;
  releaseIfUnused(base);
  return current ? Return::Current : Return::Retired;
}

// Ends the pool. Buffers the application still holds locked, and those a snap is filling,
// stay valid: their region is released when the last of them comes back. Raises
// tagAutoLockFailed when queueMutex cannot be taken.
void CGrabber::FreeQueue() {
  QLOG_SCOPE();
  CAutoLockMutex lock(queueMutex);
  busyQueue.clear();
  freeQueue.clear();
  if (queueMemory != nullptr) frameHolds.retire(queueMemory);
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
  frameHolds.adopt(queueMemory);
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
  uint8_t* region = nullptr;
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
    region = queueMemory;
    if (buffer != nullptr) frameHolds.hold(region);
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
    if (frameHolds.release(region)) freeQueue.push_front(buffer);
    throw;
  }
  CAutoLockMutex lock(queueMutex);
  // A pool that ended during the transfer (closed, or a new frame size) takes no frame back.
  if (frameHolds.release(region)) {
    if (r != 0)
      freeQueue.push_front(buffer);
    else
      busyQueue.push_back(buffer);
  }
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
  uint8_t* buffer = busyQueue.front();
  busyQueue.pop_front();
  frameHolds.lock(buffer, queueMemory);
  *ppBuffer = buffer;
  *pSize = static_cast<int32_t>(FrameSize);
  return 0;
}

// Returns a locked buffer to the back of the free queue, or, when its pool has ended since,
// releases it with its region. Anything but a locked buffer (one returned twice, a foreign
// address) changes nothing and gives 5. Raises tagAutoLockFailed when queueMutex exists but
// cannot be taken.
uint32_t CGrabber::UnlockBuffer(void* pBuffer) {
  QLOG_SCOPE();
  if (pBuffer == nullptr) {
    QLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"%s is NULL", u"pBuffer");
    setLastError(KORDAL_ERR_NULL_ARG);
    return KORDAL_ERR_NULL_ARG;
  }
  // A closed board has no queueMutex, and no pool either: its buffers all go to no queue.
  std::optional<CAutoLockMutex> lock;
  if (HANDLE mutex = queueMutex) lock.emplace(mutex);
  auto* buffer = static_cast<uint8_t*>(pBuffer);
  switch (frameHolds.unlock(buffer)) {
    case FrameHolds::Return::NotLocked:
      QLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"Buffer is not locked");
      setLastError(KORDAL_ERR_NULL_ARG);
      return KORDAL_ERR_NULL_ARG;
    case FrameHolds::Return::Current:
      freeQueue.push_back(buffer);
      break;
    case FrameHolds::Return::Retired:
      break;
  }
  return 0;
}

// Starts grabbing with every frame delivered to `callback` (status 0 with the pixels, or 9
// without them) on the grab thread. Returns the board's StartGrab result.
uint32_t CGrabber::StartGrab_Wrapper(FrameCallback callback, void* userData) {
  QLOG_SCOPE();
  // A running grab keeps its callback (the grab thread reads it); the board refuses the start.
  // A run its own callback stopped is joined first, so the new start takes the new callback.
  if (reapGrabThread(10000)) {
    userCallback = callback;
    this->userData = userData;
  }
  return StartGrab(0, frameAdapter, this);
}
