/*
 * Opens one board through the SDK's enumeration and turns SDK error codes into Failure exceptions.
 * The constructor takes the handle, config() reads through it and the destructor gives it back, so
 * a fully constructed Board is always open.
 */
#include "Board.h"

namespace ctl {

void check(uint32_t code, const std::string& what) {
  if (code != 0) throw Failure{what + " failed with SDK error " + std::to_string(code)};
}

// A null pointer gives an empty string, and each unit of 0x80 or above becomes one '?'.
std::string narrow(const uint16_t* wide) {
  std::string out;
  for (; wide != nullptr && *wide != 0; ++wide) out += *wide < 0x80 ? char(*wide) : '?';
  return out;
}

const char* familyName(int32_t family) {
  return family == KORDAL_FAMILY_LUMORA ? "lumora" : "pellix";
}

Board::Board(uint32_t index) {
  hDevEnum e = KORDAL_EnumInit();
  if (e == nullptr) throw Failure{"no frame-grabber board found"};
  EnumRecord r{};
  uint32_t code = 0;
  // Index 2 takes three KORDAL_EnumNext calls; the first non-zero code ends the walk.
  for (uint32_t i = 0; i <= index; ++i) {
    r = EnumRecord{};
    r.cbSize = sizeof r;
    code = KORDAL_EnumNext(e, &r);
    if (code != 0) break;
  }
  if (code == 0) {
    family_ = KORDAL_GetDeviceTypeEx(r.pDeviceData);
    handle_ = KORDAL_InitByHandle(r.pDeviceData);
  }
  // Saved before KORDAL_EnumClose, a further SDK call that could replace the value the message
  // needs.
  const uint32_t openError = lastError;
  KORDAL_EnumClose(e);
  if (code != 0) throw Failure{"there is no board " + std::to_string(index) + " (see 'kordal-ctl list')"};
  if (handle_ == nullptr)
    throw Failure{"board " + std::to_string(index) + " did not open: SDK error " + std::to_string(openError)};
}

Board::~Board() {
  if (handle_ != nullptr) KORDAL_Done(handle_);
}

CameraConfig Board::config() const {
  CameraConfig c{};
  c.cbSize = sizeof c;
  check(KORDAL_GetCurrentConfig(handle_, &c), "reading the configuration");
  return c;
}

}  // namespace ctl
