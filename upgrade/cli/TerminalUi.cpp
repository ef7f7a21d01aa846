// SPDX-License-Identifier: LGPL-2.1-or-later
#include "TerminalUi.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "FlashRegisters.h"
#include "kordal/card_lock.h"
#include "platform/text.h"

namespace upv::cli {

namespace {

// The transcript's CR LF becomes LF; a lone CR is dropped.
// Line ends pass as LF; every other control character (a package's revision text may carry
// escape sequences) is shown escaped, so no text from outside steers the terminal.
std::string terminalText(std::u16string_view text) {
  std::string utf8 = plat::toUtf8(text);
  utf8.erase(std::remove(utf8.begin(), utf8.end(), '\r'), utf8.end());
  std::string out;
  size_t from = 0;
  for (size_t newline; (newline = utf8.find('\n', from)) != std::string::npos; from = newline + 1)
    out += kordal::client::escapeControls(std::string_view(utf8).substr(from, newline - from)) + "\n";
  return out + kordal::client::escapeControls(std::string_view(utf8).substr(from));
}

int terminalColumns(FILE* stream) {
  winsize size{};
  if (stream == nullptr || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace

TerminalUi::TerminalUi(FILE* out, FILE* err) : out_(out), err_(err), terminal_(out && isatty(fileno(out))) {}

// The terminal's width stands in for the text box's: the first line holds at most that many.
int TerminalUi::measureFirstLine(const std::u16string& text) {
  return std::min<int>(int(text.size()), terminal_ ? terminalColumns(out_) : 80);
}

void TerminalUi::showTranscript(const std::u16string& transcript, size_t changedFrom) {
  if (out_ == nullptr) return;
  clearBar();
  std::string added =
      terminalText(std::u16string_view(transcript).substr(std::min(changedFrom, transcript.size())));
  std::fputs(added.c_str(), out_);
  size_t newline = added.rfind('\n');
  lineTail_ = newline == std::string::npos ? lineTail_ + added : added.substr(newline + 1);
  std::fflush(out_);
}

void TerminalUi::setProgressRange(int low, int high) {
  low_ = low;
  high_ = std::max(high, low + 1);
}

void TerminalUi::setProgressPosition(int position) {
  position_ = std::clamp(position, low_, high_);
}

void TerminalUi::repaintProgress() {
  if (!shown_ || out_ == nullptr) return;
  if (!terminal_) return plainLine();
  // At most ten redraws a second, and always the last one of the stage.
  auto now = std::chrono::steady_clock::now();
  if (barDrawn_ && position_ < high_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  drawBar();
}

void TerminalUi::showProgress(bool shown) {
  if (shown && !shown_) {
    shownAt_ = std::chrono::steady_clock::now();
    nextPlainQuarter_ = 1;
  }
  if (!shown) clearBar();
  shown_ = shown;
}

// "[#####.....]  45%  3.2 MiB/s  0:05 left" after the stage's label, redrawn in place.
void TerminalUi::drawBar() {
  constexpr int kWidth = 30;
  double fraction = double(position_ - low_) / (high_ - low_);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - shownAt_).count();
  int filled = int(fraction * kWidth);
  std::string bar(filled, '#');
  bar.append(kWidth - filled, '.');
  char rate[64] = "";
  if (fraction > 0 && elapsed > 0) {
    double mib = fraction * (kApplicationSize / 1048576.0) / elapsed;
    int left = int(elapsed * (1 - fraction) / fraction + 0.5);
    std::snprintf(rate, sizeof rate, "  %.1f MiB/s  %d:%02d left", mib, left / 60, left % 60);
  }
  std::fprintf(out_, "\r%s [%s] %3d%%%s\033[K", lineTail_.c_str(), bar.c_str(), int(fraction * 100 + 0.5),
               rate);
  std::fflush(out_);
  barDrawn_ = true;
}

// Without a terminal: one line at each quarter of the stage.
void TerminalUi::plainLine() {
  int percent = (position_ - low_) * 100 / (high_ - low_);
  if (percent < nextPlainQuarter_ * 25 || nextPlainQuarter_ > 3) return;
  nextPlainQuarter_ = percent / 25 + 1;
  std::fprintf(out_, "\n  %d%%", percent);
  lineTail_.clear();
  barDrawn_ = true;
}

void TerminalUi::clearBar() {
  if (!barDrawn_ || out_ == nullptr) return;
  if (terminal_)
    std::fprintf(out_, "\r%s\033[K", lineTail_.c_str());
  else
    std::fputc('\n', out_);
  barDrawn_ = false;
}

// Prints the box's text on the error stream; nobody is there to answer Retry.
MessageAnswer TerminalUi::messageBox(const std::u16string& text, const std::u16string& title, MessageIcon,
                                     MessageButtons buttons) {
  std::string body = terminalText(text);
  size_t begin = body.find_first_not_of('\n'), end = body.find_last_not_of('\n');
  body = begin == std::string::npos ? std::string() : body.substr(begin, end - begin + 1);
  clearBar();
  // The utility's fixed texts carry their own "ERROR!!!" already: no second prefix then.
  std::string heading = terminalText(title);
  if (body.rfind(heading, 0) == 0)
    std::fprintf(err_, "%s\n", body.c_str());
  else
    std::fprintf(err_, "%s: %s\n", heading.c_str(), body.c_str());
  std::fflush(err_);
  return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

}  // namespace upv::cli
