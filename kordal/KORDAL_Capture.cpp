// SPDX-License-Identifier: LGPL-2.1-or-later
// Handle functions for acquisition, decoding and the video-input controls. Each checks its
// handle and arguments and turns what the board layer raises into a returned code.
#include <cstring>
#include <new>

#include "KORDAL.h"
#include "log/Log.h"

// Forwards C calls to the CGrabber behind a board handle. A typical function passes onBoard the
// handle, an Access value and a lambda; the lambda tests pointers, calls the board method and
// yields the code that goes back to the caller. Prepare, StartGrab and AutoCrop calls use
// Access::Control, Snap and StopGrab have values of their own, and the remaining board calls are
// Plain. Video controls share one pair of functions that switch on the control's number. The DIB
// helpers stand apart: they work on a global memory handle and need no board.
KLOG_CATEGORY("KORDAL Capture functions");

#include "internal/Entry.h"  // after the category it logs under

namespace {

using kordal_entry::Access;
using kordal_entry::nullArgument;
using kordal_entry::onBoard;

// A C caller may pass any int as the control, while C++ may read an enum only within the
// range of its enumerators: the argument is taken by its bytes.
int32_t controlId(const KORDAL_Control* control) {
  // The copy below fills id completely, and reads nothing beyond the argument, only while the enum
  // is exactly four bytes wide.
  static_assert(sizeof(KORDAL_Control) == sizeof(int32_t));
  int32_t id;
  std::memcpy(&id, control, sizeof id);
  return id;
}

// Sets the last error, logs and returns the same code, so a switch can end with a single return.
// It takes the number rather than the enum, so the log shows exactly what the caller passed.
uint32_t unknownControl(int32_t control) {
  setLastError(KORDAL_ERR_NULL_ARG);
  KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"Unknown control %d", control);
  return KORDAL_ERR_NULL_ARG;
}

}  // namespace

extern "C" {

uint32_t KORDAL_PrepareSnap(hKORDAL hBoard, CameraConfig* pCameraConfig) {
  KLOG_SCOPE();
  // The lambda needs a CGrabber, so the handle has to be resolved before the pointer is tested:
  // with both bad, the handle is what gets reported.
  return onBoard(hBoard, Access::Control, [&](CGrabber& g) {
    return pCameraConfig == nullptr ? nullArgument(u"pCameraConfig") : g.PrepareSnap(pCameraConfig);
  });
}

uint32_t KORDAL_PrepareGrab(hKORDAL hBoard, CameraConfig* pCameraConfig) {
  KLOG_SCOPE();
  return onBoard(hBoard, Access::Control, [&](CGrabber& g) {
    return pCameraConfig == nullptr ? nullArgument(u"pCameraConfig") : g.PrepareGrab(pCameraConfig);
  });
}

uint32_t KORDAL_Snap(hKORDAL hBoard) {
  return onBoard(hBoard, Access::Snap, [](CGrabber& g) { return g.Snap(); });
}

uint32_t KORDAL_LockBuffer(hKORDAL hBoard, void** ppBuffer, int32_t* pSize) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) {
    // Pointers are tested in parameter order and the first null one ends the call, so with both
    // null the log names only ppBuffer.
    if (ppBuffer == nullptr) return nullArgument(u"ppBuffer");
    if (pSize == nullptr) return nullArgument(u"pSize");
    return g.LockBuffer(ppBuffer, pSize);
  });
}

uint32_t KORDAL_UnlockBuffer(hKORDAL hBoard, void* pBuffer) {
  // pBuffer goes on as given; what a null or foreign pointer means is decided by
  // CGrabber::UnlockBuffer.
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) { return g.UnlockBuffer(pBuffer); });
}

// The callback and userData are handed on untouched. The callback must not close its own board:
// KORDAL_Done detects the grab thread and returns 255 there.
uint32_t KORDAL_StartGrab(hKORDAL hBoard, FrameCallback callback, void* userData) {
  KLOG_SCOPE();
  return onBoard(hBoard, Access::Control,
                 [&](CGrabber& g) { return g.StartGrab_Wrapper(callback, userData); });
}

uint32_t KORDAL_StopGrab(hKORDAL hBoard) {
  KLOG_SCOPE();
  return onBoard(hBoard, Access::Stop, [](CGrabber& g) { return g.StopGrab(); });
}

