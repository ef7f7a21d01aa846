// SPDX-License-Identifier: LGPL-2.1-or-later
// CGrabber: abstract base of the board objects behind a board handle (71 virtual slots).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "KORDAL.h"
#include "internal/BoardGate.h"
#include "internal/ControlMutex.h"
#include "internal/FrameHolds.h"
#include "internal/GrabTypes.h"
#include "internal/SdkState.h"
#include "platform/object_ref.h"
#include "platform/win32.h"

// Device-interface classes of the two board drivers.
inline constexpr GUID kLumoraInterfaceGuid = {
    0x95FBBB93, 0x10F7, 0x40EF, {0xB7, 0x43, 0x40, 0x07, 0xDF, 0xC1, 0x7D, 0x64}};
inline constexpr GUID kPellixInterfaceGuid = {
    0x439F8EDE, 0xE41D, 0x4D14, {0x92, 0xA5, 0x2B, 0x23, 0x94, 0x6D, 0xCA, 0xDE}};
// Asks an open device for its interface class (raw: no header).
inline constexpr DWORD LUMORACTL_GET_DEVINT_GUID = 0xCE322050;

// Board family codes.
inline constexpr int32_t kFamilyPellix = 0;
inline constexpr int32_t kFamilyLumora = 1;
inline constexpr int32_t kFamilyUnknown = 255;

