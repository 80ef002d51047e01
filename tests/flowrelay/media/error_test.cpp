/*
 * Pins a selection of error numbers, the codes accepted by the two predicates over them, and the
 * text a failed contract assertion leaves behind.
 */
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"

#include <gtest/gtest.h>

TEST(ErrorNumbers, TableValues) {
  struct {
    int value;
    int expected;
  } cases[] = {
      {ERROR_SOCKET_OPEN, 1000},        {ERROR_SOCKET_RECV, 1007},          {ERROR_SOCKET_TIMED_OUT, 1011},
      {ERROR_TCP_CONNECT, 1012},        {ERROR_READ_BUFFER_OVERFLOW, 1022}, {ERROR_FILE_END, 1046},
      {ERROR_HOST_UNRESOLVED, 1059},    {ERROR_HANDSHAKE_NOT_PLAIN, 2000},  {ERROR_AMF0_DECODE, 2003},
      {ERROR_CHUNK_SIZE_TOO_SMALL, 2010}, {ERROR_CODEC_DECODE, 3001},     {ERROR_NO_ANNEXB_START_CODE, 3040},
      {ERROR_TS_CONTEXT_NOT_READY, 3067}, {ERROR_HTTP_EMPTY_PATTERN, 4000}, {ERROR_BITSTREAM_EXHAUSTED, 4027},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
}

TEST(ErrorNumbers, ConnectionClosedFamily) {
  // The scan runs past both ends of the family and shows the gap: 1010 lies between accepted codes
  // but is not one of them.
  for (int code = 990; code < 1100; ++code) {
    bool expected = code == 1007 || code == 1008 || code == 1009 || code == 1011;
    EXPECT_EQ(fr_is_connection_closed_error(code), expected) << code;
  }
  EXPECT_FALSE(fr_is_connection_closed_error(0));
}

TEST(ErrorNumbers, ControlCodes) {
  EXPECT_TRUE(fr_is_control_error(2998));
  EXPECT_TRUE(fr_is_control_error(2999));
  EXPECT_FALSE(fr_is_control_error(2997));
  EXPECT_FALSE(fr_is_control_error(3000));
}

TEST(ContractDeathTest, NamesExpressionAndFile) {
  // The threadsafe style starts the test program afresh for the dying statement, so no threads of
  // this process are carried into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int length = -1;
  EXPECT_DEATH(fr_assert(length >= 0), "length >= 0.*error_test\\.cpp");
}
