// SPDX-License-Identifier: LGPL-2.1-or-later
// CPellixGrabber: request outcome rule, life cycle, slot information, card claim, versions,
// and the operations this board does not offer.
#include "internal/PellixGrabber.h"

#include <cstring>

#include "internal/AutoLock.h"
#include "internal/ByteFields.h"
#include "log/Log.h"

// Carries a board object from construction through claiming the card to teardown, and decides
// whether its driver requests succeeded. Request sends the control code, takes the first output
// word as the driver's return code and lets classify weigh it against the Win32 error; the
// acquisition methods build on the same path. GetSlotInfo works on a handle passed in, so it sends
// by itself but judges by the same rule. Init has to come before PrepareGrab, which hands the
// driver the error event made here. The destructor closes the card, joins the grab thread and then
// frees what that thread uses.
KLOG_CATEGORY("Pellix unsorted functions");

using namespace pellix;

namespace {

// The outcome rule for a Win32 error and the output's first word.
Outcome classify(uint32_t win32Error, uint32_t returnCode) {
  if (win32Error == 0) return Outcome::Ok;
  // The return code counts for this error alone: 1359 with 0 is Ok, 1359 with 45 is DriverFailure,
  // while error 87 is SystemFailure whatever the first word holds.
  if (win32Error == ERROR_INTERNAL_ERROR) return returnCode == 0 ? Outcome::Ok : Outcome::DriverFailure;
  return Outcome::SystemFailure;
}

}  // namespace

// Leaves the grab resources null because they are made later: the error event in Init, the buffer
// mutexes in PrepareGrab, the buffers in StartGrab. The destructor therefore tests each before
// releasing it.
CPellixGrabber::CPellixGrabber()
    : deviceMutex(nullptr),
      grabErrorEvent(nullptr),
      bufferMutexes{nullptr, nullptr},
      grabBuffers{nullptr, nullptr} {
  KLOG_SCOPE();
  deviceMutex = CreateMutexW(nullptr, FALSE, nullptr);
  boardFamily = kFamilyPellix;
}

// Closes the card under deviceMutex. A mutex that cannot be had must not escape a destructor:
// the close then runs unguarded.
CPellixGrabber::~CPellixGrabber() {
  KLOG_SCOPE();
  try {
    CAutoLockMutex lock(deviceMutex);
    CloseCard();
    FrameSize = 0;
  } catch (const CAutoLockMutex::tagAutoLockFailed&) {
    CloseCard();
    FrameSize = 0;
  }
  // Joined after deviceMutex is released, since a frame callback on that thread may itself be
  // waiting for the mutex in ContinuousSnap. It must end before the release below, as it delivers
  // frames straight out of grabBuffers.
  joinGrabThread();
  if (deviceMutex) CloseHandle(deviceMutex);
  for (HANDLE& mutex : bufferMutexes) {
    if (mutex) CloseHandle(mutex);
    mutex = nullptr;
  }
  // Both pointers lie in one allocation, the second at FrameSize bytes past the first, so
  // releasing the first frees both.
  if (grabBuffers[0]) VirtualFree(grabBuffers[0], 0, MEM_RELEASE);
  grabBuffers[0] = grabBuffers[1] = nullptr;
  if (grabErrorEvent) CloseHandle(grabErrorEvent);
}

// Stores the Win32 error as the last system error even when it is 0, so a success replaces an
// earlier failure. Both out pointers may be null.
Outcome CPellixGrabber::Request(DWORD ioControlCode, void* pIn, DWORD inSize, void* pOut, DWORD outSize,
                                uint32_t* pWin32Error, uint32_t* pReturnCode, bool keepOutput) {
  // Clearing keeps a word left by an earlier request in the same buffer from being read as this
  // one's return code. imageRequest passes keepOutput because its output is the frame memory; it
  // ignores the return code, which would be picture data there.
  if (pOut && !keepOutput) std::memset(pOut, 0, outSize);
  const RequestStatus status =
      GuardedDeviceIoControl(ioControlCode, pIn, inSize, pOut, outSize, nullptr, false);
  const uint32_t error = statusWin32Error(status);
  setLastSystemError(error);
  const uint32_t returnCode = (pOut && outSize >= 4) ? getField<uint32_t>(pOut, 0) : 0;
  if (pWin32Error) *pWin32Error = error;
  if (pReturnCode) *pReturnCode = returnCode;
  return classify(error, returnCode);
}

