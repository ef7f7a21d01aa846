// SPDX-License-Identifier: LGPL-2.1-or-later
// CardBus driver: requests, the claim and the slot texts.
#include "pellix_board.h"

#include <cstring>

#include "safe_copy.h"
#include "sim/pellix_regs.h"

namespace sim {

using namespace pellix;
using plat::IoResult;

namespace {

// Output words of a request: success, or a driver failure carrying its return code.
template <class Out>
IoResult answer(plat::IoRequest& r, uint32_t rc, const Out& out) {
  // Out must begin with its 32-bit return code: rc overwrites the first four bytes of the copy,
  // whatever the caller put there. Callers check the output size first, as nothing is checked
  // here.
  Out copy = out;
  std::memcpy(&copy, &rc, sizeof rc);
  std::memcpy(r.output, &copy, sizeof copy);
  return IoResult::done(rc == kRcOk ? 0 : kWin32DriverFailure, sizeof copy);
}

template <class In>
bool readInput(const plat::IoRequest& r, In& in) {
  if (r.input == nullptr || r.inputSize < sizeof(In)) return false;
  std::memcpy(&in, r.input, sizeof in);
  return true;
}

bool outputFits(const plat::IoRequest& r, size_t size) {
  return r.output != nullptr && r.outputSize >= size;
}

// Converts UTF-16 to UTF-8, so one unit can grow to three bytes: 0x20AC becomes E2 82 AC.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate takes the next unit with it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18), out += char(0x80 | ((c >> 12) & 0x3F)),
          out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

PellixBoard::PellixBoard(BoardConfig config, std::u16string path, std::string id)
    : BoardModel(std::move(config), std::move(path), std::move(id)) {}

PellixBoard::~PellixBoard() {
  stopThreads();
}

void PellixBoard::stopThreads() {
  Completions done;
  {
    // Completions are collected under the mutex but run after it is released, so completion code
    // can take it.
    std::lock_guard lock(mutex_);
    stopGrabLocked(done);
  }
  done.run();
  // Stopped with the mutex free, because a completeSnap under way needs it to finish.
  timer_.stop();
}

// Leads to methods named Locked, so mutex_ must be held. done receives other requests that this
// one ends, while r's own result is returned.
IoResult PellixBoard::dispatch(plat::IoRequest& r, FileState& f, Completions& done) {
  switch (r.ioControlCode) {
    case KORDAL_SNAP_FRAME:
      return snapFrame(r);
    case KORDAL_START_GRABBING:
      return startGrabbing(r, f);
    case KORDAL_PREPARE_GRABBING:
      return prepareGrabbing(r, done);
    case KORDAL_GET_SLOT_DESCRIPTION:
      return slotDescription(r);
    default:
      return controlRequest(r, f, done);
  }
}

// Requests whose input and output are a few words.
IoResult PellixBoard::controlRequest(plat::IoRequest& r, FileState& f, Completions& done) {
  const uint32_t code = r.ioControlCode;
  // Every answer below carries at least the return code.
  auto needs = [&](size_t out) { return outputFits(r, out); };
  // A case with input reads it first, then checks the output room, then the values; state changes
  // only after that, so a refused request alters nothing.
  switch (code) {
    case KORDAL_READ_I2C: {
      ReadI2cIn in;
      if (!readInput(r, in)) return IoResult::fail(ERROR_INVALID_PARAMETER);
      if (!needs(sizeof(RcValue))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      // Refused rather than narrowed: 0x100 would otherwise wrap to register 0.
      if (in.subAddress > 0xFF) return answer(r, kRcBadParameter, RcValue{});
      return answer(r, kRcOk, RcValue{0, decoder_.read(uint8_t(in.subAddress))});
    }
    case KORDAL_WRITE_I2C: {
      WriteI2cIn in;
      if (!readInput(r, in)) return IoResult::fail(ERROR_INVALID_PARAMETER);
      if (!needs(sizeof(Rc))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      if (in.subAddress > 0xFF || in.data > 0xFF) return answer(r, kRcBadParameter, Rc{});
      decoder_.write(uint8_t(in.subAddress), uint8_t(in.data));
      return answer(r, kRcOk, Rc{});
    }
    case KORDAL_PREPARE_SNAP: {
      PrepareSnapIn in;
      if (!readInput(r, in)) return IoResult::fail(ERROR_INVALID_PARAMETER);
      if (!needs(sizeof(RcValue))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      if (in.pixelsPerLine == 0 || in.pixelsPerLine > kMaxPixelsPerLine || in.lineCount == 0 ||
          in.lineCount > kMaxLinesPerField)
        return answer(r, kRcBadParameter, RcValue{});
      // Grab and snap share ppl_ and lines_, so a running grab must end before they change.
      stopGrabLocked(done);
      ppl_ = in.pixelsPerLine, lines_ = in.lineCount;
      preparedSnap_ = true;
      // lineCount is per field: two fields at two bytes per pixel, so 640 pixels and 240 lines
      // need 4 * 640 * 240 = 614400 bytes.
      return answer(r, kRcOk, RcValue{0, 4 * ppl_ * lines_});
    }
    case KORDAL_RESET_CAPTURE:
      if (!needs(sizeof(Rc))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      stopGrabLocked(done);
      lastError_ = 0;
      return answer(r, kRcOk, Rc{});
    case KORDAL_SET_DMA_TIMEOUT: {
      Rc in;
      if (!readInput(r, in)) return IoResult::fail(ERROR_INVALID_PARAMETER);
      if (!needs(sizeof(Rc))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      // Rc serves here as a plain one-word input; its rc field holds the timeout.
      dmaTimeout_ = in.rc;
      return answer(r, kRcOk, Rc{});
    }
    case KORDAL_GET_DMA_TIMEOUT:
      if (!needs(sizeof(RcValue))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      return answer(r, kRcOk, RcValue{0, dmaTimeout_});
    case KORDAL_STOP_GRABBING:
      if (!needs(sizeof(Rc))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      stopGrabLocked(done);
      return answer(r, kRcOk, Rc{});
    case KORDAL_GET_LAST_ERROR: {
      // Read and cleared: each error is reported once.
      if (!needs(sizeof(Rc))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      // Not sent through answer, which would turn a stored error into a failure of this request.
      Rc out{lastError_};
      lastError_ = 0;
      std::memcpy(r.output, &out, sizeof out);
      return IoResult::ok(sizeof out);
    }
    case KORDAL_SET_TRIGGER_STATE: {
      TriggerStateIn in;
      if (!readInput(r, in)) return IoResult::fail(ERROR_INVALID_PARAMETER);
      if (!needs(sizeof(Rc))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      triggerFirst_ = in.first, triggerSecond_ = in.second;
      return answer(r, kRcOk, Rc{});
    }
    case KORDAL_GET_TRIGGER_STATUS: {
      if (!needs(sizeof(TriggerStatusOut))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      TriggerStatusOut out{0, trigger_ ? 1u : 0u, wasRising_ ? 1u : 0u, wasFalling_ ? 1u : 0u};
      // Reading clears the edge flags but not the level: an edge reported now reads as 0 in the
      // next poll unless a new one came.
      wasRising_ = wasFalling_ = false;
      return answer(r, kRcOk, out);
    }
    case KORDAL_INIT_CARD:
      if (!needs(sizeof(Rc))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      // The same handle may claim again and succeeds; another handle, or a claim held elsewhere,
      // gets kRcCardInUse.
      if (claimedElsewhere_ || (claimedBy_ != nullptr && claimedBy_ != &f))
        return answer(r, kRcCardInUse, Rc{});
      claimedBy_ = &f;
      f.claimed = true;
      return answer(r, kRcOk, Rc{});
    case KORDAL_GET_SLOT_NUMBER:
      if (!needs(sizeof(RcValue))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      return answer(r, kRcOk, RcValue{0, config_.slot});
    case KORDAL_GET_DRIVER_VERSION:
      if (!needs(sizeof(DriverVersionOut))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      return answer(r, kRcOk, DriverVersionOut{0, kDriverVersionWord1, kDriverVersionWord2});
    case KORDAL_GET_CARD_VERSION:
      if (!needs(sizeof(CardVersionOut))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      return answer(r, kRcOk, CardVersionOut{0, 0, kCardVersionByte});
    case KORDAL_SET_TIMESTAMP_ARRAY: {
      TimestampArrayIn in;
      if (!readInput(r, in)) return IoResult::fail(ERROR_INVALID_PARAMETER);
      if (!needs(sizeof(Rc))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
      timestamp1_ = in.word1, timestamp2_ = in.word2;
      return answer(r, kRcOk, Rc{});
    }
    default:
      return IoResult::fail(ERROR_INVALID_FUNCTION);  // buffers untouched
  }
}

// The text goes to the caller's buffer named in the input; too small a buffer is answered
// with error 87, return code 28 and the length needed. An empty text needs no buffer.
IoResult PellixBoard::slotDescription(plat::IoRequest& r) {
  SlotDescriptionIn in;
  if (!readInput(r, in)) return IoResult::fail(ERROR_INVALID_PARAMETER);
  if (!outputFits(r, sizeof(RcValue))) return IoResult::fail(ERROR_INSUFFICIENT_BUFFER);
  std::string text = narrow(slotDescription_);
  // Counted in UTF-8 bytes with the terminator: a five-letter ASCII text needs 6, and length = 5
  // is refused.
  uint32_t needed = text.empty() ? 0 : uint32_t(text.size() + 1);
  // Built by hand, since answer would report kWin32DriverFailure instead of error 87.
  RcValue out{kRcBufferTooSmall, needed};
  if (in.length < needed) {
    std::memcpy(r.output, &out, sizeof out);
    return IoResult::done(ERROR_INVALID_PARAMETER, sizeof out);
  }
  // in.buffer is a raw pointer from the input, so a failed write is answered as kRcBadParameter
  // with the length.
  if (needed > 0 && !safeWrite(in.buffer, text.c_str(), needed))
    return answer(r, kRcBadParameter, RcValue{0, needed});
  return answer(r, kRcOk, RcValue{0, needed});
}

FrameGeometry PellixBoard::geometryLocked() const {
  FrameGeometry g;
  g.format = RawFormat::YCrCb422;
  // Read from the decoder each time, so an I2C write can change the layout after the capture was
  // prepared.
  g.monochrome = decoder_.monochrome();
  g.pixelsPerLine = ppl_;
  // lines_ is per field. With 240 lines a colour frame has 480 rows and a monochrome one 960, at
  // one byte per pixel instead of two, so both fill 4 * ppl_ * lines_ bytes.
  g.rows = (g.monochrome ? 4 : 2) * lines_;
  return g;
}

// Image data carries no return code: failures set the last error for KORDAL_GET_LAST_ERROR.
IoResult PellixBoard::snapFrame(plat::IoRequest& r) {
  uint32_t size = 4 * ppl_ * lines_;
  // Needed besides the size check: after a driver reset ppl_ and lines_ are 0, so size is 0 and
  // any non-null buffer would pass.
  if (!preparedSnap_ && !preparedGrab_) {
    lastError_ = kRcNotPrepared;
    return IoResult::fail(kWin32DriverFailure);
  }
  if (r.output == nullptr || r.outputSize < size) {
    lastError_ = kRcBufferTooSmall;
    return IoResult::fail(kWin32DriverFailure);
  }
  if (frameIntervalUsLocked() == 0) {
    renderLocked(static_cast<uint8_t*>(r.output), geometryLocked());
    return IoResult::ok(size);
  }
  auto io = r.pend();
  // snaps_ decides who may complete the request: completeSnap finishes it only if it is still
  // listed, so a cancelled or aborted one just has to be removed.
  snaps_.push_back(io);
  // A weak pointer keeps a scheduled snap from prolonging the board's life.
  auto self = std::weak_ptr<BoardModel>(shared_from_this());
  timer_.schedule(std::chrono::microseconds(frameIntervalUsLocked()), [self, io] {
    if (auto b = self.lock()) static_cast<PellixBoard*>(b.get())->completeSnap(io);
  });
  return IoResult::pending();
}

void PellixBoard::completeSnap(std::shared_ptr<plat::PendingIo> io) {
  // Declared before the lock, so it is destroyed after the mutex is released.
  Completions done;
  std::lock_guard lock(mutex_);
  auto it = std::find(snaps_.begin(), snaps_.end(), io);
  if (it == snaps_.end()) return;  // cancelled or aborted meanwhile
  snaps_.erase(it);
  FrameGeometry g = geometryLocked();
  // Checked again because another prepare may have enlarged the frame while the snap waited.
  if (io->outputSize() < frameBytes(g)) {
    lastError_ = kRcBufferTooSmall;
    done.add(std::move(io), kWin32DriverFailure, 0);
    return;
  }
  renderLocked(static_cast<uint8_t*>(io->output()), g);
  done.add(std::move(io), 0, DWORD(frameBytes(g)));
}

// The request is dropped without being completed here; if its timer still fires, completeSnap
// finds nothing.
void PellixBoard::forgetLocked(plat::PendingIo& request) {
  auto it = std::find_if(snaps_.begin(), snaps_.end(), [&](auto& p) { return p.get() == &request; });
  if (it != snaps_.end()) snaps_.erase(it);
}

void PellixBoard::abortAllLocked(Completions& done) {
  for (auto& s : snaps_) done.add(std::move(s), ERROR_DEVICE_NOT_CONNECTED, 0);
  snaps_.clear();
  loseGrabLocked();
}

void PellixBoard::resetDriverStateLocked() {
  claimedBy_ = nullptr;
  for (FileState* f : files_) f->claimed = false;
  lastError_ = 0;
  dmaTimeout_ = 1000;
  // Both flags go with the geometry, so the next snap fails with kRcNotPrepared until a new
  // prepare.
  preparedSnap_ = preparedGrab_ = false;
  ppl_ = lines_ = 0;
  closeHandlesLocked();
}

// Closing the handle that holds the card ends its grab and frees the card. A grab the card's
// removal cut short ends with the handle that started it.
void PellixBoard::onFileClosedLocked(FileState& file, Completions& done) {
  if (grabOwner_ == &file) stopGrabLocked(done);
  if (claimedBy_ != &file) return;
  claimedBy_ = nullptr;
  // Also ends a grab that another handle started while this one held the card.
  stopGrabLocked(done);
}

}  // namespace sim
