// SPDX-License-Identifier: LGPL-2.1-or-later
// An open device (one DeviceFile shared by its duplicated handles) and its pending requests.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "object.h"
#include "platform/driver.h"

// Internal to the library: hidden, so calls between its files are direct.
#pragma GCC visibility push(hidden)
namespace plat::detail {

class PendingRequest;

class DeviceFileObject final : public KernelObject, public std::enable_shared_from_this<DeviceFileObject> {
 public:
  DeviceFileObject() : KernelObject(ObjectType::DeviceFile) {}
  void onHandleOpened() override { handles_.fetch_add(1); }
  // The last handle going cancels what is still pending and tells the driver.
  void onHandleClosed() override;

  void addPending(std::shared_ptr<PendingRequest> request);
  void removePending(PendingRequest* request);
  // The pending request that reports into this record, or null.
  std::shared_ptr<PendingRequest> findPending(const OVERLAPPED* overlapped);
  // Completes every pending request with ERROR_OPERATION_ABORTED.
  void cancelAll();

  DeviceFile file;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<PendingRequest>> pending_;
  std::atomic<int> handles_{0};
};

// A request the driver kept open. The first of complete() and cancel() wins; the loser
// changes nothing. An overlapped request reports into the caller's record and event; a
// blocking one is collected by the thread waiting in DeviceIoControl.
class PendingRequest final : public PendingIo {
 public:
  struct Setup {
    std::shared_ptr<DeviceFileObject> owner;
    DWORD ioControlCode;
    bool buffered;
    const void* input;
    DWORD inputSize;
    void* output;
    DWORD outputSize;
    void* callerOutput;      // where buffered output goes at completion
    OVERLAPPED* overlapped;  // null for a request a thread waits for
  };
  explicit PendingRequest(const Setup& setup);

  DeviceFile* file() const override { return &owner_->file; }
  DWORD ioControlCode() const override { return code_; }
  const void* input() const override { return input_; }
  DWORD inputSize() const override { return inputSize_; }
  void* output() const override { return output_; }
  DWORD outputSize() const override { return outputSize_; }
  bool complete(DWORD error, DWORD bytes) override;
  bool isDone() const override { return state_.load() == kDone; }

  // Cancels the request and calls the driver's cancelled(); false when it was already over.
  bool cancel();
  bool overlappedIs(const OVERLAPPED* overlapped) const { return overlapped_ == overlapped; }
  void waitDone() const;
  // Valid once done.
  DWORD error() const { return error_; }
  DWORD bytes() const { return bytes_; }

 private:
  enum : int { kPending, kClaimed, kDone };
  bool claim();
  void finish(DWORD error, DWORD bytes);

  std::shared_ptr<DeviceFileObject> owner_;
  DWORD code_;
  std::vector<uint8_t> inputCopy_;
  std::vector<uint8_t> outputCopy_;
  const void* input_;
  DWORD inputSize_;
  void* output_;
  DWORD outputSize_;
  bool buffered_;
  void* callerOutput_;
  OVERLAPPED* overlapped_;
  std::atomic<int> state_{kPending};
  DWORD error_ = 0;
  DWORD bytes_ = 0;
};

// DeviceIoControl's answer for a handle that names no device.
BOOL failInvalidHandle(HANDLE handle);

// Writes a request's result into an OVERLAPPED record: Internal last, with release order, so
// a reader that sees it complete also sees the byte count.
inline void storeOverlappedResult(OVERLAPPED* overlapped, DWORD error, DWORD bytes) {
  std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(bytes, std::memory_order_relaxed);
  std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(error, std::memory_order_release);
}
// Internal as a concurrent completion may be writing it.
inline DWORD loadOverlappedStatus(const OVERLAPPED* overlapped) {
  auto& internal = const_cast<ULONG_PTR&>(overlapped->Internal);
  return static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(internal).load(std::memory_order_acquire));
}
// Marks the record in flight; Internal reads ERROR_IO_PENDING until the request completes.
inline void markOverlappedPending(OVERLAPPED* overlapped) {
  storeOverlappedResult(overlapped, ERROR_IO_PENDING, 0);
}

}  // namespace plat::detail
#pragma GCC visibility pop
