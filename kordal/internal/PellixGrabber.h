// SPDX-License-Identifier: LGPL-2.1-or-later
// CPellixGrabber: the CardBus board, driven by header-less I/O control requests.
#pragma once

#include <cstdint>

#include "internal/Grabber.h"
#include "internal/PellixProtocol.h"

// Drives the board behind the CGrabber interface with requests that, unlike those of
// CLumoraGrabber, carry no card handle in front. Request is the common path for waiting calls: it
// sends, records the Win32 error and sorts the result into a pellix::Outcome, which separates a
// driver's return code from a system failure. lastSystemError is shared by the whole process, so a
// caller that acts on the error of its own call takes it from pWin32Error. Grabbing state is two
// buffers, two mutex handles and an error event.
class CPellixGrabber : public CGrabber {
 public:
  CPellixGrabber();
  ~CPellixGrabber() override;

  uint32_t Init(KORDAL_DeviceData* pDeviceData) override;
  uint32_t Prepare(CameraConfig* pCameraConfig) override;
  // The fourth pointer stands where CLumoraGrabber takes pImageID; an override must keep the
  // parameter types of the interface.
  uint32_t GetVersions(uint32_t* pDriverVersion1, uint32_t* pDriverVersion2, uint32_t* pCardVersion,
                       uint32_t* pIgnored) override;
  uint32_t get_DMATimeout() override;
  uint32_t put_DMATimeout(uint32_t timeout) override;
  uint32_t PrepareSnap(CameraConfig* pCameraConfig) override;
  uint32_t ResetCapture() override;
  uint32_t ContinuousSnap(void* pBuffer, uint32_t size, uint32_t timestamp1, uint32_t timestamp2,
                          uint32_t unused, uint32_t* pRoundedSize) override;
  uint32_t PrepareGrab(CameraConfig* pCameraConfig) override;
  uint32_t StartGrab(uint32_t grabParam, GrabCallback callback, void* context) override;
  uint32_t StopGrab() override;
  uint32_t GetGrabStat(uint32_t* pGrabStat) override;
  uint32_t SetPixelFormat(int32_t format, int32_t option) override;
  uint32_t SetTrigger(uint32_t first, uint32_t second) override;
  uint32_t GetTrigger(uint32_t* pdwCurStatus, uint32_t* pdwWasRising, uint32_t* pdwWasFalling) override;
  uint32_t WriteI2C(uint32_t subAddress, uint32_t data) override;
  uint32_t ReadI2C(uint32_t subAddress, uint8_t* pData) override;
  // PellixProtocol.h defines no control codes for memory access or log requests, yet callers can
  // still reach these methods through CGrabber.
  uint32_t EnableMemoryAccess() override;
  uint32_t DisableMemoryAccess() override;
  uint32_t ReadMemory(uint32_t addressLow, uint32_t addressHigh, uint64_t* pValue) override;
  uint32_t WriteMemory(uint32_t addressLow, uint32_t addressHigh, uint32_t valueLow,
                       uint32_t valueHigh) override;
  uint32_t LoadLogOptions() override;
  uint32_t FlushLog() override;
  DWORD GrabFrame_ThreadProc() override;

  static uint32_t GetSlotInfo(HANDLE hDevice, uint32_t* pSlotNumber, char* pText, uint32_t* pSize);

  // Sends one request through GuardedDeviceIoControl (waiting), stores its Win32 error in
  // lastSystemError and classifies it; pReturnCode receives output word 0 of a 1359 failure.
  // The output is zeroed first unless keepOutput is set.
  pellix::Outcome Request(DWORD ioControlCode, void* pIn, DWORD inSize, void* pOut, DWORD outSize,
                          uint32_t* pWin32Error, uint32_t* pReturnCode, bool keepOutput = false);

  HANDLE deviceMutex;
  HANDLE grabErrorEvent;
  // Handles rather than std::mutex, because PrepareGrabbingIn carries two buffer mutexes to the
  // driver as 64-bit values. A Win32 mutex belongs to a thread: the one that acquired it must
  // release it.
  HANDLE bufferMutexes[2];
  uint8_t* grabBuffers[2];

 private:
  // Acquisition helpers (PellixGrabber_DMA).
  void adoptFrameSize(uint32_t frameSize);
  // The method bits of ioControlCode decide how pOut reaches the driver; with METHOD_NEITHER, as
  // in KORDAL_START_GRABBING, it receives the raw user address.
  uint32_t imageRequest(DWORD ioControlCode, void* pOut, uint32_t size, bool start);
  void reportGrabError();
};
