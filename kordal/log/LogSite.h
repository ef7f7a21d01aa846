// SPDX-License-Identifier: LGPL-2.1-or-later
// Compile-time texts of a logging site: the source file as records carry it and the
// qualified name of the writing function.
#pragma once

#include <cstddef>
#include <string_view>

namespace klog::detail {

// A fixed-size text built during compilation; N bounds its length including the terminator.
template <class Char, size_t N>
struct FixedText {
  Char text[N]{};
  size_t length = 0;
  constexpr void append(Char c) { text[length++] = c; }
};

// ".\\" and the part of `file` below `root` with backslash separators; a file outside
// `root` keeps only its own name. Texts are taken as ASCII/UTF-8 bytes widened one by one.
template <size_t N, size_t R>
consteval FixedText<char16_t, N + 3> makeSourceName(const char (&file)[N], const char (&root)[R]) {
  std::string_view path(file, N - 1);
  std::string_view base(root, R - 1);
  if (!base.empty() && path.starts_with(base)) {
    path.remove_prefix(base.size());
  } else if (auto slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  FixedText<char16_t, N + 3> out;
  out.append(u'.');
  out.append(u'\\');
  for (char c : path) out.append(c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

// ".\\" + stem + ".cpp" for the few operations that write under another file's name.
template <size_t N>
consteval FixedText<char16_t, N + 7> makeSourceStem(const char (&stem)[N]) {
  FixedText<char16_t, N + 7> out;
  out.append(u'.');
  out.append(u'\\');
  for (size_t i = 0; i + 1 < N; ++i) out.append(stem[i] == '/' ? u'\\' : static_cast<char16_t>(stem[i]));
  for (char c : std::string_view(".cpp")) out.append(static_cast<char16_t>(c));
  return out;
}

// Index of the '(' that opens the function's parameter list, or npos.
constexpr size_t parameterListStart(std::string_view pretty) {
  constexpr std::string_view kAnonymous = "(anonymous namespace)";
  int angle = 0;
  for (size_t i = 0; i < pretty.size(); ++i) {
    if (pretty.substr(i).starts_with(kAnonymous)) {
      i += kAnonymous.size() - 1;
    } else if (pretty.substr(i).starts_with("operator")) {
      // Operator names may hold '(', '<' or '>' of their own: "operator()", "operator<".
      i += 8;
      if (pretty.substr(i).starts_with("()")) ++i;
      while (i + 1 < pretty.size() && pretty[i + 1] != '(') ++i;
    } else if (pretty[i] == '<') {
      ++angle;
    } else if (pretty[i] == '>') {
      if (angle > 0) --angle;
    } else if (pretty[i] == '(' && angle == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The qualified name out of __PRETTY_FUNCTION__: no return type, parameters, qualifiers,
// template arguments or anonymous-namespace prefixes.
template <size_t N>
consteval FixedText<char, N> makeFunctionName(const char (&prettyText)[N]) {
  std::string_view pretty(prettyText, N - 1);
  size_t open = parameterListStart(pretty);
  std::string_view head = pretty.substr(0, open);
  // The name starts after the last blank outside template brackets (the return type's end).
  int angle = 0;
  size_t start = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '<') ++angle;
    if (head[i] == '>' && angle > 0) --angle;
    if (head[i] == ' ' && angle == 0 && !head.substr(0, i).ends_with("(anonymous") &&
        !head.substr(0, i).ends_with("operator"))
      start = i + 1;
  }
  head.remove_prefix(start);
  FixedText<char, N> out;
  angle = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    for (std::string_view prefix :
         {std::string_view("{anonymous}::"), std::string_view("(anonymous namespace)::")})
      if (out.length == 0 || out.text[out.length - 1] == ':')
        while (head.substr(i).starts_with(prefix)) i += prefix.size();
    if (i >= head.size()) break;
    if (head.substr(i).starts_with("operator")) {
      for (; i < head.size(); ++i) out.append(head[i]);
      break;
    }
    if (head[i] == '<') ++angle;
    if (angle == 0) out.append(head[i]);
    if (head[i] == '>' && angle > 0) --angle;
  }
  return out;
}

}  // namespace klog::detail