uint32_t KORDAL_GetGrabStat(hKORDAL hBoard, uint32_t* pGrabStat) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) {
    return pGrabStat == nullptr ? nullArgument(u"pGrabStat") : g.GetGrabStat(pGrabStat);
  });
}

uint32_t KORDAL_GetCurrentConfig(hKORDAL hBoard, CameraConfig* pCameraConfig) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) {
    return pCameraConfig == nullptr ? nullArgument(u"pCameraConfig") : g.GetCurrentConfig(pCameraConfig);
  });
}

uint32_t KORDAL_Decode(hKORDAL hBoard, const void* pRaw, void* pPixels, int32_t* pStrideSize,
                       int32_t format) {
  return onBoard(hBoard, Access::Plain,
                 [&](CGrabber& g) { return g.Decode(pRaw, pPixels, pStrideSize, format); });
}

uint32_t KORDAL_ConvertPixels2DIB(hKORDAL hBoard, const void* pRaw, void** phDIB) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) { return g.ConvertPixels2DIB(pRaw, 0, phDIB); });
}

// The handle is a Windows global memory object. Each successful lock needs its own
// KORDAL_UnlockDIB, and the returned pointer is to be used only until then. Null in gives null
// out, and the last error is not touched.
void* KORDAL_LockDIB(void* hDIB) {
  return hDIB == nullptr ? nullptr : GlobalLock(hDIB);
}

void KORDAL_UnlockDIB(void* hDIB) {
  if (hDIB != nullptr) GlobalUnlock(hDIB);
}

// Ends the life of the handle and of pointers obtained by locking it, so this comes after the last
// KORDAL_UnlockDIB. Null is ignored.
void KORDAL_FreeDIB(void* hDIB) {
  if (hDIB != nullptr) GlobalFree(hDIB);
}

uint32_t KORDAL_AutoCrop(hKORDAL hBoard, CameraConfig* pCameraConfig, int32_t aspect, uint32_t threshold) {
  KLOG_SCOPE();
  return onBoard(hBoard, Access::Control,
                 [&](CGrabber& g) { return g.AutoCrop(pCameraConfig, aspect, threshold); });
}

uint32_t KORDAL_GetControl(hKORDAL hBoard, KORDAL_Control control, int32_t* pValue) {
  // The return type is spelled out because the body returns both uint32_t and the int literal 0,
  // from which the compiler could not deduce one type.
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) -> uint32_t {
    if (pValue == nullptr) return nullArgument(u"pValue");
    const int32_t id = controlId(&control);
    switch (id) {
      case KORDAL_CONTROL_BRIGHTNESS:
        *pValue = static_cast<int32_t>(g.get_Brightness());
        return 0;
      case KORDAL_CONTROL_CONTRAST:
        *pValue = g.get_Contrast();
        return 0;
      case KORDAL_CONTROL_SATURATION:
        *pValue = g.get_Saturation();
        return 0;
      case KORDAL_CONTROL_HUE:
        *pValue = g.get_Hue();
        return 0;
      case KORDAL_CONTROL_COLOR_KILLER:
        *pValue = static_cast<int32_t>(g.get_ColorKiller());
        return 0;
      case KORDAL_CONTROL_GAIN_TYPE:
        *pValue = g.get_GainType() ? 1 : 0;
        return 0;
      case KORDAL_CONTROL_GAIN_VALUE:
        *pValue = static_cast<int32_t>(g.get_GainValue());
        return 0;
    }
    // There is no default label: a number that matches no case drops out of the switch to here,
    // with *pValue still as the caller left it.
    return unknownControl(id);
  });
}

