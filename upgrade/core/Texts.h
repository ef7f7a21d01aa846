// SPDX-License-Identifier: LGPL-2.1-or-later
// Texts the utility shows, and the helpers that fill them in.
#pragma once

#include <cstdint>
#include <string>

namespace upv {

constexpr const char16_t* kErrorTitle = u"ERROR";
// Title of the flash sequence's message boxes, which name none of their own.
constexpr const char16_t* kAppTitle = u"Upvantis";

// 40 times "- ": the text whose first wrapped line sets the separator width.
std::u16string measuringText();
std::u16string separatorLine(int width);
std::u16string widen(const std::string& ascii);
std::u16string formatRevision(uint32_t revision);
std::u16string imageIdName(uint32_t imageId);
std::u16string noBoardMessage(uint32_t lastError);
std::u16string welcomeText(bool flat, const std::u16string& currentRevision, const std::u16string& imageName,
                           const std::u16string& newRevision);
// printf into an ASCII text, widened; for the numeric messages.
// "Card: slot 2, <description>" and a blank line, for a card chosen by its slot.
std::u16string chosenCardText(uint32_t slot, const std::u16string& description);
std::u16string formatAscii(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace upv
