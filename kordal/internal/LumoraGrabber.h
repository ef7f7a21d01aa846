// SPDX-License-Identifier: LGPL-2.1-or-later
// CLumoraGrabber: the PCI-Express board, driven by header-prefixed I/O control requests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "internal/Grabber.h"
#include "internal/LumoraProtocol.h"

// Re-opened by pool-thread wait callbacks after a removal and re-insertion of the card.
class CLumoraGrabber : public CGrabber {
 public:
  // pStatus: the caller's RequestStatus; a driver result in bits 16-23 makes a bare object.
  explicit CLumoraGrabber(const uint32_t* pStatus);
  ~CLumoraGrabber() override;

  void CloseCard() override;
  uint32_t Init(KORDAL_DeviceData* pDeviceData) override;
  uint32_t Prepare(CameraConfig* pCameraConfig) override;
  uint32_t GetVersions(uint32_t* pDriverVersion1, uint32_t* pDriverVersion2, uint32_t* pFirmwareRevision,
                       uint32_t* pImageID) override;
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
  uint32_t SetTrigger(uint32_t flag1, uint32_t flag2) override;
  uint32_t GetTrigger(uint32_t* pdwCurStatus, uint32_t* pdwWasRising, uint32_t* pdwWasFalling) override;
  uint32_t WriteI2C(uint32_t reg, uint32_t value) override;
  uint32_t ReadI2C(uint32_t reg, uint8_t* pValue) override;
  uint32_t EnableMemoryAccess() override;
  uint32_t DisableMemoryAccess() override;
  uint32_t ReadMemory(uint32_t addressLow, uint32_t addressHigh, uint64_t* pValue) override;
  uint32_t WriteMemory(uint32_t addressLow, uint32_t addressHigh, uint32_t valueLow,
                       uint32_t valueHigh) override;
  uint32_t LoadLogOptions() override;
  uint32_t FlushLog() override;
  uint32_t GetColorSpaceConverterParams(ColorSpaceConverterParams* pCSC) override;
  uint32_t SetColorSpaceConverterParams(const ColorSpaceConverterParams* pCSC) override;
  uint32_t GetLUT(uint32_t* pLUT) override;
  uint32_t SetLUT(const uint32_t* pLUT) override;
  uint8_t GetEnableLUT() override;
  uint8_t SetEnableLUT(uint32_t flag) override;
  DWORD GrabFrame_ThreadProc() override;

  static uint32_t GetSlotInfo(HANDLE hDevice, uint32_t* pSlotNumber, char* pText, uint32_t* pSize);

  // Writes the header into pIn, zeroes pOut, sends, logs failures. pOut begins with the
  // driver's result word; pStatus (optional) receives the status too.
  RequestStatus IOCtl(const char* name, DWORD ioControlCode, void* pIn, DWORD inSize, void* pOut,
                      DWORD outSize, OVERLAPPED* pOverlapped, bool noWait, uint32_t* pStatus = nullptr);
  // True while a request sent with the caller's record has not completed.
  bool stillPending(OVERLAPPED* pOverlapped) const;

  void OnCardStarted();
  void OnCardStopped();

  // The wait between a card's arrival and its re-opening (500 ms), and how many arrivals every
  // board has handled so far: a test sets the wait and waits for the count instead of sleeping
  // to land inside or after that time.
  static void setArrivalSettleMs(DWORD ms);
  static uint64_t arrivalsHandled();

  // DMA buffer set (acquisition).
  RequestStatus AllocateBuffers();
  void FreeBuffers();
  RequestStatus SetBuffers();

  uint32_t cardHandle;
  uint8_t openCardInput[5];
  uint8_t openCardOutput[4];
  OVERLAPPED openCardRequest;
  HANDLE addedEvent;
  HANDLE addedWait;
  HANDLE removedEvent;
  HANDLE removedWait;
  uint8_t* dmaMemory;
  OVERLAPPED* bufferRequests;
  lumora::FrameDescriptor* descriptorTable;
  int32_t descriptorTableSize;
  OVERLAPPED descriptorRequest;

 private:
  uint32_t changeAccessMask(bool enable);
  // Caller holds waitLock_. Registers a new execute-once wait unless one is armed (registered
  // and not yet fired); a fired registration it replaces is dropped without waiting.
  void arm(HANDLE* pWait, bool* pArmed, HANDLE event, WAITORTIMERCALLBACK callback);
  void armArrival();
  void armRemoval();
  void armCardLoss();
  // Closes the card for a removal; the arrival wait re-opens it. Caller holds the gate.
  void closeRemoved();
  // Re-opens with the kept record and configuration, or stays closed until the next arrival.
  // Caller holds the gate.
  void reopen();
  // The open-card request ended with an error other than its own cancelling: the card left the
  // bus under this handle, though the removal event may have been set and reset unseen.
  bool cardLost() const;
  void OnCardLost();
  // Counts a wait callback in (false while the object is being destroyed) and out; a fired
  // registration is marked no longer armed.
  bool beginCallback(bool* pArmed);
  void endCallback();
  static void onRemovedCallback(void* context, BOOL timedOut);
  static void onAddedCallback(void* context, BOOL timedOut);
  static void onCardLossCallback(void* context, BOOL timedOut);

  // Guards the wait registrations and the callback count against the destructor: callbacks
  // run on pool threads.
  std::mutex waitLock_;
  std::condition_variable callbacksDone_;
  int activeCallbacks_ = 0;
  bool destroying_ = false;
  bool arrivalArmed_ = false;
  bool removalArmed_ = false;
  bool cardLossArmed_ = false;
  HANDLE cardLossWait_ = nullptr;  // on the open-card request's event
};