// The decoder keeps only some bits of a value; what it took is read back from it.
uint32_t KORDAL_SetControl(hKORDAL hBoard, KORDAL_Control control, int32_t value, int32_t* pApplied) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) -> uint32_t {
    // Contrast, saturation and hue take the signed value; the other controls take these same bits
    // as unsigned, so -1 arrives there as 4294967295. No range is tested here;
    // KORDAL_GetControlInfo reports the ranges.
    const auto u = static_cast<uint32_t>(value);
    int32_t applied = 0;
    const int32_t id = controlId(&control);
    switch (id) {
      case KORDAL_CONTROL_BRIGHTNESS:
        g.put_Brightness(u);
        applied = static_cast<int32_t>(g.get_Brightness());
        break;
      case KORDAL_CONTROL_CONTRAST:
        g.put_Contrast(value);
        applied = g.get_Contrast();
        break;
      case KORDAL_CONTROL_SATURATION:
        g.put_Saturation(value);
        applied = g.get_Saturation();
        break;
      case KORDAL_CONTROL_HUE:
        g.put_Hue(value);
        applied = g.get_Hue();
        break;
      case KORDAL_CONTROL_COLOR_KILLER:
        g.put_ColorKiller(u);
        applied = static_cast<int32_t>(g.get_ColorKiller());
        break;
      case KORDAL_CONTROL_GAIN_TYPE:
        g.put_GainType(u);
        // Reads back as exactly 0 or 1, the same form KORDAL_GetControl gives, whatever number was
        // put.
        applied = g.get_GainType() ? 1 : 0;
        break;
      case KORDAL_CONTROL_GAIN_VALUE:
        g.put_GainValue(u);
        applied = static_cast<int32_t>(g.get_GainValue());
        break;
      default:
        // Returns before pApplied is written, so an unknown control changes neither the board nor
        // the caller's variable.
        return unknownControl(id);
    }
    // pApplied is optional. A caller that passes null still gets the value set but does not learn
    // what the decoder kept.
    if (pApplied != nullptr) *pApplied = applied;
    return 0;
  });
}

uint32_t KORDAL_SetInputChannel(hKORDAL hBoard, int32_t signalType, uint32_t inputChannel) {
  return onBoard(hBoard, Access::Plain,
                 [&](CGrabber& g) { return g.SetInputChannel(signalType, inputChannel); });
}

uint32_t KORDAL_GetVideoStatus(hKORDAL hBoard, int32_t* pStandard, int32_t* pFrequency, int32_t* pPresent) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) -> uint32_t {
    // Each output is optional, and a null one also skips its query. Three nulls are no error and
    // return 0.
    if (pStandard != nullptr) *pStandard = g.get_VideoStandard();
    if (pFrequency != nullptr) *pFrequency = g.get_VideoFrequency();
    if (pPresent != nullptr) *pPresent = g.get_VideoPresent() ? 1 : 0;
    return 0;
  });
}

uint32_t KORDAL_GetDMATimeout(hKORDAL hBoard, uint32_t* pTimeout) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) -> uint32_t {
    if (pTimeout == nullptr) return nullArgument(u"pTimeout");
    *pTimeout = g.get_DMATimeout();
    return 0;
  });
}

uint32_t KORDAL_SetDMATimeout(hKORDAL hBoard, uint32_t timeout) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) -> uint32_t {
    // The setter's outcome is not reported: once the lambda has run to its end the code is 0. Read
    // the value back with KORDAL_GetDMATimeout to see what is in force.
    g.put_DMATimeout(timeout);
    return 0;
  });
}

uint32_t KORDAL_GetColorSpaceConverter(hKORDAL hBoard, ColorSpaceConverterParams* pCSC) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) {
    return pCSC == nullptr ? nullArgument(u"pCSC") : g.GetColorSpaceConverterParams(pCSC);
  });
}

uint32_t KORDAL_SetColorSpaceConverter(hKORDAL hBoard, const ColorSpaceConverterParams* pCSC) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) {
    return pCSC == nullptr ? nullArgument(u"pCSC") : g.SetColorSpaceConverterParams(pCSC);
  });
}

uint32_t KORDAL_GetLUT(hKORDAL hBoard, uint32_t* pLUT) {
  // The table's length is not a parameter, so the caller's array must have the size
  // CGrabber::GetLUT fills; the same holds for the array KORDAL_SetLUT reads.
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) { return g.GetLUT(pLUT); });
}

uint32_t KORDAL_SetLUT(hKORDAL hBoard, const uint32_t* pLUT) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) { return g.SetLUT(pLUT); });
}

uint32_t KORDAL_GetEnableLUT(hKORDAL hBoard, uint8_t* pEnabled) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) -> uint32_t {
    if (pEnabled == nullptr) return nullArgument(u"pEnabled");
    *pEnabled = g.GetEnableLUT();
    return 0;
  });
}

uint32_t KORDAL_SetEnableLUT(hKORDAL hBoard, uint32_t enable) {
  return onBoard(hBoard, Access::Plain, [&](CGrabber& g) -> uint32_t {
    g.SetEnableLUT(enable);
    return 0;
  });
}

}  // extern "C"
