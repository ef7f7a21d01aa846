// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the simulator tests: a private board set per test, raw requests, guard bytes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "sim/control.h"
#include "sim/lumora_regs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace sim::test {

// Wraps raw device requests in short calls whose outcome a test can compare. openDevice gives an
// overlapped handle, ioctl sends one request on it and waits, and LumoraCard packs its requests
// byte by byte on top of ioctl to reach the registers and, through them, the flash commands.
// LumoraCard fetches its card handle on construction because the later requests carry it. SimTest
// renews the boards around each test and closes the handles its open method collected, while
// runTool starts kordal-sim as a separate process.
struct Reply {
  DWORD error = 0;
  DWORD bytes = 0;
};

// One overlapped request, waited for.
inline Reply ioctl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
  OVERLAPPED ov{};
  // Manual-reset and initially unset, so the event stays signalled from completion until the wait
  // has seen it.
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD bytes = 0;
  Reply r;
  // A request can finish at once, stay pending or fail at once. The byte count is also kept when a
  // pending request fails, so a partial transfer shows; an immediate failure reports 0 bytes.
  if (DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &bytes, &ov)) {
    r.bytes = bytes;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    if (GetOverlappedResult(h, &ov, &bytes, TRUE))
      r.bytes = bytes;
    else
      r.error = GetLastError(), r.bytes = bytes;
  } else {
    r.error = GetLastError();
  }
  // Only now is the request over. The event and the OVERLAPPED on this stack frame have to last
  // until then.
  CloseHandle(ov.hEvent);
  return r;
}

// The overlapped flag matches ioctl, which passes an OVERLAPPED with each request; the share modes
// let a test ask for several handles to one board.
inline HANDLE openDevice(const std::u16string& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline std::string tempDir() {
  return kordal::test::makeTempDir("kordal-sim-test").string();
}

// The order fixes the indexes: board 0 is the lumora one, board 1 the pellix one.
constexpr const char* kTwoBoards = R"({"boards": [
  {"family": "lumora", "slot": 1, "firmware": {"image": "application", "revision": "0.1.0.7"},
   "video": {"frameIntervalUs": 0, "borders": {"left": 8, "right": 8, "top": 4, "bottom": 4}}},
  {"family": "pellix", "slot": 2, "video": {"frameIntervalUs": 0}}]})";

// Each test gets fresh boards, no saved state and no bus delays.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setQuiet(true);
    sim::setPersistence(false);
    sim::setStateDir(tempDir());
    ASSERT_EQ(sim::configure(config()), "");
    // Messages from starting the boards are dropped, so a test finds only those it caused.
    sim::takeMessages();
  }
  void TearDown() override {
    // Handles are closed before the boards they belong to are removed.
    for (HANDLE h : handles_) CloseHandle(h);
    sim::configure(R"({"boards": []})");
  }
  // Override to run the same set-up and clean-up with other boards.
  virtual std::string config() { return kTwoBoards; }
  // A failed open marks the test as failed but still returns the invalid handle. Valid handles
  // belong to TearDown, so a test must not close them itself.
  HANDLE open(size_t board) {
    HANDLE h = openDevice(sim::board(board).devicePath());
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "open failed, error " << GetLastError();
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }
  std::vector<HANDLE> handles_;
};