// Members are public: the handle API, the upgrade utility and the board classes reach them
// directly. An object is used by one application thread at a time; GuardedDeviceIoControl is
// also entered by grab threads and removal callbacks.
class CGrabber {
 public:
  CGrabber();
  virtual ~CGrabber();                                                          // 0
  virtual int32_t GetBoardFamily();                                             // 1
  virtual char16_t* ToString();                                                 // 2: new[]'d text
  virtual void CloseCard();                                                     // 3
  virtual uint32_t Init(KORDAL_DeviceData* pDeviceData);                        // 4
  virtual uint32_t InitI2C();                                                   // 5
  virtual uint32_t Prepare(CameraConfig* pCameraConfig);                        // 6
  virtual uint32_t Snap();                                                      // 7
  virtual uint32_t LockBuffer(void** ppBuffer, int32_t* pSize);                 // 8
  virtual uint32_t UnlockBuffer(void* pBuffer);                                 // 9
  virtual uint32_t get_Brightness();                                            // 10
  virtual uint32_t put_Brightness(uint32_t value);                              // 11
  virtual int32_t get_Contrast();                                               // 12
  virtual int32_t put_Contrast(int32_t value);                                  // 13
  virtual int32_t get_Saturation();                                             // 14
  virtual int32_t put_Saturation(int32_t value);                                // 15
  virtual int32_t get_Hue();                                                    // 16
  virtual int32_t put_Hue(int32_t value);                                       // 17
  virtual uint32_t get_ColorKiller();                                           // 18
  virtual uint32_t put_ColorKiller(uint32_t value);                             // 19
  virtual int32_t get_VideoStandard();                                          // 20
  virtual int32_t get_VideoFrequency();                                         // 21
  virtual bool get_VideoPresent();                                              // 22
  virtual bool get_GainType();                                                  // 23
  virtual bool put_GainType(uint32_t flag);                                     // 24
  virtual uint32_t get_GainValue();                                             // 25
  virtual uint32_t put_GainValue(uint32_t value);                               // 26
  virtual uint32_t SetInputChannel(int32_t signalType, uint32_t inputChannel);  // 27
  virtual uint32_t SetupSizes(SnapData* pSnapData);                             // 28
  virtual uint32_t GetCurrentConfig(CameraConfig* pCameraConfig);               // 29
  virtual uint32_t AutoCrop(CameraConfig* pCameraConfig, int32_t aspect, uint32_t threshold);  // 30
  virtual uint32_t GetVersions(uint32_t* pDriverVersion1, uint32_t* pDriverVersion2,
                               uint32_t* pFirmwareRevision,
                               uint32_t* pImageID) = 0;           // 31
  virtual uint32_t get_DMATimeout() = 0;                          // 32
  virtual uint32_t put_DMATimeout(uint32_t timeout) = 0;          // 33
  virtual uint32_t PrepareSnap(CameraConfig* pCameraConfig) = 0;  // 34
  virtual uint32_t ResetCapture() = 0;                            // 35
  // buffer, size, time-stamp words 1 and 2, an unread value, out: FrameSize rounded to pages.
  virtual uint32_t ContinuousSnap(void* pBuffer, uint32_t size, uint32_t timestamp1, uint32_t timestamp2,
                                  uint32_t unused, uint32_t* pRoundedSize) = 0;              // 36
  virtual uint32_t PrepareGrab(CameraConfig* pCameraConfig) = 0;                             // 37
  virtual uint32_t StartGrab(uint32_t grabParam, GrabCallback callback, void* context) = 0;  // 38
  virtual uint32_t StartGrab_Wrapper(FrameCallback callback, void* userData);                // 39
  virtual uint32_t StopGrab() = 0;                                                           // 40
  virtual uint32_t GetGrabStat(uint32_t* pGrabStat) = 0;                // 41: five counters
  virtual uint32_t SetPixelFormat(int32_t format, int32_t option) = 0;  // 42
  virtual uint32_t SetTrigger(uint32_t flag1, uint32_t flag2) = 0;      // 43
  virtual uint32_t GetTrigger(uint32_t* pdwCurStatus, uint32_t* pdwWasRising,
                              uint32_t* pdwWasFalling) = 0;                                      // 44
  virtual uint32_t WriteI2C(uint32_t reg, uint32_t value) = 0;                                   // 45
  virtual uint32_t ReadI2C(uint32_t reg, uint8_t* pValue) = 0;                                   // 46
  virtual uint32_t EnableMemoryAccess() = 0;                                                     // 47
  virtual uint32_t DisableMemoryAccess() = 0;                                                    // 48
  virtual uint32_t ReadMemory(uint32_t addressLow, uint32_t addressHigh, uint64_t* pValue) = 0;  // 49
  virtual uint32_t WriteMemory(uint32_t addressLow, uint32_t addressHigh, uint32_t valueLow,
                               uint32_t valueHigh) = 0;                                   // 50
  virtual uint32_t LoadLogOptions() = 0;                                                  // 51
  virtual uint32_t FlushLog() = 0;                                                        // 52
  virtual uint32_t GetColorSpaceConverterParams(ColorSpaceConverterParams* pCSC);         // 53
  virtual uint32_t SetColorSpaceConverterParams(const ColorSpaceConverterParams* pCSC);   // 54
  virtual uint32_t GetLUT(uint32_t* pLUT);                                                // 55: 256 entries
  virtual uint32_t SetLUT(const uint32_t* pLUT);                                          // 56
  virtual uint8_t GetEnableLUT();                                                         // 57
  virtual uint8_t SetEnableLUT(uint32_t flag);                                            // 58
  virtual uint32_t ConvertPixels2DIB(const void* pRaw, uint32_t unused, HGLOBAL* phDIB);  // 59
  virtual uint32_t Decode(const void* pRaw, void* pPixels, int32_t* pStrideSize, int32_t format);        // 60
  virtual uint32_t ConvertPixel(uint8_t y, uint8_t cr, uint8_t cb);                                      // 61
  virtual void Decode_YToRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride);  // 62
  virtual void Decode_YCrCb422ToRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                      int32_t dstStride);  // 63
  virtual void Decode_YCrCb444ToRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                      int32_t dstStride);                                             // 64
  virtual void Decode_YCrCb422(const uint8_t* src, uint8_t* dst, int32_t dstStride, int32_t format);  // 65
  virtual void Decode_YCrCb444(const uint8_t* src, uint8_t* dst, int32_t dstStride, int32_t format);  // 66
  virtual void Decode_RGB32(const uint8_t* src, uint8_t* dst, int32_t dstStride);                     // 67
  virtual void FreeQueue();                                                                           // 68
  virtual bool AllocateQueue();                                                                       // 69
  virtual DWORD GrabFrame_ThreadProc() = 0;                                                           // 70

  CGrabber(const CGrabber&) = delete;
  CGrabber& operator=(const CGrabber&) = delete;

  // Opens a device-interface record's path for overlapped I/O; INVALID_HANDLE_VALUE on failure.
  static HANDLE OpenDevice(const KORDAL_DeviceData* pDeviceData);
  // Family of an open device: kFamilyLumora, else kFamilyPellix.
  static int32_t GetDeviceType(HANDLE hDevice);

  // Sends one request straight to a device (outside the gate) and waits for it; returns the
  // low 16 bits of its Win32 error, 0 on success.
  static DWORD SendAndWait(HANDLE hDevice, DWORD ioControlCode, void* pIn, DWORD inSize, void* pOut,
                           DWORD outSize);

  RequestStatus GuardedDeviceIoControl(DWORD ioControlCode, void* pIn, DWORD inSize, void* pOut,
                                       DWORD outSize, OVERLAPPED* pOverlapped, bool noWait);

  // The device handle, read and swapped atomically because removal callbacks close it.
  HANDLE device() const;
  HANDLE exchangeDevice(HANDLE hDevice);

  int32_t boardFamily;
  HANDLE m_hDevice;
  std::unique_ptr<uint8_t[]> deviceData;  // owned copy of a KORDAL_DeviceData: cbSize, path, terminator
  volatile LONG pendingIoCount;
  HANDLE ioIdleEvent;
  HANDLE closingEvent;
  CameraConfig cameraConfig;
  uint8_t lutBypass;
  uint32_t lut[256];
  uint8_t lutEnabled;
  ColorSpaceConverterParams cscParams;
  int32_t pixelFormat;
  int32_t formatOption;
  uint32_t FrameSize;
  std::deque<uint8_t*> freeQueue;
  std::deque<uint8_t*> busyQueue;
  HANDLE queueMutex;
  uint8_t* queueMemory;
  int32_t bufferCount;
  uint32_t grabParam;
  HANDLE stopEvent;
  HANDLE startedEvent;
  HANDLE grabThread;
  DWORD grabThreadId;
  GrabCallback grabCallback;
  void* grabContext;
  FrameCallback userCallback;
  void* userData;
  uint8_t oldFields;

  // Application calls pass it; the removal and arrival callbacks close it (Lumora).
  BoardGate gate;
  // Pool buffers held outside the queues (locked, or in transfer).
  FrameHolds frameHolds;

  // True on this board's grab thread (the thread a frame callback runs on), from the
  // thread's first instruction on.
  bool onGrabThread() const;

  // Serialises the handle calls that change the acquisition (prepare, start, stop, crop;
  // snaps share it): see internal/Entry.h.
  ControlMutex controlMutex;

  // Set by a StopGrab on the grab thread itself: the thread ends after its callback returns,
  // and the next StartGrab, StopGrab or prepare on another thread joins it.
  std::atomic<bool> stopAsked{false};
  // Joins a grab thread that was asked to stop, waiting up to `waitMs`. True when no grab
  // thread is left.
  bool reapGrabThread(DWORD waitMs);
  // For destruction: a grab thread still running reads this object, so it is waited for
  // without limit.
  void joinGrabThread();

  // The converter settings as one whole: a decode uses the old or the new ones, never a mix.
  ColorSpaceConverterParams cscSnapshot() const;
  void storeCsc(const ColorSpaceConverterParams& params);

  KORDAL_DeviceData* deviceRecord() const { return reinterpret_cast<KORDAL_DeviceData*>(deviceData.get()); }

 private:
  // The gate's objects, resolved from the device and event handles once instead of looked up
  // on every request. Replaced when a handle changes; the handles stay the owner's.
  struct RequestRefs {
    plat::DeviceRef device;
    plat::EventRef idle;
    plat::EventRef closing;
  };
  const RequestRefs* refreshRequestRefs(HANDLE h, HANDLE idle, HANDLE closing);
  std::atomic<RequestRefs*> requestRefs_{nullptr};
  std::mutex refsMutex_;
  // Replaced ones some request may still read; freed once no request is in the gate.
  std::vector<std::unique_ptr<RequestRefs>> retiredRefs_;
  mutable std::mutex cscMutex_;

 protected:
  // Video-input helpers: a failed register access raises tagKORDAL_Error with its code.
  uint8_t readRegister(uint8_t reg);
  void writeRegister(uint8_t reg, uint8_t value);
  void write12(uint8_t reg, uint32_t value);
};
