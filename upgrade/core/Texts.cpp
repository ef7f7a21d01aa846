// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Texts.h"

#include <cstdarg>
#include <cstdio>

namespace upv {

std::u16string widen(const std::string& ascii) {
  // Each char becomes one UTF-16 unit with no decoding, so the input must be ASCII.
  return std::u16string(ascii.begin(), ascii.end());
}

std::u16string formatAscii(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so the count is capped at the 255
  // characters the buffer can hold. A negative return means a formatting error and gives an empty
  // text.
  return widen(std::string(buffer, n < 0 ? 0 : std::min<size_t>(n, sizeof buffer - 1)));
}

std::u16string measuringText() {
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"- ";
  return text;
}

// `width` characters alternating "-" and " " from "-", then CR LF.
std::u16string separatorLine(int width) {
  std::u16string line;
  for (int i = 0; i < width; ++i) line.push_back(i % 2 == 0 ? u'-' : u' ');
  return line + u"\r\n";
}

// The four bytes from the most significant down, dotted.
std::u16string formatRevision(uint32_t revision) {
  return formatAscii("%d.%d.%d.%d", int(revision >> 24), int((revision >> 16) & 0xFF),
                     int((revision >> 8) & 0xFF), int(revision & 0xFF));
}

std::u16string imageIdName(uint32_t imageId) {
  switch (imageId) {
    case 10:
      return u"Application";
    case 15:
      return u"Factory";
    default:
      return u"Unknown";
  }
}

std::u16string noBoardMessage(uint32_t lastError) {
  switch (lastError) {
    case 1:
      return u"No Lumora Device present";
    case 4:
      return u"Not enough memory";
    case 255:
      return u"Error is not explained";
    default:
      return u"Unknown error";
  }
}

std::u16string welcomeText(bool flat, const std::u16string& currentRevision, const std::u16string& imageName,
                           const std::u16string& newRevision) {
  std::u16string text = flat ? u"Welcome to the Lumora (FLAT VERSION) Upvantis utility."
                             : u"Welcome to the Lumora (REGULAR  VERSION) Upvantis utility.";
  text +=
      u" This utility will upgrade the firmware on your Lumora card.\r\n\r\nCurrent firmware "
      u"information:\r\n";
  text += u"Revision: " + currentRevision + u"\r\nImage ID: " + imageName + u"\r\n\r\n";
  text += u"New firmware information:\r\nRevision: " + newRevision + u"\r\nImage ID: Application\r\n\r\n";
  return text;
}

std::u16string chosenCardText(uint32_t slot, const std::u16string& description) {
  std::u16string text = formatAscii("Card: slot %u", unsigned(slot));
  if (!description.empty()) text += u", " + description;
  return text + u"\r\n\r\n";
}

}  // namespace upv