// Sent straight to the device during enumeration. Returns 0, 5 when the description buffer is
// absent or too small (the size needed is stored), or 255.
uint32_t CPellixGrabber::GetSlotInfo(HANDLE hDevice, uint32_t* pSlotNumber, char* pText, uint32_t* pSize) {
  KLOG_SCOPE();
  // A failed slot number request is logged but does not end the call; the result comes from the
  // description part alone.
  if (pSlotNumber) {
    uint8_t out[8] = {};
    const DWORD error = SendAndWait(hDevice, KORDAL_GET_SLOT_NUMBER, nullptr, 0, out, sizeof out);
    const uint32_t rc = getField<uint32_t>(out, 0);
    if (classify(error, rc) != Outcome::Ok) {
      if (error != ERROR_INTERNAL_ERROR)
        KLOG(SEV_ERROR, 255, u"Can't get slot number. System error. GetLastError=%d(0x%X)", error, error);
      else
        KLOG(SEV_ERROR, 255, u"Can't get slot number. Driver error. Return Code=%d(0x%X)", rc, rc);
    }
    *pSlotNumber = getField<uint32_t>(out, 4);
  }
  if (pSize) {
    // Without a text buffer the size goes out as 0 whatever *pSize holds, which turns the call
    // into a query for the size needed.
    SlotDescriptionIn in{reinterpret_cast<uint64_t>(pText), pText ? *pSize : 0};
    uint8_t out[8] = {};
    const DWORD error = SendAndWait(hDevice, KORDAL_GET_SLOT_DESCRIPTION, &in, sizeof in, out, sizeof out);
    const uint32_t rc = getField<uint32_t>(out, 0);
    if (classify(error, rc) != Outcome::Ok) {
      // Tested before the general failures because classify counts ERROR_INVALID_PARAMETER as a
      // system failure without looking at the return code, and here that code tells a short buffer
      // from a real error.
      if (error == ERROR_INVALID_PARAMETER && rc == kRcBufferTooSmall) {
        KLOG(SEV_WARNING, 255, u"Can't get slot description. Buffer too small.");
        *pSize = getField<uint32_t>(out, 4);
        return KORDAL_ERR_NULL_ARG;
      }
      if (error == ERROR_INTERNAL_ERROR)
        KLOG(SEV_ERROR, 255, u"Can't get slot description. Driver error. Return Code=%d(0x%X)", rc, rc);
      else
        KLOG(SEV_ERROR, 255, u"Can't get slot description. System error. GetLastError=%d(0x%X)", error,
             error);
      return KORDAL_ERR_UNKNOWN;
    }
    // The driver's text must end inside the buffer it was given.
    if (pText && *pSize) pText[*pSize - 1] = '\0';
  }
  return KORDAL_ERR_OK;
}

// Opens the device and claims the card. 2 when it does not open or another program holds it
// (return code 45), 255 on a system failure.
uint32_t CPellixGrabber::Init(KORDAL_DeviceData* pDeviceData) {
  KLOG_SCOPE();
  if (const uint32_t code = CGrabber::Init(pDeviceData)) return code;
  uint8_t out[4];
  uint32_t error = 0, rc = 0;
  const Outcome outcome = Request(KORDAL_INIT_CARD, nullptr, 0, out, sizeof out, &error, &rc);
  if (outcome == Outcome::SystemFailure) {
    KLOG(SEV_ERROR, 255, u"KORDAL_INIT_CARD failed. GetLastError=%d(0x%X)", error, error);
    return KORDAL_ERR_UNKNOWN;
  }
  // Looks at the error and not the outcome: ERROR_INTERNAL_ERROR with return code 0, which
  // classify passes as Ok, still ends in 2 here.
  if (error == ERROR_INTERNAL_ERROR) {
    if (rc == kRcCardInUse)
      KLOG(SEV_ERROR, 2, u"KORDAL_INIT_CARD failed. Device busy");
    else
      KLOG(SEV_ERROR, 2, u"KORDAL_INIT_CARD failed. Return Code=%d(0x%X)", rc, rc);
    return KORDAL_ERR_OPEN_FAILED;
  }
  // Kept if Init runs again. The event resets itself, so the grab thread's zero-time wait on it
  // consumes the signal and the next frame is not reported as failed too.
  if (!grabErrorEvent) grabErrorEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!grabErrorEvent) {
    // Read at once, before another call can overwrite the thread's error value.
    const uint32_t systemError = GetLastError();
    setLastSystemError(systemError);
    KLOG(SEV_ERROR, 255, u"CreateEvent() failed. GetLastError=%d(0x%X)", systemError, systemError);
    return KORDAL_ERR_UNKNOWN;
  }
  return KORDAL_ERR_OK;
}

