// The debugger sees each trace as DBG_PRINTEXCEPTION_C (length with the terminator, text),
// which a vectored handler catches first, in both builds.
#include "share/debug_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The handler gets no context argument, so it hands its texts to the tests through this global,
// which SetUp empties before each one.
std::vector<std::string> g_seen;

// Records the text and passes the exception on, so the normal handling of debug output still
// follows. The parameter count is checked before the two parameters are read, and the last counted
// character, the terminator, is dropped.
LONG NTAPI SeeDebugOutput(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* r = info->ExceptionRecord;
  if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2) {
    const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
    const size_t length = static_cast<size_t>(r->ExceptionInformation[0]);
    g_seen.push_back(length > 0 ? std::string(text, length - 1) : std::string("(no length)"));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

class DebugTraceOutput : public testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    // A nonzero first argument puts the handler at the front of the chain.
    handler = AddVectoredExceptionHandler(1, SeeDebugOutput);
    ASSERT_NE(nullptr, handler);
  }
  void TearDown() override { RemoveVectoredExceptionHandler(handler); }
  PVOID handler = nullptr;
};

TEST_F(DebugTraceOutput, FormatsTheLine) {
  DebugTrace("%s=%d\n", "count", 42);
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ("count=42\n", g_seen[0]);
}

// The first argument alone overfills the line, so "tail" is lost, and the cut text still arrives
// as one trace.
TEST_F(DebugTraceOutput, LongLinesAreCutAt511Characters) {
  const std::string longText(2000, 'x');
  DebugTrace("%s%s", longText.c_str(), "tail");
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(std::string(511, 'x'), g_seen[0]);
}

TEST_F(DebugTraceOutput, GuidAfterItsLabel) {
  const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  DebugTraceGuid("format", &guid);
  // A null GUID leaves the label alone, without the colon.
  DebugTraceGuid("none", nullptr);
  ASSERT_EQ(2u, g_seen.size());
  EXPECT_EQ("format:12345678-9abc-def0-0123-456789abcdef", g_seen[0]);
  EXPECT_EQ("none", g_seen[1]);
}

}  // namespace
