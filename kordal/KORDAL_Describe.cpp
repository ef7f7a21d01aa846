// SPDX-License-Identifier: LGPL-2.1-or-later
// The SDK's words and ranges for its own values: one table per kind, shared by every front end so
// they refuse, name and explain alike.
#include <cstdio>

#include "KORDAL.h"
#include "internal/SdkState.h"
#include "log/Log.h"

// Answers questions about the SDK's values from constant tables and switches, so nearly all of it
// works without a board; only KORDAL_GetInputInfo asks for a handle. Structure queries follow one
// protocol: the caller sets cbSize first, a size too small is refused, and a larger one is
// accepted with just the known fields written. Lookups return pointers to string literals, which
// the caller must not free. Some of them give null for an unknown number and others a general
// text, so callers need to know which kind they use.
KLOG_CATEGORY("KORDAL Describe functions");

#include "internal/Entry.h"  // after the category it logs under

using kordal_entry::Access;
using kordal_entry::onBoard;

namespace {

// Ranges as the decoder's registers hold them: brightness is an unsigned byte, contrast,
// saturation and hue signed bytes, the colour killer a nibble, the gain nine bits. Defaults are
// those of the default configuration record and the decoder's power-on values.
constexpr KORDAL_ControlInfo kControls[KORDAL_CONTROL_COUNT] = {
    {sizeof(KORDAL_ControlInfo), KORDAL_CONTROL_BRIGHTNESS, "brightness", "Brightness", 0, 255, 128, 1},
    {sizeof(KORDAL_ControlInfo), KORDAL_CONTROL_CONTRAST, "contrast", "Contrast", -128, 127, 68, 1},
    {sizeof(KORDAL_ControlInfo), KORDAL_CONTROL_SATURATION, "saturation", "Saturation", -128, 127, 64, 1},
    {sizeof(KORDAL_ControlInfo), KORDAL_CONTROL_HUE, "hue", "Hue", -128, 127, 0, 1},
    {sizeof(KORDAL_ControlInfo), KORDAL_CONTROL_COLOR_KILLER, "color-killer", "Colour killer", 0, 15, 0, 1},
    {sizeof(KORDAL_ControlInfo), KORDAL_CONTROL_GAIN_TYPE, "gain-type", "Gain type", 0, 1, 0, 1},
    {sizeof(KORDAL_ControlInfo), KORDAL_CONTROL_GAIN_VALUE, "gain", "Gain", 0, 511, 256, 1},
};
// Six 4-byte fields and two pointers without padding: 40 bytes in a 64-bit build, 32 in a 32-bit
// one. Callers compile this layout in, so a changed field must fail the build here.
static_assert(sizeof(KORDAL_ControlInfo) == 24 + 2 * sizeof(void*), "KORDAL_ControlInfo layout");
static_assert(sizeof(KORDAL_InputInfo) == 12, "KORDAL_InputInfo layout");

constexpr uint32_t kInputChannels = 4;  // the decoder's input selection takes connectors 0 to 3
// The position is the signal type number. The count reported by KORDAL_GetInputInfo and the bound
// in KORDAL_SignalTypeName both come from this array's size, so a new entry at the end updates
// both.
constexpr const char* kSignalTypes[] = {"composite", "S-Video"};

// A local twin of the function in kordal_entry, which is why that one is not among the using
// declarations above: importing it too would make the calls ambiguous.
uint32_t nullArgument(const char16_t* name) {
  setLastError(KORDAL_ERR_NULL_ARG);
  KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"%s is NULL", name);
  return KORDAL_ERR_NULL_ARG;
}

}  // namespace

extern "C" {

uint32_t KORDAL_GetControlInfo(int32_t control, KORDAL_ControlInfo* pInfo) {
  if (pInfo == nullptr) return nullArgument(u"pInfo");
  if (pInfo->cbSize < sizeof(KORDAL_ControlInfo)) {
    setLastError(KORDAL_ERR_NULL_ARG);
    KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"pInfo->cbSize is too small");
    return KORDAL_ERR_NULL_ARG;
  }
  // The number indexes kControls directly, so the table's rows must stay in the order of the
  // enumerators. The parameter is signed, hence the test for negatives.
  if (control < 0 || control >= KORDAL_CONTROL_COUNT) {
    setLastError(KORDAL_ERR_NULL_ARG);
    KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"Unknown control %d", control);
    return KORDAL_ERR_NULL_ARG;
  }
  const uint32_t size = pInfo->cbSize;
  *pInfo = kControls[control];
  // The structure copy has overwritten cbSize with the table's own value, so the caller's is put
  // back. A 64-bit caller that passed 48 gets 40 bytes written and still reads 48.
  pInfo->cbSize = size;
  return KORDAL_ERR_OK;
}

