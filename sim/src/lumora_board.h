// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated PCI-Express board and its driver: request header, register window with the
// flash controller, decoder over I2C, image-processing settings and the capture engine.
#pragma once

#include <cstdint>

#include "board_model.h"
#include "lumora_dma.h"

namespace sim {

class LumoraBoard : public BoardModel {
 public:
  LumoraBoard(BoardConfig config, std::u16string path, std::string id);
  ~LumoraBoard() override;

 protected:
  plat::IoResult dispatch(plat::IoRequest& r, FileState& file, Completions& done) override;
  void forgetLocked(plat::PendingIo& request) override;
  void abortAllLocked(Completions& done) override;
  void resetDriverStateLocked() override;
  void setDmaStatusFaultLocked(uint32_t dmaStatus, uint32_t frames) override;
  void onFileClosedLocked(FileState& file, Completions& done) override;
  void stopThreads() override;

 private:
  plat::IoResult headerRequest(plat::IoRequest& r, FileState& file, Completions& done);
  plat::IoResult rawRequest(plat::IoRequest& r, Completions& done);
  plat::IoResult readMemory(plat::IoRequest& r);
  plat::IoResult writeMemory(plat::IoRequest& r);
  // Inlined into the two register requests, the bulk of an upgrade's requests.
  [[gnu::always_inline]] inline uint32_t registerRead(uint64_t address, uint64_t& value);
  [[gnu::always_inline]] inline uint32_t registerWrite(uint64_t address, uint64_t value);
  plat::IoResult openCard(plat::IoRequest& r, FileState& file);
  plat::IoResult dmaRequest(plat::IoRequest& r, Completions& done);
  void armTickLocked();
  void tick();
  bool onDemandLocked() const { return frameIntervalUsLocked() == 0; }

  uint32_t accessMask_ = 0;
  uint8_t csc_[53] = {};
  uint8_t lut_[1024] = {};
  uint8_t lutEnabled_ = 0;
  uint8_t triggerFlag1_ = 0, triggerFlag2_ = 0;
  uint64_t scratch_ = 0;
  LumoraDma dma_;
  bool tickArmed_ = false;
};

}  // namespace sim
