// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry store as text: the export format's parser and writer.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace plat::detail {

struct RegValue {
  std::u16string name;  // as written; "" is the default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // REG_SZ: UTF-16LE with terminator, REG_DWORD: 4 bytes little-endian
};

struct RegKeyData {
  std::u16string path;                        // below the root, as written, "\\"-separated
  std::map<std::u16string, RegValue> values;  // by folded name
};

// How a store file is encoded; a rewrite keeps what the file had.
enum class RegEncoding { Utf8, Utf8Bom, Utf16Le };

// Keys by folded path below the root ("software\\sorvik"); a key also exists when only keys
// below it are listed.
struct RegDocument {
  std::map<std::u16string, RegKeyData> keys;
  RegEncoding encoding = RegEncoding::Utf8;
  bool crlf = false;  // lines end in CR LF
};

struct RegProblem {
  int line;
  std::string message;
};

// Case folding for key and value names (ASCII letters; other characters compare exactly).
std::u16string foldName(std::u16string_view name);

// Parses a file's bytes (UTF-8, or UTF-16LE / UTF-8 with byte-order mark; CRLF or LF) and
// notes the encoding and line ends in the document.
// Sections of another root than rootName ("HKEY_CURRENT_USER") are skipped. A damaged line is
// skipped and noted in problems; the rest is still read.
RegDocument parseRegistry(std::string_view bytes, std::u16string_view rootName,
                          std::vector<RegProblem>& problems);

// The document's bytes in the export format (version 5 header) with its encoding and line ends.
std::string writeRegistry(const RegDocument& document, std::u16string_view rootName);

}  // namespace plat::detail
