// SPDX-License-Identifier: LGPL-2.1-or-later
// The compile-time texts of a logging site.
#include <gtest/gtest.h>

#include <string_view>

#include "log/Log.h"
#include "log/testing/LogCapture.h"

// Checks the texts a logging statement carries: function names and source paths are derived by
// constexpr functions and compared with the expected forms, then one KLOG and one KLOGX statement
// run under a capture to show them arriving in records. The category set here is the one the KLOG
// record must report, while KLOGX supplies its own category and source stem.
KLOG_CATEGORY("Site tests");

namespace {

// The view copies nothing, so t.text must stay alive while the view is used; the static constexpr
// objects below ensure that.
template <class Text>
std::string_view view(const Text& t) {
  return {t.text, t.length};
}
template <class Text>
std::u16string_view view16(const Text& t) {
  return {t.text, t.length};
}

#define FUNCTION_NAME(pretty) view(klog::detail::makeFunctionName(pretty))

// Catches return types, parameter lists, qualifiers or template extras left in the name.
TEST(LogSite, FunctionNameKeepsOnlyTheQualifiedName) {
  // The first field receives the already reduced name, not the full signature.
  struct Case {
    std::string_view pretty, expected;
  };
  // Static constexpr forces the reduction to run at compile time, so code that cannot do so fails
  // to build.
  static constexpr auto a = klog::detail::makeFunctionName("int KORDAL_EnumNext(hDevEnum, EnumRecord*)");
  static constexpr auto b = klog::detail::makeFunctionName("virtual int CGrabber::InitI2C() const");
  static constexpr auto c = klog::detail::makeFunctionName("CLumoraGrabber::CLumoraGrabber(HANDLE)");
  static constexpr auto d = klog::detail::makeFunctionName("CLumoraGrabber::~CLumoraGrabber()");
  // Spaces and nested brackets in the return type must not end it early, and the arguments of Q
  // are dropped from the middle of the name.
  static constexpr auto e =
      klog::detail::makeFunctionName("std::vector<int, A<B> > ns::Q<T>::z(T) [with T = int]");
  static constexpr auto f = klog::detail::makeFunctionName("void {anonymous}::helper(int)");
  static constexpr auto g = klog::detail::makeFunctionName("void (anonymous namespace)::helper(int)");
  // Here "<" belongs to the operator's name and opens no template list; in the next case the first
  // "()" is likewise part of the name.
  static constexpr auto h = klog::detail::makeFunctionName("bool CGrabber::operator<(const CGrabber&) const");
  static constexpr auto i = klog::detail::makeFunctionName("void CGrabber::operator()(int)");
  // A lambda is reported under the function that encloses it.
  static constexpr auto j = klog::detail::makeFunctionName("CGrabber::Snap()::<lambda(int)>");
  static constexpr auto k = klog::detail::makeFunctionName("static DWORD CLumoraGrabber::GrabThread(void*)");
  const Case cases[] = {{view(a), "KORDAL_EnumNext"},
                        {view(b), "CGrabber::InitI2C"},
                        {view(c), "CLumoraGrabber::CLumoraGrabber"},
                        {view(d), "CLumoraGrabber::~CLumoraGrabber"},
                        {view(e), "ns::Q::z"},
                        {view(f), "helper"},
                        {view(g), "helper"},
                        {view(h), "CGrabber::operator<"},
                        {view(i), "CGrabber::operator()"},
                        {view(j), "CGrabber::Snap"},
                        {view(k), "CLumoraGrabber::GrabThread"}};
  for (const auto& one : cases) EXPECT_EQ(one.pretty, one.expected);
}

// Catches a source path that keeps the build's absolute folder or forward slashes.
TEST(LogSite, SourceFileIsRelativeToTheRootWithBackslashes) {
  static constexpr auto inRoot =
      klog::detail::makeSourceName("/src/kordal/Lumora/LumoraGrabber.cpp", "/src/kordal/");
  static constexpr auto top =
      klog::detail::makeSourceName("/src/kordal/KORDAL_InitDevice.cpp", "/src/kordal/");
  // Outside the root only the file name survives, so no foreign folder reaches the log.
  static constexpr auto outside = klog::detail::makeSourceName("/elsewhere/x/Other.cpp", "/src/kordal/");
  // A stem already has backslashes and no extension; the leading ".\\" and the ".cpp" are added.
  static constexpr auto stem = klog::detail::makeSourceStem("Lumora\\LumoraGrabber_DMA");
  EXPECT_EQ(view16(inRoot), u".\\Lumora\\LumoraGrabber.cpp");
  EXPECT_EQ(view16(top), u".\\KORDAL_InitDevice.cpp");
  EXPECT_EQ(view16(outside), u".\\Other.cpp");
  EXPECT_EQ(view16(stem), u".\\Lumora\\LumoraGrabber_DMA.cpp");
}

struct CSiteOwner {
  int Probe() {
    KLOG(SEV_ERROR, 5, u"%s is NULL", u"pData");
    KLOGX("Lumora DMA functions", "Lumora\\LumoraGrabber_DMA", SEV_ERROR, 7, u"other");
    // This must stay exactly two lines below the KLOG statement, whose line number it returns.
    return __LINE__ - 2;
  }
};

// Catches a macro that loses the file, category, function or line of its statement.
TEST(LogSite, MacrosFillTheRecordFromTheirStatement) {
  // The capture must exist before Probe runs, or nothing collects the records.
  klog::testing::LogCapture capture;
  int line = CSiteOwner().Probe();
  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].sourceFile, u".\\test_site.cpp");
  EXPECT_EQ(records[0].category, "Site tests");
  EXPECT_EQ(records[0].functionName, "CSiteOwner::Probe");
  EXPECT_EQ(records[0].line, line);
  EXPECT_EQ(records[0].message, "pData is NULL");
  EXPECT_EQ(records[1].sourceFile, u".\\Lumora\\LumoraGrabber_DMA.cpp");
  EXPECT_EQ(records[1].category, "Lumora DMA functions");
  EXPECT_EQ(records[1].code, 7);
}

}  // namespace