uint32_t KORDAL_GetInputInfo(hKORDAL hBoard, KORDAL_InputInfo* pInfo) {
  // The board itself is not consulted, but going through onBoard still has a bad handle refused.
  return onBoard(hBoard, Access::Plain, [&](CGrabber&) {
    if (pInfo == nullptr) return nullArgument(u"pInfo");
    if (pInfo->cbSize < sizeof(KORDAL_InputInfo)) {
      setLastError(KORDAL_ERR_NULL_ARG);
      KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"pInfo->cbSize is too small");
      // The braces turn the constant into uint32_t, the type nullArgument returns; without a
      // declared return type, all returns of the lambda must agree.
      return uint32_t{KORDAL_ERR_NULL_ARG};
    }
    // Both families carry the same decoder with the same input selection.
    pInfo->channelCount = kInputChannels;
    pInfo->signalTypeCount = sizeof kSignalTypes / sizeof kSignalTypes[0];
    return uint32_t{KORDAL_ERR_OK};
  });
}

const char* KORDAL_SignalTypeName(int32_t signalType) {
  // Held as a signed number so that a negative signalType compares as negative. 1 gives "S-Video";
  // -1 and 2 give null.
  constexpr int32_t n = sizeof kSignalTypes / sizeof kSignalTypes[0];
  return signalType >= 0 && signalType < n ? kSignalTypes[signalType] : nullptr;
}

const char* KORDAL_VideoStandardName(int32_t standard) {
  static constexpr const char* names[] = {"NTSC", "PAL", "SECAM", "none"};
  // The bound 4 is written by hand and must follow the length of names. Standard 3 is a valid
  // answer, "none", while 4 gives null.
  return standard >= 0 && standard < 4 ? names[standard] : nullptr;
}

const char* KORDAL_ErrorText(uint32_t code) {
  switch (code) {
    case KORDAL_ERR_OK:
      return "success";
    case KORDAL_ERR_NO_DEVICE:
      return "no frame-grabber board present";
    case KORDAL_ERR_OPEN_FAILED:
      return "the board's device could not be opened";
    case KORDAL_ERR_NO_MEMORY:
      return "not enough memory";
    case KORDAL_ERR_NULL_ARG:
      return "an argument is missing or out of range";
    case KORDAL_ERR_NOT_PREPARED:
      return "the board is not prepared for this acquisition";
    case KORDAL_ERR_QUEUE_EMPTY:
      return "no captured frame is waiting";
    case KORDAL_ERR_BUFFERS_BUSY:
      return "every frame buffer is in use";
    case KORDAL_ERR_FRAME_FAILED:
      return "the frame failed";
    case KORDAL_ERR_CROP_FAILED:
      return "automatic cropping cannot reach 4:3";
    case KORDAL_ERR_NOT_SUPPORTED:
      return "not supported by this board";
    case KORDAL_ERR_UNKNOWN:
      return "a driver request failed";
    default:
      // Codes outside the SDK's own set get this general text, so the result is never null and can
      // be printed directly.
      return "a driver status";
  }
}

uint32_t KORDAL_GetLastSystemError(void) {
  return getLastSystemError();
}

// Windows error codes with one meaning share a text: 121, 258 and 1460 all read as a time-out. Any
// other code, 0 included, gives null, so test the result before printing it.
const char* KORDAL_SystemErrorText(uint32_t systemError) {
  switch (systemError) {
    case 2:
    case 3:
      return "the device was not found";
    case 5:
      return "access to the device was denied";
    case 6:
      return "the device handle is not valid";
    case 8:
    case 14:
      return "not enough memory";
    case 21:
      return "the device is not ready";
    case 31:
      return "the device reported a failure";
    case 32:
    case 170:
      return "the device is in use";
    case 87:
      return "the driver refused a parameter";
    case 121:
    case 258:
    case 1460:
      return "the request timed out";
    case 995:
      return "the request was cancelled";
    case 1167:
      return "the card was removed";
    default:
      return nullptr;
  }
}

const char* KORDAL_ImageKindName(uint32_t imageID) {
  switch (imageID) {
    case 10:
      return "Application";
    case 15:
      return "Factory";
    default:
      // A number left at 0, as when KORDAL_GetFirmwareImageID finds no identifier on a CardBus
      // board, ends up here.
      return "Unknown";
  }
}

const char* KORDAL_EditionName(uint32_t edition) {
  return edition == 0 ? "regular" : edition == 1 ? "flat" : nullptr;
}

uint32_t KORDAL_FormatRevision(uint32_t revision, char* pText, uint32_t size) {
  if (pText == nullptr) return nullArgument(u"pText");
  if (size < 16) {
    setLastError(KORDAL_ERR_NULL_ARG);
    KLOG(SEV_ERROR, KORDAL_ERR_NULL_ARG, u"size is below 16");
    return KORDAL_ERR_NULL_ARG;
  }
  std::snprintf(pText, size, "%u.%u.%u.%u", revision >> 24, revision >> 16 & 0xFF, revision >> 8 & 0xFF,
                revision & 0xFF);
  return KORDAL_ERR_OK;
}

}  // extern "C"