// A buffer with guard bytes on both sides that must never change.
struct Guarded {
  // Adds 16 guard bytes on each side: for n = 4 the buffer has 36 bytes, data at 16 to 19 and
  // guards at 0 to 15 and 20 to 35.
  explicit Guarded(size_t n, uint8_t fill = 0xCC) : bytes(n + 32, fill), size(n) {}
  uint8_t* data() { return bytes.data() + 16; }
  // The fill value is not stored, so pass the one given to the constructor.
  bool guardsIntact(uint8_t fill = 0xCC) const {
    for (size_t i = 0; i < 16; ++i)
      if (bytes[i] != fill || bytes[16 + size + i] != fill) return false;
    return true;
  }
  // Checks the data area as well as the guards; it fits requests that must write no output at all.
  bool untouched(uint8_t fill = 0xCC) const {
    for (uint8_t b : bytes)
      if (b != fill) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
  size_t size;
};

// An opened Lumora card with its card handle and register window enabled.
struct LumoraCard {
  HANDLE h;
  uint32_t cardHandle = 0;
  explicit LumoraCard(HANDLE handle, bool enableRegisters = true) : h(handle) {
    // The last four bytes take the place of the card handle, which is not known before this
    // request.
    uint8_t in[5] = {0, 0xFF, 0xFF, 0xFF, 0xFF};
    sim::lumora::HandleOut out{};
    ioctl(h, sim::lumora::LUMORACTL_GET_HANDLE, in, 5, &out, sizeof out);
    cardHandle = out.cardHandle;
    // Pass false to the constructor to test a card whose access mask has not been set.
    if (enableRegisters) setMask(sim::lumora::kAccessMaskRegisters);
  }
  // Starts a request of `total` bytes, at least 5: byte 0 stays zero, bytes 1 to 4 hold the card
  // handle, arguments begin at byte 5. The fields are unaligned, hence memcpy.
  std::vector<uint8_t> header(size_t total) const {
    std::vector<uint8_t> in(total, 0);
    std::memcpy(in.data() + 1, &cardHandle, 4);
    return in;
  }
  uint32_t setMask(uint32_t mask) {
    auto in = header(9);
    std::memcpy(in.data() + 5, &mask, 4);
    // Preset to all ones, so that a request that writes no result cannot pass for a result of 0.
    uint32_t result = 0xFFFFFFFF;
    ioctl(h, sim::lumora::LUMORACTL_SET_ACCESS_MASK, in.data(), 9, &result, 4);
    return result;
  }
  uint32_t write(uint64_t address, uint64_t value) {
    auto in = header(21);
    // Low half before high half, address before value: 16 bytes after the 5-byte header make 21.
    uint32_t words[4] = {uint32_t(address), uint32_t(address >> 32), uint32_t(value), uint32_t(value >> 32)};
    std::memcpy(in.data() + 5, words, 16);
    uint32_t result = 0xFFFFFFFF;
    Reply r = ioctl(h, sim::lumora::LUMORACTL_WRITE_MEMORY, in.data(), 21, &result, 4);
    // A failed request takes precedence over the result word, which would then be only the preset.
    return r.error ? r.error : result;
  }
  uint32_t read(uint64_t address, uint64_t& value) {
    auto in = header(13);
    uint32_t words[2] = {uint32_t(address), uint32_t(address >> 32)};
    std::memcpy(in.data() + 5, words, 8);
    sim::lumora::ReadMemoryOut out{};
    Reply r = ioctl(h, sim::lumora::LUMORACTL_READ_MEMORY, in.data(), 13, &out, sizeof out);
    value = uint64_t(out.valueHigh) << 32 | out.valueLow;
    return r.error ? r.error : out.result;
  }
  uint8_t status() {
    uint64_t v = 0;
    read(sim::lumora::FLASH_CMD_REG, v);
    // The status is the low byte of the register's upper half, bits 32 to 39.
    return uint8_t(v >> 32);
  }
  uint8_t command(uint32_t cmd, uint32_t address) {
    // The command sits above a 24-bit address: command 2 at 0x7F0000 would be written as
    // 0x027F0000. A larger address would spill into the command bits.
    write(sim::lumora::FLASH_CMD_REG, uint64_t(cmd) << 24 | address);
    return status();
  }
  // Loads the words and programs the page; returns the status after the program command.
  uint8_t programPage(uint32_t address, const std::vector<uint64_t>& words) {
    // Each word goes through the data register and needs its own load command. A non-zero status
    // ends the call before the program command, so a partly loaded page is not programmed.
    for (uint64_t w : words) {
      write(sim::lumora::FLASH_DATA_REG, w);
      uint8_t s = command(sim::lumora::kCmdLoad, 0);
      if (s) return s;
    }
    return command(sim::lumora::kCmdProgram, address);
  }
  uint64_t readWord(uint32_t address) {
    // The read command puts the word in the data register, so it has to come before the register
    // read.
    command(sim::lumora::kCmdRead, address);
    uint64_t v = 0;
    read(sim::lumora::FLASH_DATA_REG, v);
    return v;
  }
  // Erases the application region; returns the first non-zero status.
  uint8_t eraseApplicationRegion() {
    for (uint32_t a = sim::lumora::kApplicationStart; a < sim::lumora::kFlashSize;
         a += sim::lumora::kSectorSize)
      if (uint8_t s = command(sim::lumora::kCmdErase, a)) return s;
    return 0;
  }
  // Programs page `page` of an application image (4 MiB) into the application region; pages of
  // all ones are left as erased.
  uint8_t programImagePage(const std::vector<uint8_t>& image, uint32_t page) {
    // The image must reach to the end of this page, (page + 1) * kPageSize bytes.
    const uint8_t* p = image.data() + page * sim::lumora::kPageSize;
    std::vector<uint64_t> words(32);
    std::memcpy(words.data(), p, sim::lumora::kPageSize);
    bool erased = true;
    for (uint64_t w : words) erased = erased && w == ~uint64_t{0};
    // Skipping a blank page is right only if the region was erased beforehand, as
    // eraseApplicationRegion does.
    return erased ? 0 : programPage(sim::lumora::kApplicationStart + page * sim::lumora::kPageSize, words);
  }
};

#ifdef KORDAL_SIM_TOOL
// Runs kordal-sim with the given configuration file and state folder; its standard output
// and error go to `output` when given. Returns the exit status, -1 when it did not start.
inline int runTool(const std::vector<std::string>& args, const std::string& config,
                   const std::string& stateDir, std::string* output = nullptr) {
  const std::string outPath = stateDir + ".tool-output";
  int status = -1;
  kordal::test::runProcess(KORDAL_SIM_TOOL, args,
                           {"KORDAL_SIM_CONFIG=" + config, "KORDAL_SIM_STATE_DIR=" + stateDir},
                           std::filesystem::current_path(), true, &status, outPath, true);
  if (output) *output = kordal::test::readFile(outPath);
  ::unlink(outPath.c_str());
  return status;
}
#endif

}  // namespace sim::test
