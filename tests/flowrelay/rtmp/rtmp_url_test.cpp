/*
 * Exercises helpers that need no connection: filling random bytes, splitting and building URLs,
 * comparing byte ranges, turning tag data into messages and writing iovecs in batches. The tests
 * call them directly with fixed input; an FrLogRecorder catches log lines where these are part of
 * the result, and a MemoryTransport records what the batch writer hands it. There is no shared
 * fixture, but the random seed belongs to the process, so the random test has to stay ahead of
 * whatever else draws random bytes.
 */
#include "flowrelay/rtmp/rtmp_url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/portability.h"
#include "peers/memory_transport.h"

namespace {

// First in this executable: nothing has drawn random bytes before it.
TEST(RandomBytes, SeedOnceAndStayBetween15And240) {
  FrLogRecorder log;
  std::vector<char> bytes(100000);
  fr_fill_random_bytes(bytes.data(), static_cast<int>(bytes.size()));
  // The second fill must not seed again: the log may hold one trace line for both calls. The
  // 100000 values are plenty for both ends of a range of 226 to turn up.
  fr_fill_random_bytes(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(log.Texts("trace"), std::vector<std::string>{"srand initialized the random."});
  int lowest = 255, highest = 0;
  for (char c : bytes) {
    // char may be signed, where 240 would read as -16 and become the lowest; the cast to uint8_t
    // keeps the value in 0 to 255.
    lowest = std::min(lowest, static_cast<int>(static_cast<uint8_t>(c)));
    highest = std::max(highest, static_cast<int>(static_cast<uint8_t>(c)));
  }
  EXPECT_EQ(lowest, 15);
  EXPECT_EQ(highest, 240);
}

struct SplitCase {
  const char* tc_url;
  const char* schema;
  const char* host;
  const char* port;
  const char* vhost;
  const char* app;
  const char* param;
};

TEST(TcUrl, SplitsIntoItsParts) {
  const SplitCase cases[] = {
      {"rtmp://10.0.0.5:1936/live", "rtmp", "10.0.0.5", "1936", "10.0.0.5", "live", ""},
      {"rtmp://10.0.0.5/live?vhost=red", "rtmp", "10.0.0.5", "1935", "red", "live", "?vhost=red"},
      {"rtmp://10.0.0.5/live/_definst_", "rtmp", "10.0.0.5", "1935", "10.0.0.5", "live", ""},
      {"rtmp://10.0.0.5/live?vhost=__defaultVhost__", "rtmp", "10.0.0.5", "1935", "__defaultVhost__", "live", ""},
      {"rtmp://10.0.0.5/live,vhost,blue", "rtmp", "10.0.0.5", "1935", "blue", "live", ""},
      {"rtmp://10.0.0.5/live...vhost...blue", "rtmp", "10.0.0.5", "1935", "blue", "live", ""},
      {"rtmp://10.0.0.5/live?key=1&&vhost=green&x=2", "rtmp", "10.0.0.5", "1935", "green", "live",
       "?key=1&&vhost=green&x=2"},
      // Neither "://" nor "/": schema and host keep their values.
      {"10.0.0.5:1936", "", "", "1935", "", "10.0.0.5:1936", ""},
      // An empty vhost value leaves the vhost at the host.
      {"rtmp://10.0.0.5/live?vhost=", "rtmp", "10.0.0.5", "1935", "10.0.0.5", "live", "?vhost="},
      {"rtmp://cam.example:19350/app/sub", "rtmp", "cam.example", "19350", "cam.example", "app/sub", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.tc_url);
    // New strings for each row: the split leaves a part it does not find as it was, so shared ones
    // would carry a param such as "?vhost=red" into the next row, which expects none.
    std::string schema, host, vhost, app, port, param;
    fr_split_tc_url(c.tc_url, schema, host, vhost, app, port, param);
    EXPECT_EQ(schema, c.schema);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(vhost, c.vhost);
    EXPECT_EQ(app, c.app);
    EXPECT_EQ(param, c.param);
  }
}

TEST(TcUrl, PartsNotFoundKeepTheirValues) {
  std::string schema = "old", host = "h", vhost = "v", app = "a", port = "p", param = "?q";
  fr_split_tc_url("rtmp://10.0.0.5/live", schema, host, vhost, app, port, param);
  EXPECT_EQ(param, "?q");
  // vhost is replaced although the URL names none, since it falls back to the host; param has no
  // such fallback.
  EXPECT_EQ(vhost, "10.0.0.5");
}

TEST(TcUrl, BuildsUrlsBack) {
  EXPECT_EQ(fr_build_tc_url("10.0.0.5", "__defaultVhost__", "live", "1936", ""), "rtmp://10.0.0.5:1936/live");
  // A named vhost takes the place of the address, and port 1935 is left out as the default.
  EXPECT_EQ(fr_build_tc_url("10.0.0.5", "red", "live", "1935", ""), "rtmp://red/live");
  EXPECT_EQ(fr_build_tc_url("10.0.0.5", "red", "live", "1936", "?vhost=red"), "rtmp://red:1936/live?vhost=red");
  // The default vhost becomes an empty prefix, so the result starts with the slash.
  EXPECT_EQ(fr_build_stream_url("__defaultVhost__", "live", "cam1"), "/live/cam1");
  EXPECT_EQ(fr_build_stream_url("red", "live", "cam1"), "red/live/cam1");
}

TEST(BytesEqual, ComparesRangesAndNulls) {
  char a[] = "abcd", b[] = "abce";
  EXPECT_TRUE(fr_bytes_equal(nullptr, nullptr, 4));
  EXPECT_FALSE(fr_bytes_equal(a, nullptr, 4));
  EXPECT_FALSE(fr_bytes_equal(nullptr, b, 4));
  EXPECT_TRUE(fr_bytes_equal(a, b, 3));
  EXPECT_FALSE(fr_bytes_equal(a, b, 4));
  // With a size of zero or less no byte is compared, so ranges that differ count as equal.
  EXPECT_TRUE(fr_bytes_equal(a, b, 0));
  EXPECT_TRUE(fr_bytes_equal(a, b, -1));
}

TEST(MakeMessage, TakesAudioVideoAndScriptData) {
  struct Case {
    char type;
    int chunk_id;
    int64_t time;
  };
  const Case cases[] = {{8, 7, 5000}, {9, 6, 5000}, {18, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    char* data = new char[10]();
    FrSharedPtrMessage* msg = nullptr;
    ASSERT_EQ(fr_make_rtmp_message(c.type, 5000, data, 10, 1, &msg), 0);
    ASSERT_NE(msg, nullptr);
    // The same pointer, not a copy: the message has taken the array over, so the test deletes the
    // message and not data.
    EXPECT_EQ(msg->payload, data);
    EXPECT_EQ(msg->size, 10);
    EXPECT_EQ(msg->time_value, c.time);
    EXPECT_EQ(msg->msg_stream_id, 1);
    EXPECT_EQ(msg->shared_payload->type_id, c.type);
    EXPECT_EQ(msg->shared_payload->preferred_chunk_id, c.chunk_id);
    delete msg;
  }
}

TEST(MakeMessage, AnUnknownTagTypeLeavesTheDataToTheCallerOrReleasesIt) {
  FrLogRecorder log;
  char* data = new char[10];
  FrSharedPtrMessage stale;
  // Starts at a live object on the stack to show that a failed call resets the pointer to null.
  FrSharedPtrMessage* msg = &stale;
  EXPECT_EQ(fr_make_rtmp_message(10, 0, data, 10, 1, &msg), ERROR_UNKNOWN_TAG_TYPE);
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"rtmp unknown tag type=0xa. ret=4024"});
  // Still the caller's, and released by the second form: the sanitizer build reports a double
  // release or a leak otherwise.
  EXPECT_EQ(fr_make_rtmp_message_or_free(10, 0, data, 10, 1, &msg), ERROR_UNKNOWN_TAG_TYPE);
  EXPECT_EQ(msg, nullptr);
}

TEST(WriteIovecs, BatchesOf1024) {
  MemoryTransport io;
  std::vector<char> bytes(2500, 'x');
  std::vector<iovec> iovs(2500);
  for (int i = 0; i < 2500; i++) {
    iovs[i].iov_base = &bytes[i];
    iovs[i].iov_len = 1;
  }
  int64_t nwrite = 0;
  ASSERT_EQ(fr_write_iovecs_in_batches(&io, iovs.data(), 2500, &nwrite), 0);
  EXPECT_EQ(io.WritevEntries(), (std::vector<int>{1024, 1024, 452}));
  EXPECT_EQ(io.Sent().size(), 2500u);
  // nwrite holds the count of the last batch, 2500 - 2 * 1024 = 452, not the total of 2500.
  EXPECT_EQ(nwrite, 452);

  MemoryTransport small;
  ASSERT_EQ(fr_write_iovecs_in_batches(&small, iovs.data(), 1023, nullptr), 0);
  EXPECT_EQ(small.WritevEntries(), std::vector<int>{1023});
}

TEST(WriteIovecs, StopsAtTheFirstFailedBatch) {
  std::vector<char> bytes(2048, 'x');
  std::vector<iovec> iovs(2048);
  for (int i = 0; i < 2048; i++) {
    iovs[i].iov_base = &bytes[i];
    iovs[i].iov_len = 1;
  }
  struct Case {
    int error;
    // Log lines expected: none for a failed socket send, one for the other write error. One and
    // not two, though 2048 entries make two batches, as the second is not tried.
    size_t records;
  };
  for (const Case& c : {Case{ERROR_SOCKET_SEND, 0}, Case{ERROR_FILE_WRITE, 1}}) {
    MemoryTransport io;
    io.FailWritesFrom(0, c.error);
    FrLogRecorder log;
    EXPECT_EQ(fr_write_iovecs_in_batches(&io, iovs.data(), 2048, nullptr), c.error);
    EXPECT_TRUE(io.Sent().empty());
    EXPECT_EQ(log.Texts("error").size(), c.records);
  }
}

}  // namespace
