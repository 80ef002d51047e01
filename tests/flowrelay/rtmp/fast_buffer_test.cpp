/*
 * Checks how FrFastBuffer refills itself from an IFrBufferReader and hands the bytes out again,
 * with no socket behind it. A test scripts the outcome of the coming reads, calls fill_at_least,
 * then looks at the unread size, the bytes taken and the sizes the reader was asked for. Scripted
 * bytes count up from 0 and wrap after 255, so a byte's value gives away its position in the
 * stream and shows up a shift. Steps must be queued before the fill that uses them, since an empty
 * script answers with a socket error.
 */
#include "flowrelay/rtmp/fast_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/rtmp/transport.h"

namespace {

// Delivers scripted reads: each entry is a byte count (filled with a running counter) or an
// error to return.
class ScriptedReader : public IFrBufferReader {
 public:
  void Deliver(int n) { script_.push_back({n, 0}); }
  void Fail(int error) { script_.push_back({0, error}); }
  int Calls() const { return calls_; }
  std::vector<size_t>& Asked() { return asked_; }

  // Uses up one step per call, whatever size is asked for. Bytes of a step that do not fit are
  // dropped, not kept for the next read: a step of 100000 met by a request for 31072 delivers
  // 31072. An error step leaves the counter alone, so the bytes after a failure carry on the
  // sequence.
  int read(void* buf, size_t size, int64_t* nread) override {
    calls_++;
    asked_.push_back(size);
    if (script_.empty()) return ERROR_SOCKET_RECV;
    // Copied, because pop_front destroys the element that front() refers to.
    Step step = script_.front();
    script_.pop_front();
    if (step.error != 0) return step.error;
    const size_t n = std::min(size, static_cast<size_t>(step.bytes));
    for (size_t i = 0; i < n; i++) static_cast<char*>(buf)[i] = static_cast<char>(next_++);
    *nread = static_cast<int64_t>(n);
    return 0;
  }

