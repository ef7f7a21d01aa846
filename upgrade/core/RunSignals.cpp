// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RunSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace upv::runsignals {

namespace {

// The state moves once: from Open to Ending (the program ends) or to Holding (a run is about
// to write the card), never both.
enum State : int { kOpen, kEnding, kHolding };
std::atomic<int> state{kOpen};
std::atomic<int> held{0};
std::atomic<int> endingSignal{0};
std::atomic<bool> installed{false};
int wakePipe[2] = {-1, -1};

constexpr int kTermination[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void wake() {
  if (wakePipe[1] >= 0) (void)!::write(wakePipe[1], "x", 1);
}

void notice() {
  static const char kWait[] = "\nOperation not complete, please wait..\n";
  (void)!::write(STDERR_FILENO, kWait, sizeof kWait - 1);
}

void onTermination(int signo) {
  int expected = kOpen;
  if (state.compare_exchange_strong(expected, kEnding)) {
    endingSignal.store(signo);
    wake();
    return;
  }
  if (state.load() != kHolding) return;  // already ending
  held.store(signo);
  notice();
  wake();
}

// Only installed while a run holds the signals: the stop would freeze a card mid-erase.
void onStop(int) {
  notice();
}

void setStopHandler(bool holding) {
  struct sigaction action {};
  action.sa_handler = holding ? onStop : SIG_DFL;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &action, nullptr);
}

}  // namespace

void install() {
  if (installed.exchange(true)) return;
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = onTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : kTermination) ::sigaction(signo, &action, nullptr);
}

bool ending() {
  return state.load() == kEnding;
}

[[noreturn]] void endBySignal() {
  int signo = endingSignal.load();
  ::signal(signo, SIG_DFL);
  ::raise(signo);
  ::_exit(128 + signo);
}

bool hold() {
  int expected = kOpen;
  bool holding = state.compare_exchange_strong(expected, kHolding) || expected == kHolding;
  if (holding && installed.load()) setStopHandler(true);
  return holding;
}

void runEnded() {
  if (installed.load() && state.load() == kHolding) setStopHandler(false);
}

int heldSignal() {
  return held.load();
}

int wakeFd() {
  return wakePipe[0];
}

void drainWake() {
  char buffer[64];
  while (wakePipe[0] >= 0 && ::read(wakePipe[0], buffer, sizeof buffer) > 0) {
  }
}

const char* name(int signo) {
  switch (signo) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGTSTP:
      return "SIGTSTP";
    default:
      return "";
  }
}

}  // namespace upv::runsignals