// Always 0; outputs of a failed request are 0. The fourth output is not this board's.
uint32_t CPellixGrabber::GetVersions(uint32_t* pDriverVersion1, uint32_t* pDriverVersion2,
                                     uint32_t* pCardVersion, uint32_t*) {
  KLOG_SCOPE();
  uint8_t out[12];
  uint32_t error = 0, rc = 0;
  if (pDriverVersion1 || pDriverVersion2) {
    Request(KORDAL_GET_DRIVER_VERSION, nullptr, 0, out, sizeof out, &error, &rc);
    // Stricter than the outcome rule: any Win32 error yields 0 for the versions, even with return
    // code 0.
    const bool ok = error == 0;
    if (!ok && error == ERROR_INTERNAL_ERROR)
      KLOG(SEV_WARNING, 2, u"KORDAL_GET_DRIVER_VERSION failed. Return Code=%d(0x%X)", rc, rc);
    else if (!ok)
      KLOG(SEV_WARNING, 255, u"KORDAL_GET_DRIVER_VERSION failed. GetLastError=%d(0x%X)", error, error);
    if (pDriverVersion1) *pDriverVersion1 = ok ? getField<uint32_t>(out, 4) : 0;
    if (pDriverVersion2) *pDriverVersion2 = ok ? getField<uint32_t>(out, 8) : 0;
  }
  if (pCardVersion) {
    Request(KORDAL_GET_CARD_VERSION, nullptr, 0, out, sizeof out, &error, &rc);
    const bool ok = error == 0;
    if (!ok && error == ERROR_INTERNAL_ERROR)
      KLOG(SEV_WARNING, 2, u"KORDAL_GET_CARD_VERSION failed. Return Code=%d(0x%X)", rc, rc);
    else if (!ok)
      KLOG(SEV_WARNING, 255, u"KORDAL_GET_CARD_VERSION failed. GetLastError=%d(0x%X)", error, error);
    // The low byte holds two four-bit parts, which are spread over the two 16-bit halves: 0x21
    // becomes 0x00020001. Higher bits are dropped.
    const uint32_t v = getField<uint32_t>(out, 8);
    *pCardVersion = ok ? (((v >> 4) & 0xF) << 16 | (v & 0xF)) : 0;
  }
  return KORDAL_ERR_OK;
}

// Leaves the caller's output unwritten, so the return value has to be checked before using it.
uint32_t CPellixGrabber::GetGrabStat(uint32_t*) {
  KLOG_SCOPE();
  return KORDAL_ERR_NOT_SUPPORTED;
}
uint32_t CPellixGrabber::SetPixelFormat(int32_t, int32_t) {
  KLOG_SCOPE();
  return KORDAL_ERR_NOT_SUPPORTED;
}
// Reports success without sending a request, although ReadMemory and WriteMemory both refuse; a 0
// here does not mean that memory can be accessed.
uint32_t CPellixGrabber::EnableMemoryAccess() {
  KLOG_SCOPE();
  return KORDAL_ERR_OK;
}
uint32_t CPellixGrabber::DisableMemoryAccess() {
  KLOG_SCOPE();
  return KORDAL_ERR_OK;
}
// The 64-bit output is not written.
uint32_t CPellixGrabber::ReadMemory(uint32_t, uint32_t, uint64_t*) {
  KLOG_SCOPE();
  return KORDAL_ERR_NOT_SUPPORTED;
}
uint32_t CPellixGrabber::WriteMemory(uint32_t, uint32_t, uint32_t, uint32_t) {
  KLOG_SCOPE();
  return KORDAL_ERR_NOT_SUPPORTED;
}
uint32_t CPellixGrabber::LoadLogOptions() {
  KLOG_SCOPE();
  return KORDAL_ERR_NOT_SUPPORTED;
}
uint32_t CPellixGrabber::FlushLog() {
  KLOG_SCOPE();
  return KORDAL_ERR_NOT_SUPPORTED;
}
