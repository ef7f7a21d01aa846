// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds random control codes and buffers to both simulated drivers; the drivers must answer
// without crashing and never write past the output buffer.
//
// An input is a script of up to 128 requests, each starting with an operation byte:
//   bits 0-1 = 0, a raw request: bit 2 the board, bit 3 "put this open's card handle into the
//     header"; then the control code (4 bytes), the output size byte (bit 7 "take a known
//     code", bits 0-6 the size), the input length byte and the input;
//   bits 0-1 = 1, a register write on the Lumora card: register byte (below), value (8 bytes);
//   bits 0-1 = 2, a register read on the Lumora card: register byte.
// Register byte: bits 0-2 pick card id, card version, scratch, flash command, flash data, or an
// address from the next byte (times 8, in the window or past it); bit 3 spoils the header's
// zero byte, bit 4 the card handle. Register scripts reach the flash controller's erase,
// program and read and the card's reset; after a reset or removal the card is opened again.
// All numbers little-endian.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "FuzzInput.h"
#include "platform/win32.h"
#include "sim/control.h"
#include "sim/lumora_regs.h"
#include "sim/pellix_regs.h"

namespace {

struct Device {
  HANDLE handle = INVALID_HANDLE_VALUE;
  uint32_t cardHandle = 0;
};
Device devices[2];

DWORD request(HANDLE h, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD& bytes) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD error = 0;
  if (!DeviceIoControl(h, code, in, inSize, out, outSize, &bytes, &ov)) {
    error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      CancelIo(h);
      error = GetOverlappedResult(h, &ov, &bytes, TRUE) ? 0 : GetLastError();
    }
  }
  CloseHandle(ov.hEvent);
  return error;
}

// Opens board i; on a Lumora card also takes the card handle and opens the register window,
// so that fuzzed requests get past the header and the access mask.
void openDevice(int i) {
  Device& d = devices[i];
  d.handle = CreateFileW(sim::board(i).devicePath().c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (d.handle == INVALID_HANDLE_VALUE || sim::board(i).family() != sim::Family::Lumora) return;
  uint8_t in[9] = {};
  sim::lumora::HandleOut out{};
  DWORD bytes = 0;
  request(d.handle, sim::lumora::LUMORACTL_GET_HANDLE, in, 5, &out, sizeof out, bytes);
  d.cardHandle = out.cardHandle;
  std::memcpy(in + 1, &d.cardHandle, 4);
  uint32_t mask = sim::lumora::kAccessMaskRegisters;
  std::memcpy(in + 5, &mask, 4);
  uint32_t result = 0;
  request(d.handle, sim::lumora::LUMORACTL_SET_ACCESS_MASK, in, 9, &result, 4, bytes);
}

// A fuzzed reset or removal takes the card off the bus and every handle to it stays dead:
// wait for the card to come back and open it again, as the SDK does.
void reopenIfGone(int i) {
  Device& d = devices[i];
  sim::Board b = sim::board(i);
  if (d.handle != INVALID_HANDLE_VALUE && b.present()) {
    DWORD bytes = 0;
    uint8_t in[5] = {};
    sim::lumora::DevintGuidOut out{};
    // A raw request that every state of the card answers: 1167 means this open is stale.
    if (request(d.handle, sim::lumora::LUMORACTL_GET_DEVINT_GUID, in, 5, &out, sizeof out, bytes) !=
        ERROR_DEVICE_NOT_CONNECTED)
      return;
  }
  if (d.handle != INVALID_HANDLE_VALUE) CloseHandle(d.handle);
  d.handle = INVALID_HANDLE_VALUE;
  for (int t = 0; t < 2000 && !b.present(); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  openDevice(i);
}

void setUp() {
  sim::setQuiet(true);
  sim::setPersistence(false);
  sim::configure(R"({"boards": [
    {"family": "lumora", "slot": 1, "video": {"frameIntervalUs": 0}, "timing": {"eraseUs": 0, "programUs": 0, "resetMs": 0}},
    {"family": "pellix", "slot": 2, "video": {"frameIntervalUs": 0}, "timing": {"resetMs": 0}}]})");
  for (int i = 0; i < 2; ++i) openDevice(i);
}

const uint32_t kCodes[] = {0xCE322004, 0xCE322008, 0xCE322040, 0xCE32204C, 0xCE322050, 0xCE322054, 0xCE32205C,
                           0xCE322060, 0xCE3220C4, 0xCE322100, 0xCE322104, 0xCE32210C, 0xCE322110, 0xCE322114,
                           0xCE322118, 0xCE32211C, 0xCE322120, 0xCE322180, 0xCE32218C, 0xCE322600, 0xCE322614,
                           0xCE322618, 0xCE32261E, 0xCE322624, 0xCE32262C, 0xCE322634, 0x221C40,   0x221C44,
                           0x221C48,   0x221C4D,   0x221C50,   0x221C58,   0x221C5C,   0x221C60,   0x221C80,
                           0x221C84,   0x221C8C,   0x221CC0,   0x221CCC,   0x221CD4,   0x221D00,   0x221D04,
                           0x221D0C};

