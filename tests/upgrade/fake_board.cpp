// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fake_board.h"

#include <unistd.h>

#include <cstdlib>

#include "FlashRegisters.h"
#include "fwimage/app_image.h"
#include "platform/machine.h"

namespace upv::test {

namespace {
// A fake board is a machine of its own process: its card locks go to a folder of this process
// under the test's temporary folder, never to the real machine's.
std::string fakeMachineFolder() {
  // A relative TMPDIR is ignored, so the folder cannot move with the working directory. With
  // TMPDIR unset, process 4711 gets /tmp/fake-machine-4711.
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/fake-machine-" +
         std::to_string(::getpid());
}
// The comma expression makes the call an initializer, so the folder source is set during static
// initialisation and no test has to set it.
[[maybe_unused]] const bool fakeMachineNamed = (plat::setMachineRunFolderSource(&fakeMachineFolder), true);
}  // namespace

// Starts from a pattern that is neither erased nor zero, so nothing passes by accident.
FakeBoard::FakeBoard() : flash(kApplicationSize, 0x5A) {}

// The handle is only the address of a member, used for its identity: it differs from the one
// open() returns, which lets done() count the two kinds apart.
BoardHandle FakeBoard::init() {
  ++initCalls;
  if (!present) {
    lastError_ = initError;
    return nullptr;
  }
  lastError_ = 0;
  return &token_;
}

// While the card is away after a reset it does not open.
BoardHandle FakeBoard::open(const std::u16string& devicePath) {
  ++reopenCalls;
  if (!present || devicePath != path || away()) return nullptr;
  return &reopenToken_;
}

uint32_t FakeBoard::done(BoardHandle board) {
  ++(board == &reopenToken_ ? reopenDoneCalls : doneCalls);
  return 0;
}
uint32_t FakeBoard::enableMemoryAccess(BoardHandle) {
  ++enableCalls;
  return 0;
}
uint32_t FakeBoard::disableMemoryAccess(BoardHandle) {
  ++disableCalls;
  return 0;
}
// Asking uses up one of the failing opens, so open() must test presence and path first. With
// awayOpens at 3, three opens after a restart fail and the fourth succeeds.
bool FakeBoard::away() {
  if (awayLeft_ == 0) return false;
  --awayLeft_;
  return true;
}
uint32_t FakeBoard::getFirmwareRevision(BoardHandle, uint32_t* out) {
  *out = revision;
  return 0;
}
uint32_t FakeBoard::getFirmwareImageId(BoardHandle, uint32_t* out) {
  if (imageIdResult != 0) return imageIdResult;
  *out = imageId;
  return 0;
}

// An address other than the two registers tested below is answered as a status poll. A request
// refused by beforeRequest counts in `requests` but not as a poll or data read.
uint32_t FakeBoard::readConf64(BoardHandle, uint32_t addressLow, uint32_t, uint64_t* value) {
  ++requests;
  if (beforeRequest)
    if (uint32_t rc = beforeRequest(); rc != 0) return rc;
  if (addressLow == CARD_VERSION_REG) {
    if (cardVersionResult != 0) return cardVersionResult;
    *value = cardVersion;
    return 0;
  }
  if (addressLow == FLASH_DATA_REG) {
    ++dataReads;
    if (dataReadResult != 0) return dataReadResult;
    *value = readLatch_;
    return 0;
  }
  ++polls;
  // A failed poll is counted, so just that one fails, and it takes no entry from scriptedStatus.
  if (failPollAt != 0 && polls == failPollAt) return pollFailCode;
  // The status lands in bits 32 to 39 of the value: noise 0xABCDEF12 with status 0x80 gives a high
  // half of 0xABCDEF80. With no script left, the status is 0.
  uint8_t status = 0;
  if (stuckBusy) {
    status = kStatusBusy;
  } else if (!scriptedStatus.empty()) {
    status = scriptedStatus.front();
    scriptedStatus.pop_front();
  }
  *value = (uint64_t{statusNoise & 0xFFFFFF00u} << 32) | (uint64_t{status} << 32) | 0xDEADBEEFu;
  return 0;
}

uint32_t FakeBoard::writeConf64(BoardHandle, uint32_t addressLow, uint32_t, uint32_t valueLow,
                                uint32_t valueHigh) {
  ++requests;
  if (beforeRequest)
    if (uint32_t rc = beforeRequest(); rc != 0) return rc;
  if (addressLow == FLASH_DATA_REG) {
    // A refused write is not counted and leaves the latch alone, so with failDataWriteAt at 3 the
    // third write keeps failing when repeated.
    if (failDataWriteAt != 0 && dataWrites + 1 == failDataWriteAt) return dataWriteResult;
    ++dataWrites;
    dataLatch_ = (uint64_t{valueHigh} << 32) | valueLow;
    return 0;
  }
  return command(valueLow, valueHigh);
}

// The low word carries the flash address in its masked bits and the command in the rest; flash[0]
// stands for kApplicationStart.
uint32_t FakeBoard::command(uint32_t low, uint32_t high) {
  uint32_t address = low & kCmdAddressMask;
  uint32_t offset = address - kApplicationStart;
  switch (low & ~kCmdAddressMask) {
    case kCmdEraseSector:
      eraseAddresses.push_back(address);
      // A refused erase is still listed in eraseAddresses, but the flash keeps its content.
      if (eraseWriteResult != 0) return eraseWriteResult;
      std::fill_n(flash.begin() + offset, kSectorSize, 0xFF);
      return 0;
    case kCmdLoadData:
      if (loadValues.size() < 96) loadValues.push_back(low);
      ++loadCommands;
      // The word's place in the page comes from the order of loading; the address in the command
      // is not used.
      page_.push_back(dataLatch_);
      return 0;
    case kCmdProgramPage:
      ++programCommands;
      // Programming can only clear bits, as in real flash: 0x0F written over 0xF0 leaves 0x00, so
      // a skipped erase shows up in the data.
      for (size_t i = 0; i < page_.size(); ++i)
        for (int b = 0; b < 8; ++b) flash[offset + 8 * i + b] &= uint8_t(page_[i] >> (8 * b));
      // Without this the next page would begin with the words of this one.
      page_.clear();
      return 0;
    case kCmdReadWord:
      if (++readCommands_ == failReadCommandAt) return readCommandResult;
      readAddresses.push_back(address);
      readLatch_ = 0;
      // Going from byte 7 down puts the byte at the lowest address in bits 0 to 7, the same order
      // programming uses.
      for (int b = 7; b >= 0; --b) readLatch_ = (readLatch_ << 8) | flash[offset + b];
      // Only the latch is changed, so the flash stays intact and every reread of this address
      // shows the same wrong bit.
      if (address == flipAddress) readLatch_ ^= 1;
      return 0;
    default:
      if (low == 0 && high == kResetHigh) {
        ++resets;
        if (resetWriteResult != 0) return resetWriteResult;
        if (!resetIgnored) restart();
      }
      return 0;
  }
}

// The flash content alone decides what runs next, so an interrupted or corrupt upgrade comes back
// with the factory image's id and revision.
void FakeBoard::restart() {
  fwimage::ImageInfo info = fwimage::inspectApplicationImage(flash.data(), flash.size());
  imageId = info.valid ? fwimage::kApplicationImageId : fwimage::kFactoryImageId;
  revision = info.valid ? info.revision : factoryRevision;
  awayLeft_ = awayOpens;
}

}  // namespace upv::test
