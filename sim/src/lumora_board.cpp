// SPDX-License-Identifier: LGPL-2.1-or-later
// PCI-Express driver: request checking and the non-DMA requests.
#include "lumora_board.h"

#include <cstring>

#include "sim/lumora_regs.h"

namespace sim {

using namespace lumora;
using plat::IoResult;

namespace {

// Checks the common request header before any handler runs. The zero word is tested first, so a
// malformed header gives kResultBadHeader even when the handle is wrong too. anyHandle skips only
// the handle test, which is what lets a caller without a handle ask for one.
uint32_t headerResult(const void* input, const FileState& f, bool anyHandle) {
  RequestHeader h;
  std::memcpy(&h, input, sizeof h);
  if (h.zero != 0) return kResultBadHeader;
  if (anyHandle) return kResultOk;
  // handleIssued is tested as well as the value, so a file that has not fetched a handle is
  // refused even if its number happens to equal the field's initial one.
  return f.handleIssued && h.cardHandle == f.cardHandle ? kResultOk : kResultBadHandle;
}

// A request through the header: sizes first (a Win32 error, nothing touched), then the
// header, then the request's own answer. Out starts with the result word.
template <class In, class Out, class Fn>
IoResult reply(plat::IoRequest& r, const FileState& f, Fn fn, bool anyHandle = false) {
  // Both sizes are checked before the input is read, so fn can use every field of In and Out
  // without checks of its own. A larger buffer is accepted and its tail ignored.
  if (r.input == nullptr || r.inputSize < sizeof(In)) return IoResult::fail(ERROR_INVALID_PARAMETER);
  if (r.output == nullptr || r.outputSize < sizeof(Out)) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
  In in;
  // The input is copied out before anything is written to r.output, so the answer stays right even
  // if both buffers are the same memory.
  std::memcpy(&in, r.input, sizeof in);
  Out out{};
  uint32_t result = headerResult(r.input, f, anyHandle);
  // fn runs only when the header passed. After a bad header the caller still gets a full-size Out,
  // zero except for the result word.
  if (result == kResultOk) result = fn(in, out);
  // The result goes in last, over the first four bytes, so whatever fn left there is replaced.
  // Every Out type used here must keep its result word first.
  std::memcpy(&out, &result, sizeof result);
  std::memcpy(r.output, &out, sizeof out);
  // A refusal by the card is still a completed request: the Win32 side reports success and the
  // caller has to look at the result word.
  return IoResult::ok(sizeof out);
}

// Builds the table that maps each level to itself, as 256 entries of four equal bytes. Entry 5
// fills bytes 20 to 23 with the value 5, and the last entry ends at byte 1023, so lut must hold
// 1024 bytes.
void identityLut(uint8_t* lut) {
  for (int i = 0; i < 256; ++i) std::memset(lut + 4 * i, i, 4);
}

}  // namespace

// The engine's render callback captures this, so it must not outlive the board. It ends in
// renderLocked, so engine calls that can draw a frame need the board's mutex held.
LumoraBoard::LumoraBoard(BoardConfig config, std::u16string path, std::string id)
    : BoardModel(std::move(config), std::move(path), std::move(id)),
      dma_([this](uint8_t* out, const FrameGeometry& g) { renderLocked(out, g); }) {
  identityLut(lut_);
  // Faults from the configuration are armed here, so they hit the very first frames. A dmaStatus
  // of 0 arms nothing, whatever the frame count.
  dma_.injectStatus(config_.faults.dmaStatus, config_.faults.dmaStatusFrames);
}

// The timer has to stop while dma_ and the other members still exist, because a running tick uses
// them.
LumoraBoard::~LumoraBoard() {
  stopThreads();
}

void LumoraBoard::stopThreads() {
  timer_.stop();
}

// Sends each control code to one of three groups: register access, requests without a header, and
// the rest, which must begin with a RequestHeader. A code added to the header-less group needs a
// case both here and in rawRequest.
IoResult LumoraBoard::dispatch(plat::IoRequest& r, FileState& file, Completions& done) {
  switch (r.ioControlCode) {
    // The register requests return without arming the tick, since they don't touch the capture
    // engine and so can't create a need for one.
    case LUMORACTL_READ_MEMORY:
      return readMemory(r);
    case LUMORACTL_WRITE_MEMORY:
      return writeMemory(r);
    case LUMORACTL_GET_SLOT_INFO:
    case LUMORACTL_GET_DEVINT_GUID:
    case LUMORACTL_LOAD_LOG_OPTIONS:
    case LUMORACTL_FLUSH_LOG:
    case LUMORACTL_DMA_QUEUE_BUFFER:
    case LUMORACTL_DMA_SET_DESCRIPTORS:
    case BRIXCTL_DMA_SNAP_IMAGE: {
      IoResult res = rawRequest(r, done);
      // Armed after the request, because only then is it known whether a snap is now waiting for a
      // frame time.
      armTickLocked();
      return res;
    }
    default: {
      IoResult res = headerRequest(r, file, done);
      // This is where a successful start of grabbing gets its first tick. From then on each tick
      // arms the next one.
      armTickLocked();
      return res;
    }
  }
}

// --- register window ------------------------------------------------------------------------

IoResult LumoraBoard::readMemory(plat::IoRequest& r) {
  RegisterFault fault;
  uint64_t address = 0, value = 0;
  bool faulted = false;
  // The lambda can only return a card result, so a fault that must surface as a Win32 error is
  // carried out through fault and faulted and applied after reply returns.
  IoResult res =
      reply<ReadMemoryIn, ReadMemoryOut>(r, *static_cast<FileState*>(r.file->context),
                                         [&](const ReadMemoryIn& in, ReadMemoryOut& out) -> uint32_t {
                                           // The mask is 0 after construction and after a restart,
                                           // so register access is refused until
                                           // LUMORACTL_SET_ACCESS_MASK sets this bit. A refusal
                                           // here does not consult the fault hook.
                                           if (!(accessMask_ & kAccessMaskRegisters))
                                             return kResultAccessDenied;
                                           if (registerFaultLocked(fault)) {
                                             faulted = true;
                                             return fault.result;
                                           }
                                           // Joins the two 32-bit halves. High 1 and low 0x10 give
                                           // 0x100000010; the cast must come before the shift, or
                                           // the high half would be lost.
                                           address = uint64_t(in.addressHigh) << 32 | in.addressLow;
                                           uint32_t result = registerRead(address, value);
                                           if (result != kResultOk) return result;
                                           out.valueLow = uint32_t(value);
                                           out.valueHigh = uint32_t(value >> 32);
                                           // Only reads that succeeded are observed, with the
                                           // value the caller is about to receive.
                                           observeLocked(false, address, value);
                                           return kResultOk;
                                         });
  // A Win32 fault leaves the caller's buffer untouched: the request never reached the card.
  if (faulted && fault.win32 != 0) return IoResult::fail(fault.win32);
  return res;
}

// Mirrors readMemory: access mask, then injected fault, then the register itself. A faulted write
// leaves before registerWrite, so neither the scratch register nor the flash controller sees it.
IoResult LumoraBoard::writeMemory(plat::IoRequest& r) {
  RegisterFault fault;
  bool faulted = false;
  IoResult res = reply<WriteMemoryIn, ResultOut>(
      r, *static_cast<FileState*>(r.file->context), [&](const WriteMemoryIn& in, ResultOut&) -> uint32_t {
        if (!(accessMask_ & kAccessMaskRegisters)) return kResultAccessDenied;
        if (registerFaultLocked(fault)) {
          faulted = true;
          return fault.result;
        }
        uint64_t address = uint64_t(in.addressHigh) << 32 | in.addressLow;
        uint64_t value = uint64_t(in.valueHigh) << 32 | in.valueLow;
        uint32_t result = registerWrite(address, value);
        if (result == kResultOk) observeLocked(true, address, value);
        return result;
      });
  // A fault with win32 equal to 0 falls through, and the caller finds fault.result in the result
  // word instead.
  if (faulted && fault.win32 != 0) return IoResult::fail(fault.win32);
  return res;
}

// Registers are 64 bits wide and must be addressed on 8-byte boundaries: offset 12 gives
// kResultBadAddress, while an aligned but unused offset succeeds and reads 0. On a bad address
// value is left as it was.
inline uint32_t LumoraBoard::registerRead(uint64_t address, uint64_t& value) {
  if (address >= kWindowSize || address % 8 != 0) return kResultBadAddress;
  switch (address) {
    case CARD_ID_REG:
      value = kCardId;
      break;
    case CARD_VERSION_REG:
      value = kCardVersionLow | (config_.edition == Edition::Flat ? kCardVersionFlatBit : 0);
      break;
    case SCRATCH_REG:
      value = scratch_;
      break;
    case FLASH_CMD_REG:
      // This read has an effect: while the controller is busy, the status call goes through its
      // busy path, so polling can be what moves a command towards completion.
      value = flash_.readStatus();
      break;
    case FLASH_DATA_REG:
      value = flash_.readData();
      break;
    default:
      value = 0;
      break;  // unused registers read as 0
  }
  return kResultOk;
}

// Accepts the same addresses as registerRead, so a write to a read-only register such as
// CARD_ID_REG reports success and changes nothing.
inline uint32_t LumoraBoard::registerWrite(uint64_t address, uint64_t value) {
  if (address >= kWindowSize || address % 8 != 0) return kResultBadAddress;
  switch (address) {
    case SCRATCH_REG:
      scratch_ = value;
      break;
    case FLASH_CMD_REG:
      // writeCommand returns true only for the reset command. The restart is just requested here,
      // so this write still completes normally.
      if (flash_.writeCommand(value)) restartRequested_ = true;
      break;
    case FLASH_DATA_REG:
      flash_.writeData(value);
      break;
    default:
      break;  // read-only and unused registers ignore writes
  }
  return kResultOk;
}

// --- requests without the header ------------------------------------------------------------

IoResult LumoraBoard::rawRequest(plat::IoRequest& r, Completions& done) {
  // These requests carry no header, so no handle is checked and failures show as Win32 errors
  // instead of a result word.
  switch (r.ioControlCode) {
    case LUMORACTL_GET_SLOT_INFO: {
      if (r.output == nullptr || r.outputSize < sizeof(SlotInfoOut))
        return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      SlotInfoOut out{};
      out.slotNumber = config_.slot;
      // At most 255 two-byte units, 510 bytes, are copied. The structure starts zeroed, so a
      // shorter description is followed by zeros.
      std::memcpy(out.description, slotDescription_.data(),
                  std::min<size_t>(slotDescription_.size(), 255) * 2);
      std::memcpy(r.output, &out, sizeof out);
      return IoResult::ok(sizeof out);
    }
    case LUMORACTL_GET_DEVINT_GUID: {
      // Tested before the output size, so a board set to reject this request gives the same error
      // for any buffer.
      if (rejectGuid_) return IoResult::fail(ERROR_INVALID_FUNCTION);
      if (r.output == nullptr || r.outputSize < sizeof(DevintGuidOut))
        return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      DevintGuidOut out{};
      std::memcpy(out.guid, kInterfaceGuidBytes, sizeof out.guid);
      std::memcpy(r.output, &out, sizeof out);
      return IoResult::ok(sizeof out);
    }
    case LUMORACTL_LOAD_LOG_OPTIONS:
    case LUMORACTL_FLUSH_LOG:
      return IoResult::ok(0);  // the driver's own log is not simulated
    case LUMORACTL_DMA_QUEUE_BUFFER:
      return dma_.queueBuffer(r);
    case LUMORACTL_DMA_SET_DESCRIPTORS:
      return dma_.setDescriptors(r, done);
    default:
      // dispatch passes on seven codes and six have a case above, so this default is the snap
      // request. It completes at once on an unpaced board and otherwise waits for a tick.
      return dma_.snap(r, onDemandLocked());
  }
}

// --- requests with the header ---------------------------------------------------------------

IoResult LumoraBoard::openCard(plat::IoRequest& r, FileState& f) {
  if (r.input == nullptr || r.inputSize < sizeof(RequestHeader))
    return IoResult::fail(ERROR_INVALID_PARAMETER);
  if (r.output == nullptr || r.outputSize < sizeof(ResultOut))
    return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
  uint32_t result = headerResult(r.input, f, false);
  // The pending request itself marks the card as open. It is kept per file, so a second open on
  // the same file is busy while another file can still open.
  if (result == kResultOk && f.openCard) result = kResultBusy;
  if (result != kResultOk) {
    // Only the result word is written, and the size returned says so.
    std::memcpy(r.output, &result, sizeof result);
    return IoResult::ok(sizeof result);
  }
  // Stays pending while the card is open; CancelIo or close ends it.
  f.openCard = r.pend();
  return IoResult::pending();
}

IoResult LumoraBoard::headerRequest(plat::IoRequest& r, FileState& f, Completions& done) {
  switch (r.ioControlCode) {
    case LUMORACTL_GET_HANDLE:
      return reply<RequestHeader, HandleOut>(
          r, f,
          [&](const RequestHeader&, HandleOut& out) {
            // The handle is allocated once per file; asking again returns the same one, so handles
            // already handed out stay valid.
            if (!f.handleIssued) f.cardHandle = allocateCardHandleLocked(), f.handleIssued = true;
            out.cardHandle = f.cardHandle;
            return kResultOk;
          },
          true);
    case LUMORACTL_OPEN_CARD:
      return openCard(r, f);
    case LUMORACTL_GET_VERSIONS:
      return reply<RequestHeader, VersionsOut>(r, f, [&](const RequestHeader&, VersionsOut& out) {
        out.imageId = runningImageIdLocked();
        out.revision = runningRevisionLocked();
        // Each version word is split into 16-bit halves: 0x00050002 would give Lo 2 and Hi 5.
        out.driverWord1Lo = kDriverVersionWord1 & 0xFFFF;
        out.driverWord1Hi = kDriverVersionWord1 >> 16;
        out.driverWord2Lo = kDriverVersionWord2 & 0xFFFF;
        out.driverWord2Hi = kDriverVersionWord2 >> 16;
        return kResultOk;
      });
    case LUMORACTL_GET_ACCESS_MASK:
      return reply<RequestHeader, MaskOut>(r, f, [&](const RequestHeader&, MaskOut& out) {
        out.mask = accessMask_;
        return kResultOk;
      });
    case LUMORACTL_SET_ACCESS_MASK:
      return reply<SetMaskIn, ResultOut>(r, f, [&](const SetMaskIn& in, ResultOut&) {
        accessMask_ = in.mask;
        return kResultOk;
      });
    case LUMORACTL_GET_STATISTICS:
      return reply<RequestHeader, StatisticsOut>(r, f, [&](const RequestHeader&, StatisticsOut& out) {
        dma_.fillStatistics(out);
        return kResultOk;
      });
    case LUMORACTL_READ_I2C:
      return reply<ReadI2cIn, ReadI2cOut>(r, f, [&](const ReadI2cIn& in, ReadI2cOut& out) {
        out.value = decoder_.read(in.reg);
        return kResultOk;
      });
    case LUMORACTL_WRITE_I2C:
      return reply<WriteI2cIn, ResultOut>(r, f, [&](const WriteI2cIn& in, ResultOut&) {
        // Decoder values are one byte wide. Without this test 0x100 would be cut down to 0 and
        // written as if it were valid.
        if (in.value > 0xFF) return kResultBadParameter;
        decoder_.write(in.reg, uint8_t(in.value));
        return kResultOk;
      });
    case LUMORACTL_COLOR_CONV_SET:
      return reply<ColorConvSetIn, ResultOut>(r, f, [&](const ColorConvSetIn& in, ResultOut&) {
        std::memcpy(csc_, in.csc, sizeof csc_);
        return kResultOk;
      });
    case LUMORACTL_COLOR_CONV_GET:
      return reply<RequestHeader, ColorConvGetOut>(r, f, [&](const RequestHeader&, ColorConvGetOut& out) {
        std::memcpy(out.csc, csc_, sizeof csc_);
        return kResultOk;
      });
    case LUMORACTL_SET_RGB_LUT:
      return reply<SetLutIn, ResultOut>(r, f, [&](const SetLutIn& in, ResultOut&) {
        std::memcpy(lut_, in.lut, sizeof lut_);
        return kResultOk;
      });
    case LUMORACTL_GET_RGB_LUT:
      return reply<RequestHeader, GetLutOut>(r, f, [&](const RequestHeader&, GetLutOut& out) {
        std::memcpy(out.lut, lut_, sizeof lut_);
        return kResultOk;
      });
    case LUMORACTL_SET_ENABLE_LUT:
      return reply<FlagIn, ResultOut>(r, f, [&](const FlagIn& in, ResultOut&) {
        // Stored as given and returned unchanged by the matching get, unlike the trigger flags
        // below, which are reduced to 0 or 1.
        lutEnabled_ = in.flag;
        return kResultOk;
      });
    case LUMORACTL_GET_ENABLE_LUT:
      return reply<RequestHeader, FlagOut>(r, f, [&](const RequestHeader&, FlagOut& out) {
        out.flag = lutEnabled_;
        return kResultOk;
      });
    case LUMORACTL_SET_TRIGGER_STATE:
      return reply<TriggerStateIn, ResultOut>(r, f, [&](const TriggerStateIn& in, ResultOut&) {
        // Reduced to 0 or 1 because the status request shifts these flags into single bits; a raw
        // 2 would spill into the neighbouring one.
        triggerFlag1_ = in.flag1 ? 1 : 0;
        triggerFlag2_ = in.flag2 ? 1 : 0;
        return kResultOk;
      });
    case LUMORACTL_GET_TRIGGER_STATUS:
      return reply<RequestHeader, TriggerStatusOut>(r, f, [&](const RequestHeader&, TriggerStatusOut& out) {
        // Bit 0 is the input level, bit 1 flag1 and bit 2 flag2. A high input with only flag2 set
        // gives 1 | 4 = 5.
        out.currentStatus =
            (trigger_ ? 1u : 0u) | uint32_t(triggerFlag1_) << 1 | uint32_t(triggerFlag2_) << 2;
        out.wasRising = wasRising_;
        out.wasFalling = wasFalling_;
        // Reading clears both edge marks, so each edge is reported once, to whichever caller asks
        // first.
        wasRising_ = wasFalling_ = false;
        return kResultOk;
      });
    default:
      return dmaRequest(r, done);
  }
}

IoResult LumoraBoard::dmaRequest(plat::IoRequest& r, Completions& done) {
  FileState& f = *static_cast<FileState*>(r.file->context);
  switch (r.ioControlCode) {
    case LUMORACTL_DMA_PREPARE_GRABBING:
      return reply<PrepareGrabbingIn, FrameSizeOut>(
          r, f, [&](const PrepareGrabbingIn& in, FrameSizeOut& out) {
            // Colour or monochrome is taken from the decoder at this moment; a later decoder
            // change does not alter the prepared geometry. done collects the requests that the
            // previous geometry still held.
            return dma_.prepare(in.pixelFormat, in.formatOption, in.pixelsPerLine, in.lineCount,
                                decoder_.monochrome(), done, out.frameSize);
          });
    case LUMORACTL_DMA_START_GRABBING:
      return reply<WordIn, ResultOut>(r, f,
                                      [&](const WordIn& in, ResultOut&) { return dma_.start(in.value); });
    case LUMORACTL_DMA_STOP_GRABBING:
      return reply<RequestHeader, ResultOut>(r, f, [&](const RequestHeader&, ResultOut&) {
        dma_.stop(done);
        return kResultOk;
      });
    case LUMORACTL_DMA_RESET_CAPTURE:
      return reply<RequestHeader, ResultOut>(r, f, [&](const RequestHeader&, ResultOut&) {
        dma_.reset(done);
        return kResultOk;
      });
    case LUMORACTL_DMA_GET_SNAP_TIMEOUT:
      // One code serves both directions, told apart by the input size: room for a WordIn sets the
      // timeout, a bare header reads it.
      if (r.inputSize >= sizeof(WordIn))
        return reply<WordIn, ResultOut>(r, f, [&](const WordIn& in, ResultOut&) {
          dma_.snapTimeout = in.value;
          return kResultOk;
        });
      return reply<RequestHeader, WordOut>(r, f, [&](const RequestHeader&, WordOut& out) {
        out.value = dma_.snapTimeout;
        return kResultOk;
      });
    case LUMORACTL_DMA_LOCK_BUFFER: {
      // Checked by hand because a lock may stay pending, which reply cannot express. The output
      // size check also covers later answers: the engine writes a whole LockBufferOut into this
      // buffer without checking again.
      if (r.input == nullptr || r.inputSize < sizeof(RequestHeader))
        return IoResult::fail(ERROR_INVALID_PARAMETER);
      if (r.output == nullptr || r.outputSize < sizeof(LockBufferOut))
        return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      uint32_t result = headerResult(r.input, f, false);
      if (result != kResultOk) {
        LockBufferOut out{};
        out.result = result;
        std::memcpy(r.output, &out, sizeof out);
        return IoResult::ok(sizeof out);
      }
      return dma_.lock(r, onDemandLocked());
    }
    case LUMORACTL_DMA_FREE_BUFFER:
      return reply<WordIn, ResultOut>(
          r, f, [&](const WordIn& in, ResultOut&) { return dma_.free(in.value, onDemandLocked(), done); });
    default:
      return IoResult::fail(ERROR_INVALID_FUNCTION);  // buffers untouched
  }
}

// --- pacing ---------------------------------------------------------------------------------

void LumoraBoard::armTickLocked() {
  uint32_t us = frameIntervalUsLocked();
  if (tickArmed_ || us == 0 || !dma_.wantsTicks()) return;
  tickArmed_ = true;
  // A weak reference, so a scheduled tick doesn't keep a removed board alive; if the board is gone
  // the callback does nothing.
  auto self = std::weak_ptr<BoardModel>(shared_from_this());
  timer_.schedule(std::chrono::microseconds(us), [self] {
    if (auto b = self.lock()) static_cast<LumoraBoard*>(b.get())->tick();
  });
}

void LumoraBoard::tick() {
  // Declared before the lock, so it is destroyed only after the mutex has been released.
  Completions done;
  std::lock_guard lock(mutex_);
  // Cleared before the early return and before arming again. If it stayed set, armTickLocked would
  // refuse and pacing would end for good.
  tickArmed_ = false;
  if (!present()) return;
  dma_.tick(done);
  // Keeps the chain going only while the engine still wants ticks; once it is idle, a later
  // request restarts it through dispatch.
  armTickLocked();
}

// --- life cycle -----------------------------------------------------------------------------

void LumoraBoard::forgetLocked(plat::PendingIo& request) {
  dma_.forget(request);
}

void LumoraBoard::abortAllLocked(Completions& done) {
  dma_.abortAll(done);
}

// A card that restarts comes back with the driver's start values.
void LumoraBoard::resetDriverStateLocked() {
  // Register access is closed again, so a client must set the mask anew after a restart. Captures
  // in progress are not ended here; that is abortAllLocked's work.
  accessMask_ = 0;
  std::memset(csc_, 0, sizeof csc_);
  identityLut(lut_);
  lutEnabled_ = 0;
  triggerFlag1_ = triggerFlag2_ = 0;
  scratch_ = 0;
  dma_.snapTimeout = 1000;
}

void LumoraBoard::setDmaStatusFaultLocked(uint32_t dmaStatus, uint32_t frames) {
  dma_.injectStatus(dmaStatus, frames);
}

void LumoraBoard::onFileClosedLocked(FileState& file, Completions& done) {
  (void)file, (void)done;
}

}  // namespace sim