 private:
  struct Step {
    int bytes;
    int error;
  };
  std::deque<Step> script_;
  int calls_ = 0;
  unsigned char next_ = 0;
  std::vector<size_t> asked_;
};

class CountingHandler : public IMergeReadHandler {
 public:
  void on_bytes_read(int64_t nread) override { counts.push_back(nread); }
  std::vector<int64_t> counts;
};

TEST(FastBuffer, EnoughUnreadBytesReadNothing) {
  FrFastBuffer buffer;
  ScriptedReader reader;
  reader.Deliver(500);
  ASSERT_EQ(buffer.fill_at_least(&reader, 11), 0);
  EXPECT_EQ(buffer.unread_size(), 500);
  EXPECT_EQ(reader.Asked()[0], 131072u);

  // The 500 bytes already held cover this call and the later one for exactly the 489 that remain,
  // so the reader is called just once.
  ASSERT_EQ(buffer.fill_at_least(&reader, 11), 0);
  EXPECT_EQ(buffer.take_bytes(11)[10], 10);
  ASSERT_EQ(buffer.fill_at_least(&reader, 489), 0);
  EXPECT_EQ(reader.Calls(), 1);
  EXPECT_EQ(buffer.unread_size(), 489);
}

TEST(FastBuffer, ReadsUntilTheRequiredSizeIsPresent) {
  FrFastBuffer buffer;
  ScriptedReader reader;
  reader.Deliver(3);
  reader.Deliver(4);
  reader.Deliver(5);
  // 3 + 4 = 7 is still short of 10, so a third read follows and leaves 12, two more than required.
  ASSERT_EQ(buffer.fill_at_least(&reader, 10), 0);
  EXPECT_EQ(reader.Calls(), 3);
  EXPECT_EQ(buffer.unread_size(), 12);
  // Each read asks for all the free space that is left.
  EXPECT_EQ(reader.Asked(), (std::vector<size_t>{131072, 131069, 131065}));
  EXPECT_EQ(buffer.take_byte(), 0);
  EXPECT_EQ(buffer.take_byte(), 1);
}

TEST(FastBuffer, NewBufferHoldsExactlyItsCapacity) {
  FrLogRecorder log;
  FrFastBuffer buffer;
  ScriptedReader reader;
  EXPECT_EQ(buffer.fill_at_least(&reader, 131073), ERROR_READ_BUFFER_OVERFLOW);
  EXPECT_EQ(reader.Calls(), 0);
  EXPECT_EQ(log.Texts("error"),
            std::vector<std::string>{"buffer overflow, required=131073, max=131072, left=131072, ret=1022"});

  reader.Deliver(100000);
  // Only 31072 bytes of this step fit behind the first 100000, which fills the buffer to its last
  // byte.
  reader.Deliver(100000);
  ASSERT_EQ(buffer.fill_at_least(&reader, 131072), 0);
  EXPECT_EQ(buffer.unread_size(), 131072);
  EXPECT_EQ(reader.Asked(), (std::vector<size_t>{131072, 31072}));
}

TEST(FastBuffer, UnreadBytesAtTheEndMoveToTheStart) {
  FrFastBuffer buffer;
  ScriptedReader reader;
  reader.Deliver(131072);
  ASSERT_EQ(buffer.fill_at_least(&reader, 131072), 0);
  char* start = buffer.read_pointer();
  // Leaves 10 unread bytes against the end with no room behind them, so a request for 20 has to
  // move them first. The free space is then 131072 - 10 = 131062, the size the reader is asked
  // for.
  buffer.take_bytes(131062);
  const std::string tail(buffer.read_pointer(), 10);

  reader.Deliver(10);
  ASSERT_EQ(buffer.fill_at_least(&reader, 20), 0);
  EXPECT_EQ(buffer.read_pointer(), start);
  EXPECT_EQ(std::string(buffer.read_pointer(), 10), tail);
  EXPECT_EQ(buffer.unread_size(), 20);
  EXPECT_EQ(reader.Asked().back(), 131062u);
}

TEST(FastBuffer, UnreadBytesAtTheStartDoNotMoveAndTooMuchFails) {
  FrFastBuffer buffer;
  ScriptedReader reader;
  reader.Deliver(10);
  ASSERT_EQ(buffer.fill_at_least(&reader, 10), 0);
  char* start = buffer.read_pointer();
  EXPECT_EQ(buffer.fill_at_least(&reader, 131073), ERROR_READ_BUFFER_OVERFLOW);
  EXPECT_EQ(buffer.read_pointer(), start);
  EXPECT_EQ(buffer.unread_size(), 10);
  EXPECT_EQ(reader.Calls(), 1);
}

TEST(FastBuffer, AReadErrorComesBackUnchangedAndKeepsTheUnreadBytes) {
  FrLogRecorder log;
  FrFastBuffer buffer;
  ScriptedReader reader;
  reader.Deliver(5);
  reader.Fail(ERROR_SOCKET_TIMED_OUT);
  EXPECT_EQ(buffer.fill_at_least(&reader, 8), ERROR_SOCKET_TIMED_OUT);
  EXPECT_EQ(buffer.unread_size(), 5);
  EXPECT_TRUE(log.Records().empty());

  reader.Deliver(3);
  ASSERT_EQ(buffer.fill_at_least(&reader, 8), 0);
  // The length is given because the expected text starts with a zero byte, where a plain C string
  // would end.
  EXPECT_EQ(std::string(buffer.take_bytes(8), 8), std::string("\0\1\2\3\4\5\6\7", 8));
}

TEST(FastBuffer, SkipGivesBackTakenBytes) {
  FrFastBuffer buffer;
  ScriptedReader reader;
  reader.Deliver(8);
  ASSERT_EQ(buffer.fill_at_least(&reader, 8), 0);
  char* taken = buffer.take_bytes(4);
  buffer.skip_bytes(-4);
  EXPECT_EQ(buffer.read_pointer(), taken);
  EXPECT_EQ(buffer.unread_size(), 8);
  // Counts from the restored position: bytes 0 to 5 are passed over and 6 comes next.
  buffer.skip_bytes(6);
  EXPECT_EQ(buffer.take_byte(), 6);
}

TEST(FastBuffer, CapacityGrowsToItsLimitAndKeepsTheUnreadBytes) {
  FrLogRecorder log;
  FrFastBuffer buffer;
  ScriptedReader reader;
  reader.Deliver(100);
  ASSERT_EQ(buffer.fill_at_least(&reader, 100), 0);
  buffer.take_bytes(40);

  buffer.set_capacity(1000);
  EXPECT_TRUE(log.Records().empty());
  buffer.set_capacity(300000);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"limit the user-space buffer from 300000 to 262144"});
  EXPECT_EQ(buffer.unread_size(), 60);
  EXPECT_EQ(buffer.take_byte(), 40);

  log.Clear();
  // The logged left is the capacity less the unread bytes: 60 - 1 just taken is 59, and 262144 -
  // 59 = 262085. That is also all that fits of the 262144-byte step queued next.
  EXPECT_EQ(buffer.fill_at_least(&reader, 262145), ERROR_READ_BUFFER_OVERFLOW);
  EXPECT_EQ(log.Texts("error"),
            std::vector<std::string>{"buffer overflow, required=262145, max=262144, left=262085, ret=1022"});
  reader.Deliver(262144);
  ASSERT_EQ(buffer.fill_at_least(&reader, 262144), 0);
  EXPECT_EQ(buffer.unread_size(), 262144);
  EXPECT_EQ(buffer.take_byte(), 41);
}

TEST(FastBuffer, MergedReadHearsEveryRead) {
  FrFastBuffer buffer;
  ScriptedReader reader;
  CountingHandler handler;
  reader.Deliver(2);
  ASSERT_EQ(buffer.fill_at_least(&reader, 2), 0);
  buffer.set_merged_read(true, &handler);
  reader.Deliver(3);
  reader.Deliver(7);
  ASSERT_EQ(buffer.fill_at_least(&reader, 12), 0);
  // The handler is passed here too, yet the read of 1 byte that follows must not reach it, just as
  // the 2 bytes read before merging was turned on did not.
  buffer.set_merged_read(false, &handler);
  reader.Deliver(1);
  ASSERT_EQ(buffer.fill_at_least(&reader, 13), 0);
  EXPECT_EQ(handler.counts, (std::vector<int64_t>{3, 7}));
}

TEST(FastBufferDeathTest, TakingMoreThanIsUnreadStops) {
  FrFastBuffer buffer;
  // EXPECT_DEATH runs the statement in a child process and matches the pattern as a regular
  // expression against its error output. The texts must therefore follow the wording of the
  // buffer's assertions, and a literal plus sign needs its escape.
  EXPECT_DEATH(buffer.take_byte(), "end - p >= 1");
  EXPECT_DEATH(buffer.take_bytes(-1), "size >= 0");
  EXPECT_DEATH(buffer.skip_bytes(-1), "p \\+ size >= buffer");
}

}  // namespace
