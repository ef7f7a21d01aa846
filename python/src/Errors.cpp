// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Errors.h"

#include <cstdio>

#include "KORDAL.h"

namespace kpy {

std::string codeText(uint32_t code) {
  switch (code) {
    case KORDAL_ERR_OK:
      return "success";
    case KORDAL_ERR_NO_DEVICE:
      return "no (further) board present";
    case KORDAL_ERR_OPEN_FAILED:
      return "the board's device could not be opened";
    case KORDAL_ERR_NO_MEMORY:
      return "not enough memory";
    case KORDAL_ERR_NULL_ARG:
      return "a missing argument or a record declaring too few bytes";
    case KORDAL_ERR_NOT_PREPARED:
      return "the board is not prepared for acquisition";
    case KORDAL_ERR_QUEUE_EMPTY:
      return "no filled frame is waiting";
    case KORDAL_ERR_BUFFERS_BUSY:
      return "every frame buffer is locked or in transfer";
    case KORDAL_ERR_FRAME_FAILED:
      return "the grabbed frame failed";
    case KORDAL_ERR_CROP_FAILED:
      return "automatic cropping found no room to reach 4:3";
    case KORDAL_ERR_NOT_SUPPORTED:
      return "not supported by this board";
    case KORDAL_ERR_UNKNOWN:
      return "unknown failure or a driver request refused";
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "driver or board status 0x%08X", code);
      return text;
    }
  }
}

ErrorKind kindOf(uint32_t code) {
  switch (code) {
    case KORDAL_ERR_NO_DEVICE:
      return ErrorKind::NoBoard;
    case KORDAL_ERR_BUFFERS_BUSY:
      return ErrorKind::Busy;
    case 121:   // Win32 ERROR_SEM_TIMEOUT
    case 258:   // Win32 WAIT_TIMEOUT
    case 1460:  // Win32 ERROR_TIMEOUT
      return ErrorKind::Timeout;
    default:
      return ErrorKind::General;
  }
}

void fail(uint32_t code, const std::string& what) {
  const std::string text = codeText(code);
  throw Failure{kindOf(code), code, text, what + ": " + text + " (SDK error " + std::to_string(code) + ")"};
}

void check(uint32_t code, const std::string& what) {
  if (code != KORDAL_ERR_OK) fail(code, what);
}

void failWithout(ErrorKind kind, const std::string& text) {
  throw Failure{kind, std::nullopt, text, text};
}

}  // namespace kpy