// The slot-description request carries the address of the caller's own text buffer. A real
// driver refuses an address outside the caller's memory, but writes wherever the caller points
// inside it: a caller that names its own objects corrupts itself. Here the "kernel" objects
// live in the caller's address space too, so a fuzzed address would corrupt them instead; the
// harness therefore passes what a caller can own: its scratch buffer (with guards, at a fuzzed
// offset), an unmapped page, or null.
uint8_t* unmappedPage() {
  static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return static_cast<uint8_t*>(page);
}

std::vector<uint8_t> scratch(1024 + 64);

void placeCallerBuffer(std::vector<uint8_t>& in) {
  if (in.size() < sizeof(sim::pellix::SlotDescriptionIn)) return;
  uint64_t fuzzed;
  std::memcpy(&fuzzed, in.data(), 8);
  uint64_t address = 0;
  switch (fuzzed & 3) {
    case 0:
      address = 0;
      break;
    case 1:
      address = reinterpret_cast<uintptr_t>(unmappedPage()) + (fuzzed >> 2) % 4096;
      break;
    default:
      address = reinterpret_cast<uintptr_t>(scratch.data() + 32 + (fuzzed >> 2) % 1024);
      break;
  }
  std::memcpy(in.data(), &address, 8);
  // The caller's buffer ends where the scratch space ends at most; a longer declared length
  // is the caller's own overrun, not the driver's.
  uint32_t length;
  std::memcpy(&length, in.data() + 8, 4);
  if ((fuzzed & 3) >= 2) {
    const uint32_t room = uint32_t(scratch.data() + 32 + 1024 - reinterpret_cast<uint8_t*>(address));
    if (length > room) length = room;
    std::memcpy(in.data() + 8, &length, 4);
  }
}

bool scratchGuardsHold() {
  for (size_t i = 0; i < 32; ++i)
    if (scratch[i] != 0xA5 || scratch[32 + 1024 + i] != 0xA5) return false;
  return true;
}

// One raw request as the script gives it.
void rawRequest(fuzzing::FuzzInput& in, uint8_t op) {
  const int board = (op >> 2) & 1;
  Device& d = devices[board];
  uint32_t code = in.u32();
  const uint8_t outByte = in.byte();
  if (outByte & 0x80) code = kCodes[code % (sizeof kCodes / sizeof kCodes[0])];
  std::vector<uint8_t> input(in.byte());
  input.resize(in.take(input.data(), input.size()));
  // Requests that stay pending (open card, DMA buffers, lock) are not fuzzed: they would
  // outlive the buffers here.
  if ((code & 3) != 0 || code == 0xCE322044 || code == 0xCE322630 || code == 0x221C54) return;
  if ((op & 8) && input.size() >= 5) std::memcpy(input.data() + 1, &d.cardHandle, 4);
  std::fill(scratch.begin(), scratch.end(), 0xA5);
  if (code == sim::pellix::KORDAL_GET_SLOT_DESCRIPTION) placeCallerBuffer(input);
  const size_t outSize = outByte & 0x7F ? (outByte & 0x7F) * 17 % 1100 : 0;
  std::vector<uint8_t> out(outSize + 64, 0xA5);
  DWORD bytes = 0;
  request(d.handle, code, input.data(), DWORD(input.size()), outSize ? out.data() + 32 : nullptr,
          DWORD(outSize), bytes);
  for (size_t i = 0; i < 32; ++i)
    if (out[i] != 0xA5 || out[32 + outSize + i] != 0xA5) std::abort();
  if (!scratchGuardsHold()) std::abort();
  reopenIfGone(board);
}

// A register request on the Lumora card (board 0) through a well-formed header, unless the
// register byte spoils it.
void registerRequest(fuzzing::FuzzInput& in, bool write) {
  namespace lm = sim::lumora;
  Device& d = devices[0];
  const uint8_t reg = in.byte();
  static constexpr uint64_t kRegisters[] = {lm::CARD_ID_REG, lm::CARD_VERSION_REG, lm::SCRATCH_REG,
                                            lm::FLASH_CMD_REG, lm::FLASH_DATA_REG};
  uint64_t address = (reg & 7) < 5 ? kRegisters[reg & 7] : uint64_t{in.byte()} * 8 * ((reg & 7) - 4);
  lm::RequestHeader header{uint8_t(reg & 8 ? 1 : 0), d.cardHandle ^ (reg & 16 ? 1u : 0u)};
  DWORD bytes = 0;
  if (write) {
    const uint64_t value = in.u64();
    lm::WriteMemoryIn w{header, uint32_t(address), uint32_t(address >> 32), uint32_t(value),
                        uint32_t(value >> 32)};
    uint32_t result = 0;
    request(d.handle, lm::LUMORACTL_WRITE_MEMORY, &w, sizeof w, &result, sizeof result, bytes);
  } else {
    lm::ReadMemoryIn r{header, uint32_t(address), uint32_t(address >> 32)};
    lm::ReadMemoryOut out{};
    request(d.handle, lm::LUMORACTL_READ_MEMORY, &r, sizeof r, &out, sizeof out, bytes);
  }
  reopenIfGone(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setUp(), true);
  (void)ready;
  fuzzing::FuzzInput in{data, size};
  for (int n = 0; n < 128 && in.size; ++n) {
    const uint8_t op = in.byte();
    switch (op & 3) {
      case 0:
        rawRequest(in, op);
        break;
      case 1:
      case 2:
        registerRequest(in, (op & 3) == 1);
        break;
      default:
        break;
    }
  }
  return 0;
}
