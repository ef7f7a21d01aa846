// SPDX-License-Identifier: LGPL-2.1-or-later
// sim::Board: the control interface forwarded to the board model.
#include "board_model.h"

namespace sim {

Family Board::family() const {
  return model_->family();
}
std::u16string Board::devicePath() const {
  return model_->path();
}
std::string Board::id() const {
  return model_->id();
}
uint32_t Board::slot() const {
  return model_->config().slot;
}
Edition Board::edition() const {
  return model_->config().edition;
}

std::vector<uint8_t> Board::readFlash(uint32_t offset, uint32_t size) const {
  return model_->readFlash(offset, size);
}
// Writes straight into the flash contents, with no erase needed first. The running firmware stays
// as it was until resetCard() chooses again from the flash.
void Board::writeFlash(uint32_t offset, const void* data, size_t size) {
  model_->writeFlash(offset, data, size);
}
void Board::fillFlash(uint32_t offset, uint32_t size, uint8_t value) {
  model_->fillFlash(offset, size, value);
}
FirmwareInfo Board::firmware() const {
  return model_->firmware();
}
// Returns while the card is still off the bus. A timer brings it back after the configured reset
// time, so a caller that needs the card has to wait for present().
void Board::resetCard() {
  model_->resetCard();
}
// Unlike resetCard(), this does not take the card off the bus.
void Board::restoreInitialFirmware() {
  model_->restoreInitialFirmware();
}
// True when the board keeps no state file; otherwise false means that the state was not made
// durable.
bool Board::saveState() {
  return model_->save();
}

void Board::setRegisterObserver(RegisterObserver observer) {
  model_->setRegisterObserver(std::move(observer));
}
// The braces fill FlashTiming by position, so the argument order has to follow its members.
void Board::setFlashTiming(uint32_t busyPolls, uint32_t eraseUs, uint32_t programUs, uint32_t otherUs) {
  model_->setFlashTiming({busyPolls, eraseUs, programUs, otherUs});
}

void Board::setStatusStuckBusy(bool stuck) {
  model_->setStatusStuckBusy(stuck);
}
void Board::injectStatusAtCommand(uint32_t k, uint8_t status) {
  model_->injectStatusAtCommand(k, status);
}
void Board::flipReadBit(uint32_t flashAddress, unsigned bit) {
  model_->flipReadBit(flashAddress, bit);
}
// A count of 0 makes the fault last until it is cleared or replaced.
void Board::failRegisterRequest(uint32_t n, uint32_t win32Error, uint32_t resultCode, uint32_t count) {
  model_->failRegisterRequest(n, win32Error, resultCode, count);
}
// With n = 0 the card goes at once; UINT32_MAX as reinsertMs leaves it out until insert().
void Board::removeAfterRequests(uint32_t n, uint32_t reinsertMs) {
  model_->removeAfterRequests(n, reinsertMs);
}
void Board::remove() {
  model_->remove();
}
void Board::insert() {
  model_->insert();
}
bool Board::present() const {
  return model_->present();
}
void Board::setOpenError(uint32_t win32Error) {
  model_->setOpenError(win32Error);
}
void Board::setActive(bool active) {
  model_->setActive(active);
}
void Board::setRejectDevintGuid(bool reject) {
  model_->setRejectDevintGuid(reject);
}
void Board::setSlotDescription(const std::u16string& text) {
  model_->setSlotDescription(text);
}
void Board::setClaimedElsewhere(bool claimed) {
  model_->setClaimedElsewhere(claimed);
}
void Board::injectGrabError(uint32_t code, uint32_t frames) {
  model_->injectGrabError(code, frames);
}
void Board::injectDmaStatus(uint32_t dmaStatus, uint32_t frames) {
  model_->injectDmaStatus(dmaStatus, frames);
}
void Board::setRandomFaults(uint64_t seed, uint32_t perMillion) {
  model_->setRandomFaults(seed, perMillion);
}
// Cancels faults still to come; it does not bring back a card that has already been removed.
void Board::clearFaults() {
  model_->clearFaults();
}

void Board::setVideoInput(VideoInput input) {
  model_->setVideoInput(input);
}
void Board::setNoSignalInputs(uint16_t mask) {
  model_->setNoSignalInputs(mask);
}
void Board::setBorders(const Borders& borders) {
  model_->setBorders(borders);
}
void Board::setFrameIntervalUs(uint32_t us) {
  model_->setFrameIntervalUs(us);
}
uint64_t Board::frameCounter() const {
  return model_->frameCounter();
}
void Board::setTriggerInput(bool level) {
  model_->setTriggerInput(level);
}
uint8_t Board::decoderRegister(uint8_t reg) const {
  return model_->decoderRegister(reg);
}
uint64_t Board::requestCount() const {
  return model_->requestCount();
}
uint32_t Board::openHandles() const {
  return model_->openHandles();
}

}  // namespace sim
