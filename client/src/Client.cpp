// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kordal/client.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace kordal::client {

namespace {

// Wraps the SDK's C calls so that a failure becomes an exception carrying both a sentence and its
// codes. The control functions answer from one table that is filled from the SDK on first use, and
// the setters test their arguments against it or against the board's own limits before they write.
// Listing and opening share one walk over the enumeration, which turns each record into a plain
// entry. An opened board owns its handle until it is closed, moved from or destroyed.
constexpr uint32_t kDeviceNotConnected = 1167;

// The codes whose failure is a driver request or a device look-up, where the system error
// recorded with it says what happened; for the others it would be a stale one.
bool carriesSystemError(uint32_t code) {
  return code == KORDAL_ERR_UNKNOWN || code == KORDAL_ERR_OPEN_FAILED || code == KORDAL_ERR_NO_DEVICE;
}

const std::array<KORDAL_ControlInfo, KORDAL_CONTROL_COUNT>& controlTable() {
  // A function-local static is built once, on the first call, even with several threads. The spans
  // and references handed out by controls() and controlInfo() point into it and stay valid until
  // static data is destroyed at exit.
  static const std::array<KORDAL_ControlInfo, KORDAL_CONTROL_COUNT> table = [] {
    std::array<KORDAL_ControlInfo, KORDAL_CONTROL_COUNT> t{};
    for (int32_t i = 0; i < KORDAL_CONTROL_COUNT; ++i) {
      t[size_t(i)].cbSize = sizeof(KORDAL_ControlInfo);
      KORDAL_GetControlInfo(i, &t[size_t(i)]);
    }
    return t;
  }();
  return table;
}

std::string slotText(uint32_t slot) {
  return "slot " + std::to_string(slot);
}

}  // namespace

const char* const kNoBoardText =
    "no frame-grabber board found (the simulated boards: 'kordal-sim list', configured by KORDAL_SIM_CONFIG)";

// Looks at the system error alone, so an Error built with the default of 0, as the NoBoardErrors
// here are, is never taken for a removal.
bool Error::removed() const {
  return systemError_ == kDeviceNotConnected;
}

// The system error's text wins when there is one, then the SDK's words for a code it defines. Any
// other code is shown as a driver status: 0xC0000010, if it is none of those listed, gives "the
// driver returned status 0xC0000010 (SDK error 3221225488)".
std::string describe(uint32_t code, uint32_t systemError) {
  std::string text;
  const char* systemText = systemError != 0 ? KORDAL_SystemErrorText(systemError) : nullptr;
  if (systemText != nullptr) {
    text = systemText;
  } else if (code == KORDAL_ERR_OK || code == KORDAL_ERR_NO_DEVICE || code == KORDAL_ERR_OPEN_FAILED ||
             code == KORDAL_ERR_NO_MEMORY || code == KORDAL_ERR_NULL_ARG || code == KORDAL_ERR_NOT_PREPARED ||
             code == KORDAL_ERR_QUEUE_EMPTY || code == KORDAL_ERR_BUFFERS_BUSY ||
             code == KORDAL_ERR_FRAME_FAILED || code == KORDAL_ERR_CROP_FAILED ||
             code == KORDAL_ERR_NOT_SUPPORTED || code == KORDAL_ERR_UNKNOWN) {
    text = KORDAL_ErrorText(code);
  } else {
    char status[48];
    std::snprintf(status, sizeof status, "the driver returned status 0x%08X", code);
    text = status;
  }
  text += " (SDK error " + std::to_string(code);
  if (systemError != 0) text += ", system error " + std::to_string(systemError);
  return text + ")";
}

// The system error is read at the time of this call, so call it straight after the failure, before
// another SDK call can replace it.
std::string describe(uint32_t code) {
  return describe(code, carriesSystemError(code) ? KORDAL_GetLastSystemError() : 0);
}

void check(uint32_t code, std::string_view what) {
  if (code == 0) return;
  // Read once, so that the number in the message and the one in Error::systemError() are the same.
  const uint32_t systemError = carriesSystemError(code) ? KORDAL_GetLastSystemError() : 0;
  throw Error(std::string(what) + " failed: " + describe(code, systemError), code, systemError);
}

