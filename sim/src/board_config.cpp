// SPDX-License-Identifier: LGPL-2.1-or-later
// JSON configuration: strict parsing with messages that name the key and the problem.
#include "board_config.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "sim/lumora_regs.h"

namespace sim {
namespace {

using nlohmann::json;

// Turns JSON text into board settings, or into one error message that names the offending key.
// parseConfig drives the work: it parses the text, then hands each list entry to parseBoard, which
// passes the nested objects to the section parsers. The path of the current object travels down as
// the where argument, so a helper can report a place such as boards[1].video.borders.left. The
// first problem throws and ends the parse; parseConfig catches it, drops the boards read so far
// and stores the text. Optional keys that are absent mostly leave the value already in the
// settings structure, so defaults must be in place before a section is parsed.
struct ConfigError : std::runtime_error {
  ConfigError(const std::string& key, const std::string& problem)
      : std::runtime_error(key + ": " + problem) {}
};

// Called before a section reads its members, so that later lookups work on a real object and a
// misspelt optional key is reported instead of being silently ignored.
void checkKeys(const json& object, const std::string& where, const std::set<std::string>& allowed) {
  if (!object.is_object()) throw ConfigError(where, "expected an object");
  for (auto it = object.begin(); it != object.end(); ++it)
    if (!allowed.count(it.key())) throw ConfigError(where + "." + it.key(), "unknown key");
}

// The result refers into object, which has to outlive it.
const json& member(const json& object, const std::string& where, const char* key) {
  if (!object.contains(key)) throw ConfigError(where + "." + key, "missing");
  return object.at(key);
}

uint64_t getUnsigned(const json& object, const std::string& where, const char* key, uint64_t max) {
  const json& v = member(object, where, key);
  // Accepts a non-negative value whether the library stores it as signed or unsigned. Negative
  // numbers stop here, before the unsigned conversion below could wrap them, and so do fractions
  // and floating forms such as 2.0.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
    throw ConfigError(where + "." + key, "expected a non-negative whole number");
  uint64_t n = v.get<uint64_t>();
  if (n > max) throw ConfigError(where + "." + key, "must be at most " + std::to_string(max));
  return n;
}

// The range check runs on 64 bits before the cast, so max must fit T or the cast would drop high
// bits. An absent key leaves out untouched.
template <class T>
void optUnsigned(const json& o, const std::string& where, const char* key, T& out,
                 uint64_t max = UINT32_MAX) {
  if (o.contains(key)) out = T(getUnsigned(o, where, key, max));
}

bool getBool(const json& o, const std::string& where, const char* key, bool fallback) {
  if (!o.contains(key)) return fallback;
  if (!o.at(key).is_boolean()) throw ConfigError(where + "." + key, "expected true or false");
  return o.at(key).get<bool>();
}

std::string getString(const json& o, const std::string& where, const char* key) {
  const json& v = member(o, where, key);
  if (!v.is_string()) throw ConfigError(where + "." + key, "expected a text");
  return v.get<std::string>();
}

// Matching is exact, including case. On a miss the message lists the accepted words in the map's
// sorted order.
template <class E>
E getChoice(const json& o, const std::string& where, const char* key,
            const std::map<std::string, E>& choices) {
  std::string s = getString(o, where, key);
  auto it = choices.find(s);
  if (it != choices.end()) return it->second;
  std::string list;
  for (const auto& c : choices) list += (list.empty() ? "\"" : ", \"") + c.first + "\"";
  throw ConfigError(where + "." + key, "\"" + s + "\" is not one of " + list);
}

uint32_t parseRevision(const json& o, const std::string& where, const char* key) {
  std::string s = getString(o, where, key);
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
      d > 255)
    throw ConfigError(where + "." + key, "expected a dotted revision such as \"0.1.0.7\", got \"" + s + "\"");
  return a << 24 | b << 16 | c << 8 | d;
}

// Converts UTF-8 to UTF-16. The lead byte tells how many continuation bytes follow, and each of
// those adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
std::u16string widen(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    // The size test keeps a sequence cut short at the end of the text from reading past it.
    for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = cp << 6 | (s[i + k] & 0x3F);
    i += 1 + extra;
    // Code points above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600 after the subtraction
    // and becomes D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

void parseFirmware(const json& o, const std::string& where, BoardConfig& b) {
  checkKeys(o, where, {"image", "revision", "factoryRevision"});
  if (o.contains("image"))
    b.firmware = getChoice<InitialFirmware>(o, where, "image",
                                            {{"application", InitialFirmware::Application},
                                             {"factory", InitialFirmware::Factory},
                                             {"blank", InitialFirmware::Blank}});
  if (o.contains("revision")) b.revision = parseRevision(o, where, "revision");
  if (o.contains("factoryRevision")) b.factoryRevision = parseRevision(o, where, "factoryRevision");
}

void parseVideo(const json& o, const std::string& where, BoardConfig& b) {
  checkKeys(o, where, {"input", "borders", "frameIntervalUs", "noSignalInputs"});
  if (o.contains("input"))
    b.input = getChoice<VideoInput>(
        o, where, "input",
        {{"pal", VideoInput::Pal}, {"ntsc", VideoInput::Ntsc}, {"none", VideoInput::None}});
  if (o.contains("borders")) {
    const json& br = o.at("borders");
    std::string w = where + ".borders";
    checkKeys(br, w, {"left", "right", "top", "bottom"});
    optUnsigned(br, w, "left", b.borders.left, 4096);
    optUnsigned(br, w, "right", b.borders.right, 4096);
    optUnsigned(br, w, "top", b.borders.top, 4096);
    optUnsigned(br, w, "bottom", b.borders.bottom, 4096);
  }
  if (o.contains("noSignalInputs")) {
    const json& list = o.at("noSignalInputs");
    std::string w = where + ".noSignalInputs";
    if (!list.is_array()) throw ConfigError(w, "expected a list of inputs 0 to 15");
    // A given list replaces the default set rather than adding to it, so an empty list leaves no
    // input without signal. Each input sets its own bit, which makes duplicates harmless: [0, 3]
    // gives 0x0009.
    b.noSignalInputs = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const json& v = list[i];
      if (!v.is_number_unsigned() || v.get<uint64_t>() > 15)
        throw ConfigError(w + "[" + std::to_string(i) + "]", "expected an input 0 to 15");
      b.noSignalInputs |= uint16_t(1u << v.get<uint32_t>());
    }
  }
  if (o.contains("frameIntervalUs")) {
    // "auto" empties the optional value, which is distinct from an interval of 0. Other texts fall
    // through to getUnsigned and fail there as not a number.
    if (o.at("frameIntervalUs").is_string() && o.at("frameIntervalUs") == "auto")
      b.frameIntervalUs.reset();
    else
      b.frameIntervalUs = uint32_t(getUnsigned(o, where, "frameIntervalUs", 10'000'000));
  }
}

void parseTiming(const json& o, const std::string& where, BoardConfig& b) {
  checkKeys(o, where, {"busyPolls", "eraseUs", "programUs", "otherUs", "resetMs"});
  optUnsigned(o, where, "busyPolls", b.timing.busyPolls, 1'000'000);
  optUnsigned(o, where, "eraseUs", b.timing.eraseUs, 10'000'000);
  optUnsigned(o, where, "programUs", b.timing.programUs, 10'000'000);
  optUnsigned(o, where, "otherUs", b.timing.otherUs, 10'000'000);
  // Kept on the board itself, not in b.timing like the other values of this section.
  optUnsigned(o, where, "resetMs", b.resetMs, 60'000);
}

// For the faults given as objects, the presence of the key arms the fault.
void parseFaults(const json& o, const std::string& where, FaultConfig& f) {
  checkKeys(o, where,
            {"stuckBusy", "statusAtCommand", "flipReadBit", "registerError", "removeAfter", "openError",
             "rejectDevintGuid", "emptyDescription", "claimed", "grabError", "dmaStatus", "random"});
  f.stuckBusy = getBool(o, where, "stuckBusy", false);
  if (o.contains("statusAtCommand")) {
    const json& s = o.at("statusAtCommand");
    std::string w = where + ".statusAtCommand";
    checkKeys(s, w, {"command", "status"});
    f.statusAtCommand = uint32_t(getUnsigned(s, w, "command", UINT32_MAX));
    f.status = uint8_t(getUnsigned(s, w, "status", 255));
  }
  if (o.contains("flipReadBit")) {
    const json& s = o.at("flipReadBit");
    std::string w = where + ".flipReadBit";
    checkKeys(s, w, {"address", "bit"});
    f.flip = true;
    // The highest address is lumora::kFlashSize - 8, the start of the last 64-bit word, and the
    // bit number selects within such a word.
    f.flipAddress = uint32_t(getUnsigned(s, w, "address", 0x7FFFF8));
    f.flipBit = unsigned(getUnsigned(s, w, "bit", 63));
  }
  if (o.contains("registerError")) {
    const json& s = o.at("registerError");
    std::string w = where + ".registerError";
    checkKeys(s, w, {"after", "win32", "result", "count"});
    f.registerError = true;
    optUnsigned(s, w, "after", f.registerAfter);
    optUnsigned(s, w, "win32", f.registerWin32, 0xFFFF);
    optUnsigned(s, w, "result", f.registerResult);
    optUnsigned(s, w, "count", f.registerCount);
    // With both codes zero the injected failure would look like success, so at least one must be
    // set.
    if (f.registerWin32 == 0 && f.registerResult == 0) throw ConfigError(w, "needs \"win32\" or \"result\"");
  }
  if (o.contains("removeAfter")) {
    const json& s = o.at("removeAfter");
    std::string w = where + ".removeAfter";
    checkKeys(s, w, {"requests", "reinsertMs"});
    f.removeAfter = true;
    optUnsigned(s, w, "requests", f.removeRequests);
    optUnsigned(s, w, "reinsertMs", f.reinsertMs);
  }
  optUnsigned(o, where, "openError", f.openError, 0xFFFF);
  f.rejectDevintGuid = getBool(o, where, "rejectDevintGuid", false);
  f.emptyDescription = getBool(o, where, "emptyDescription", false);
  f.claimed = getBool(o, where, "claimed", false);
  if (o.contains("grabError")) {
    const json& s = o.at("grabError");
    std::string w = where + ".grabError";
    checkKeys(s, w, {"code", "frames"});
    // Defaults go in before the optional reads, so an empty object still injects one failing
    // frame; 29 equals pellix::kRcLostContact.
    f.grabErrorCode = 29;
    f.grabErrorFrames = 1;
    optUnsigned(s, w, "code", f.grabErrorCode);
    optUnsigned(s, w, "frames", f.grabErrorFrames);
  }
  if (o.contains("dmaStatus")) {
    const json& s = o.at("dmaStatus");
    std::string w = where + ".dmaStatus";
    checkKeys(s, w, {"status", "frames"});
    f.dmaStatus = lumora::kDmaStatusDataError;
    f.dmaStatusFrames = 1;
    optUnsigned(s, w, "status", f.dmaStatus);
    optUnsigned(s, w, "frames", f.dmaStatusFrames);
    // 0 is the status of a good frame and would inject nothing.
    if (f.dmaStatus == 0) throw ConfigError(w, "\"status\" must not be 0");
  }
  if (o.contains("random")) {
    const json& s = o.at("random");
    std::string w = where + ".random";
    checkKeys(s, w, {"seed", "perMillion"});
    f.randomSeed = getUnsigned(s, w, "seed", UINT64_MAX);
    f.randomPerMillion = uint32_t(getUnsigned(s, w, "perMillion", 1'000'000));
  }
}

// Family and slot are read before the description, because the default description is made from
// both.
BoardConfig parseBoard(const json& o, const std::string& where) {
  checkKeys(o, where,
            {"family", "edition", "slot", "description", "active", "firmware", "video", "timing", "faults"});
  BoardConfig b;
  if (!o.contains("family")) throw ConfigError(where + ".family", "missing");
  b.family = getChoice<Family>(o, where, "family", {{"lumora", Family::Lumora}, {"pellix", Family::Pellix}});
  if (o.contains("edition"))
    b.edition =
        getChoice<Edition>(o, where, "edition", {{"regular", Edition::Regular}, {"flat", Edition::Flat}});
  optUnsigned(o, where, "slot", b.slot);
  b.description = o.contains("description") ? widen(getString(o, where, "description"))
                                            : defaultDescription(b.family, b.slot);
  // Counts UTF-16 units, so a character outside the basic plane takes two. 255 units leave room
  // for a terminator in the 256-unit description of lumora::SlotInfoOut.
  if (b.description.size() > 255) throw ConfigError(where + ".description", "longer than 255 characters");
  b.active = getBool(o, where, "active", true);
  if (o.contains("firmware")) parseFirmware(o.at("firmware"), where + ".firmware", b);
  if (o.contains("video")) parseVideo(o.at("video"), where + ".video", b);
  if (o.contains("timing")) parseTiming(o.at("timing"), where + ".timing", b);
  if (o.contains("faults")) parseFaults(o.at("faults"), where + ".faults", b.faults);
  return b;
}

}  // namespace

std::string formatRevision(uint32_t r) {
  return std::to_string(r >> 24) + "." + std::to_string((r >> 16) & 255) + "." +
         std::to_string((r >> 8) & 255) + "." + std::to_string(r & 255);
}

std::u16string defaultDescription(Family family, uint32_t slot) {
  std::string s = (family == Family::Lumora ? "Lumora PCI-Express frame grabber (simulated), slot "
                                            : "Pellix CardBus frame grabber (simulated), socket ") +
                  std::to_string(slot);
  // Copying byte by byte is enough here because the text is pure ASCII; configured descriptions
  // need widen.
  return std::u16string(s.begin(), s.end());
}

// Failures in the content are reported through result.error instead of an exception. An empty
// board list is also valid input, so callers have to test error, not the number of boards.
ParsedConfig parseConfig(const std::string& text, const std::string& source) {
  ParsedConfig result;
  try {
    json root = json::parse(text);
    // "comment" is accepted here but its value is not read, which leaves a place for notes in a
    // format that has none.
    checkKeys(root, "(top level)", {"boards", "comment", "crashAt"});
    if (root.contains("crashAt")) {
      const json& c = root.at("crashAt");
      checkKeys(c, "crashAt", {"request"});
      result.crashAtRequest = getUnsigned(c, "crashAt", "request", UINT64_MAX);
      if (result.crashAtRequest == 0) throw ConfigError("crashAt.request", "must be at least 1");
    }
    if (!root.contains("boards")) throw ConfigError("boards", "missing");
    const json& list = root.at("boards");
    if (!list.is_array()) throw ConfigError("boards", "expected a list");
    if (list.size() > kMaxBoards)
      throw ConfigError(
          "boards", "at most " + std::to_string(kMaxBoards) + " boards, got " + std::to_string(list.size()));
    // Slots must be unique within a family only: a lumora and a pellix board may both have slot 1.
    // Two boards of one family that both omit the slot share the default and collide.
    std::set<std::pair<int, uint32_t>> seen;
    for (size_t i = 0; i < list.size(); ++i) {
      std::string where = "boards[" + std::to_string(i) + "]";
      BoardConfig b = parseBoard(list[i], where);
      if (!seen.insert({int(b.family), b.slot}).second)
        throw ConfigError(where + ".slot",
                          "another board of the same family has slot " + std::to_string(b.slot));
      result.boards.push_back(std::move(b));
    }
  } catch (const json::parse_error& e) {
    result.boards.clear();
    result.error = source + ": not valid JSON: " + e.what();
  } catch (const std::exception& e) {
    result.boards.clear();
    result.error = source + ": " + e.what();
  }
  return result;
}

}  // namespace sim
