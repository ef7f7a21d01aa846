// Feeds random control codes and buffers to both simulated drivers; the drivers must answer
// without crashing and never write past the output buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32.h"
#include "sim/control.h"

namespace {

HANDLE devices[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

void setUp() {
  setenv("KORDAL_SIM_STATE_DIR", "/tmp/kordal-sim-fuzz", 1);
  sim::setQuiet(true);
  sim::setPersistence(false);
  sim::configure(R"({"boards": [{"family": "lumora", "slot": 1, "video": {"frameIntervalUs": 0}},
                                {"family": "pellix", "slot": 2, "video": {"frameIntervalUs": 0}}]})");
  for (int i = 0; i < 2; ++i)
    devices[i] = CreateFileW(sim::board(i).devicePath().c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Pointers inside random Pellix inputs would name random memory; keep only what the driver
// probes safely (it does), but never hand it this process's own live buffers by chance.
const uint32_t kCodes[] = {0xCE322004, 0xCE322008, 0xCE322040, 0xCE32204C, 0xCE322050, 0xCE322054, 0xCE32205C,
                           0xCE322060, 0xCE3220C4, 0xCE322100, 0xCE322104, 0xCE32210C, 0xCE322110, 0xCE322114,
                           0xCE322118, 0xCE32211C, 0xCE322120, 0xCE322180, 0xCE32218C, 0xCE322600, 0xCE322614,
                           0xCE322618, 0xCE32261E, 0xCE322624, 0xCE32262C, 0xCE322634, 0x221C40,   0x221C44,
                           0x221C48,   0x221C4D,   0x221C50,   0x221C58,   0x221C5C,   0x221C60,   0x221C80,
                           0x221C84,   0x221C8C,   0x221CC0,   0x221CCC,   0x221CD4,   0x221D00,   0x221D04,
                           0x221D0C};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setUp(), true);
  (void)ready;
  if (size < 6) return 0;
  HANDLE h = devices[data[0] & 1];
  uint32_t code;
  std::memcpy(&code, data + 1, 4);
  if (data[5] & 0x80) code = kCodes[code % (sizeof kCodes / sizeof kCodes[0])];
  // Pending requests (open card, DMA) are not fuzzed: they would outlive the buffers here.
  if ((code & 3) != 0 || code == 0xCE322044 || code == 0xCE322630 || code == 0x221C54) return 0;
  size_t inSize = std::min<size_t>(size - 6, 2048);
  std::vector<uint8_t> in(data + 6, data + 6 + inSize);
  size_t outSize = data[5] & 0x7F ? (data[5] & 0x7F) * 17 % 1100 : 0;
  std::vector<uint8_t> out(outSize + 64, 0xA5);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD bytes = 0;
  if (!DeviceIoControl(h, code, in.data(), DWORD(inSize), outSize ? out.data() + 32 : nullptr, DWORD(outSize),
                       &bytes, &ov) &&
      GetLastError() == ERROR_IO_PENDING) {
    CancelIo(h);
    GetOverlappedResult(h, &ov, &bytes, TRUE);
  }
  CloseHandle(ov.hEvent);
  for (size_t i = 0; i < 32; ++i)
    if (out[i] != 0xA5 || out[32 + outSize + i] != 0xA5) std::abort();
  return 0;
}