std::span<const KORDAL_ControlInfo> controls() {
  return controlTable();
}

const KORDAL_ControlInfo& controlInfo(KORDAL_Control control) {
  // A negative value turns into a huge size_t, so the single upper bound check below refuses it
  // too.
  const auto i = size_t(control);
  if (i >= controlTable().size()) throw Error("unknown control " + std::to_string(i), KORDAL_ERR_NULL_ARG);
  return controlTable()[i];
}

std::optional<KORDAL_Control> controlNamed(std::string_view name) {
  // Works on a copy, as the view's text is not ours to change. The match is exact and
  // case-sensitive; an unknown name gives nullopt rather than an exception.
  std::string wanted(name);
  std::replace(wanted.begin(), wanted.end(), '_', '-');
  for (const KORDAL_ControlInfo& c : controlTable())
    if (wanted == c.name) return KORDAL_Control(c.control);
  return std::nullopt;
}

std::string controlNames() {
  std::string names;
  for (const KORDAL_ControlInfo& c : controlTable())
    names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

void checkRange(KORDAL_Control control, int64_t value) {
  const KORDAL_ControlInfo& c = controlInfo(control);
  // Both limits are themselves allowed values.
  if (value < c.minimum || value > c.maximum)
    throw RangeError(std::string(c.name) + " must be from " + std::to_string(c.minimum) + " to " +
                         std::to_string(c.maximum) + " (got " + std::to_string(value) + ")",
                     c.minimum, c.maximum);
}

std::string revisionText(uint32_t revision) {
  char text[16];
  KORDAL_FormatRevision(revision, text, sizeof text);
  return text;
}

std::string standardName(int32_t standard) {
  const char* name = KORDAL_VideoStandardName(standard);
  return name != nullptr ? name : "standard " + std::to_string(standard);
}

std::string signalTypeName(int32_t signalType) {
  const char* name = KORDAL_SignalTypeName(signalType);
  return name != nullptr ? name : "signal type " + std::to_string(signalType);
}

const char* familyName(int32_t family) {
  return family == KORDAL_FAMILY_LUMORA ? "lumora" : "pellix";
}

std::string narrow(const uint16_t* wide) {
  std::string out;
  if (wide == nullptr) return out;
  for (; *wide != 0; ++wide) {
    uint32_t c = *wide;
    // Reading wide[1] stays inside the text: *wide is not the terminator, so the next unit is at
    // worst the 0 that ends it, which fails the test.
    if (c >= 0xD800 && c < 0xDC00 && wide[1] >= 0xDC00 && wide[1] < 0xE000) {
      // Each half of the pair brings 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600, which leaves below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[1] - 0xDC00);
      ++wide;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // an unpaired surrogate
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the |, so this is the lead byte's marker plus the top bits:
      // 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// Walks the enumeration, calling `visit(entry, deviceData)` for each board until it returns true.
template <class Visit>
void enumerate(Visit&& visit) {
  hDevEnum e = KORDAL_EnumInit();
  // No enumeration means no visits, which callers see as no boards.
  if (e == nullptr) return;
  for (uint32_t i = 0;; ++i) {
    EnumRecord r{};
    r.cbSize = sizeof r;
    if (KORDAL_EnumNext(e, &r) != 0) break;
    BoardEntry entry;
    entry.index = i;
    entry.slot = r.slotNumber;
    entry.family = KORDAL_GetDeviceTypeEx(r.pDeviceData);
    entry.description = r.slotDescription != nullptr ? r.slotDescription : "";
    entry.devicePath = r.pDeviceData != nullptr ? narrow(r.pDeviceData->DevicePath) : "";
    // Leaves the loop rather than the function, so that the enumeration is still closed.
    if (visit(entry, r.pDeviceData)) break;
  }
  KORDAL_EnumClose(e);
}

}  // namespace

std::vector<BoardEntry> listBoards() {
  std::vector<BoardEntry> boards;
  enumerate([&](const BoardEntry& entry, KORDAL_DeviceData*) {
    boards.push_back(entry);
    // False asks for the next board, so the walk runs to its end.
    return false;
  });
  return boards;
}

Board::Board(const Selector& selector, std::string_view listHint) {
  bool found = false, any = false;
  uint32_t openError = 0, openSystemError = 0;
  enumerate([&](const BoardEntry& entry, KORDAL_DeviceData* data) {
    any = true;
    const bool wanted =
        selector.slot ? entry.slot == *selector.slot : entry.index == selector.index.value_or(0);
    if (!wanted) return false;
    found = true;
    entry_ = entry;
    // Opened inside the visit, while the enumeration that supplied the device data is still open.
    handle_ = KORDAL_InitByHandle(data);
    if (handle_ == nullptr) {
      // Both errors are saved here because KORDAL_EnumClose() runs before anything is thrown and
      // could replace them.
      openError = KORDAL_GetLastError();
      openSystemError = KORDAL_GetLastSystemError();
    }
    return true;
  });
  const std::string hint = listHint.empty() ? "" : " (see '" + std::string(listHint) + "')";
  // The checks go from no board at all, to none that matches, to one that did not open. Each
  // throws with handle_ still null, which matters as the destructor does not run for a constructor
  // that throws.
  if (!any) throw NoBoardError(std::string(kNoBoardText), KORDAL_ERR_NO_DEVICE);
  if (!found) {
    const std::string which =
        selector.slot ? "in " + slotText(*selector.slot) : std::to_string(selector.index.value_or(0));
    throw NoBoardError("there is no board " + which + hint, KORDAL_ERR_NO_DEVICE);
  }
  if (handle_ == nullptr) {
    // Keeps a failed open from being reported with code 0, which check() treats as success.
    if (openError == 0) openError = KORDAL_ERR_OPEN_FAILED;
    throw Error(
        name() + " did not open: " + describe(openError, carriesSystemError(openError) ? openSystemError : 0),
        openError, openSystemError);
  }
}

Board::~Board() {
  close();
}

Board::Board(Board&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), entry_(std::move(other.entry_)) {}

Board& Board::operator=(Board&& other) noexcept {
  // Without this test, moving a board onto itself would close its own handle.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void Board::close() {
  // The member is cleared as the handle is passed on, so a second close(), or the destructor after
  // it, does nothing.
  if (handle_ != nullptr) KORDAL_Done(std::exchange(handle_, nullptr));
}

std::string Board::name() const {
  return "board " + std::to_string(entry_.index) + " (" + slotText(entry_.slot) + ")";
}

int32_t Board::control(KORDAL_Control control) const {
  int32_t value = 0;
  check(KORDAL_GetControl(handle_, control, &value), std::string("reading ") + controlInfo(control).name);
  return value;
}

int32_t Board::setControl(KORDAL_Control control, int64_t value) const {
  // Must come before the cast to int32_t below: 4294967296 would become 0 there and could pass for
  // a valid setting.
  checkRange(control, value);
  int32_t applied = 0;
  check(KORDAL_SetControl(handle_, control, int32_t(value), &applied),
        std::string("setting ") + controlInfo(control).name);
  return applied;
}

void Board::setInput(int64_t signalType, int64_t channel) const {
  KORDAL_InputInfo info{};
  info.cbSize = sizeof info;
  // The limits come from the opened board on each call. Both arguments are checked before the
  // input is selected, so a refused one leaves the selection as it was.
  check(KORDAL_GetInputInfo(handle_, &info), "reading the inputs");
  if (signalType < 0 || signalType >= int64_t(info.signalTypeCount)) {
    std::string names;
    for (uint32_t i = 0; i < info.signalTypeCount; ++i)
      names += (i ? ", " : "") + std::to_string(i) + " " + signalTypeName(int32_t(i));
    throw RangeError("signal type must be one of " + names + " (got " + std::to_string(signalType) + ")", 0,
                     int64_t(info.signalTypeCount) - 1);
  }
  if (channel < 0 || channel >= int64_t(info.channelCount))
    throw RangeError("input channel must be from 0 to " + std::to_string(info.channelCount - 1) + " (got " +
                         std::to_string(channel) + ")",
                     0, int64_t(info.channelCount) - 1);
  check(KORDAL_SetInputChannel(handle_, int32_t(signalType), uint32_t(channel)), "selecting the input");
}

}  // namespace kordal::client
