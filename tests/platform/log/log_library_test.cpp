/*
 * Checks that each log call adds one tab-separated record, that a record outlives a process ending
 * right after it, and that records from several threads do not mix. Each test creates its
 * LogCapture before logging, since that sets the file the records go to, and then compares what
 * Records() returns.
 */
#include "platform/log/log_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log_capture.h"

namespace {

using Fields = std::vector<std::string>;

// Formats a pointer as the records show it: lower-case hex without padding, so null gives "0x0".
std::string Hex(const void* p) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

TEST(LogLibrary, WritesOneRecordPerCall) {
  LogCapture capture;
  BYTE frame[16] = {};
  Log_WriteData(4321, "RtmpPushVideo", frame, 16);
  Log_WriteData(GetCurrentThreadId(), "BeginPush", nullptr, 0);
  Log_CatchException(nullptr, "C:\\src\\pull client.cpp", 57);
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (Fields{"WriteData", "4321", "RtmpPushVideo", Hex(frame), "16"}));
  EXPECT_EQ(records[1], (Fields{"WriteData", std::to_string(GetCurrentThreadId()), "BeginPush", "0x0", "0"}));
  EXPECT_EQ(records[2], (Fields{"CatchException", "0x0", "C:\\src\\pull client.cpp", "57"}));
}

TEST(LogLibrary, ExceptionRecordSurvivesTheProcessEndingRightAfter) {
  LogCapture capture;
  int marker = 0;
  EXPECT_EXIT(
      {
        Log_CatchException(reinterpret_cast<struct _EXCEPTION_POINTERS*>(&marker), "guard.cpp", 103);
        ExitProcess(1);
      },
      ::testing::ExitedWithCode(1), "");
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  // Field 1 holds the marker's address as the child process saw it, so it is left unchecked.
  EXPECT_EQ(records[0][0], "CatchException");
  EXPECT_EQ(records[0][2], "guard.cpp");
  EXPECT_EQ(records[0][3], "103");
}

TEST(LogLibrary, RecordsFromManyThreadsStayWhole) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) Log_WriteData(static_cast<DWORD>(t), "RtmpPushAudio", nullptr, i);
    });
  for (std::thread& t : threads) t.join();
  auto records = capture.Records();
  // 4 threads times 50 calls. A torn or merged line would change this count or the five fields per
  // record.
  ASSERT_EQ(records.size(), 200u);
  for (const Fields& r : records) {
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[2], "RtmpPushAudio");
  }
}

}  // namespace
