/*
 * Runs both sides of the RTMP handshake over a MemoryTransport that is fed the peer's bytes
 * beforehand and records what is written. A client writes C0C1 (1537 bytes), reads S0S1S2 (3073)
 * and answers with C2 (1536); a server reads C0C1, writes S0S1S2 and then reads C2. The blocks
 * live in FrHandshakeBytes, which the handshake fills as it goes and which can pass from one
 * handshake object to another. The tests pin the size and order of the writes, the content of the
 * blocks, and the error codes and log lines of failures.
 */
#include "flowrelay/rtmp/handshake.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "peers/memory_transport.h"

namespace {

// A block of n bytes as a peer would send it: version byte, then a counter pattern.
std::string PeerBlock(int n, char version) {
  std::string b(n, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values, including some outside the 15 to
  // 240 of filler, so an echoed block cannot pass for filler. Bytes 1 to 4 come out as 8, 15, 22
  // and 29.
  for (int i = 0; i < n; i++) b[i] = static_cast<char>(i * 7 + 1);
  b[0] = version;
  return b;
}

bool AllFiller(const char* p, int n) {
  for (int i = 0; i < n; i++) {
    // Goes through uint8_t because plain char may be signed, and a byte of 200 would then read as
    // -56 and fail the range.
    const int v = static_cast<uint8_t>(p[i]);
    if (v < 15 || v > 240) return false;
  }
  return true;
}

TEST(Handshake, ClientSendsC0C1ThenS1AsC2) {
  MemoryTransport io;
  const std::string s0s1s2 = PeerBlock(FR_HANDSHAKE_S0S1S2_SIZE, 3);
  io.Feed(s0s1s2);
  FrHandshakeBytes hs;
  FrSimpleHandshake handshake;
  FrLogRecorder log;
  ASSERT_EQ(handshake.handshake_as_client(&hs, &io), 0);

  EXPECT_EQ(io.Writes(), (std::vector<int64_t>{1537, 1536}));
  const std::string& sent = io.Sent();
  EXPECT_EQ(sent[0], 3);
  EXPECT_EQ(sent.substr(5, 4), std::string(4, '\0'));
  EXPECT_TRUE(AllFiller(sent.data() + 9, 1537 - 9));
  // C2 starts at 1537, right behind C0C1, and repeats S1, which starts at 1 in the server's block,
  // behind the version byte S0.
  EXPECT_EQ(sent.substr(1537), s0s1s2.substr(1, 1536));
  EXPECT_EQ(io.Unread(), 0u);
  EXPECT_EQ(log.Texts("trace").back(), "simple handshake success.");
}

TEST(Handshake, ClientRefusesAServerThatIsNotPlain) {
  MemoryTransport io;
  io.Feed(PeerBlock(FR_HANDSHAKE_S0S1S2_SIZE, 6));
  FrHandshakeBytes hs;
  FrSimpleHandshake handshake;
  FrLogRecorder log;
  EXPECT_EQ(handshake.handshake_as_client(&hs, &io), ERROR_HANDSHAKE_PLAIN_REQUIRED);
  // The server's answer has been read to its end, but no C2 follows: version 6 stops the client
  // after its first write.
  EXPECT_EQ(io.Writes(), std::vector<int64_t>{1537});
  EXPECT_EQ(io.Unread(), 0u);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"handshake failed, plain text required. ret=2016"});
}

TEST(Handshake, ServerEchoesC1AsS2AndWaitsForC2) {
  MemoryTransport io;
  const std::string c0c1 = PeerBlock(FR_HANDSHAKE_C0C1_SIZE, 3);
  io.Feed(c0c1);
  // C2 carries no version byte, so the 9 is merely its first byte.
  io.Feed(PeerBlock(FR_HANDSHAKE_C2_SIZE, 9));
  FrHandshakeBytes hs;
  FrSimpleHandshake handshake;
  ASSERT_EQ(handshake.handshake_as_server(&hs, &io), 0);

  ASSERT_EQ(io.Writes(), std::vector<int64_t>{3073});
  const std::string& s = io.Sent();
  EXPECT_EQ(s[0], 3);
  // The client's time (08 0f 16 1d) is not copied into S1's version field, whose first byte
  // of 3 or more would send a client looking for a digest.
  EXPECT_EQ(s.substr(5, 4), std::string(4, '\0'));
  EXPECT_TRUE(AllFiller(s.data() + 9, 1537 - 9));
  EXPECT_EQ(s.substr(1537), c0c1.substr(1));
  EXPECT_EQ(io.Unread(), 0u);
}

TEST(Handshake, ServerSeesThePeerCloseBeforeC2) {
  MemoryTransport io;
  io.Feed(PeerBlock(FR_HANDSHAKE_C0C1_SIZE, 3));
  // C2 takes 1536 bytes, so the transport runs dry 536 short. The pointer hs.c2 must stay null, so
  // that a block received in part does not look like one already read.
  io.Feed(std::string(1000, 'x'));
  FrHandshakeBytes hs;
  FrSimpleHandshake handshake;
  FrLogRecorder log;
  EXPECT_EQ(handshake.handshake_as_server(&hs, &io), ERROR_SOCKET_RECV);
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"read c2 failed. ret=1007"});
  EXPECT_EQ(hs.c2, nullptr);
}

TEST(Handshake, ServerRefusesAClientThatIsNotPlainAndWritesNothing) {
  MemoryTransport io;
  io.Feed(PeerBlock(FR_HANDSHAKE_C0C1_SIZE, 6));
  FrHandshakeBytes hs;
  FrSimpleHandshake handshake;
  FrLogRecorder log;
  EXPECT_EQ(handshake.handshake_as_server(&hs, &io), ERROR_HANDSHAKE_NOT_PLAIN);
  EXPECT_TRUE(io.Sent().empty());
  EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{"only support rtmp plain text. ret=2000"});
}

TEST(Handshake, WriteFailuresAreReported) {
  struct Case {
    bool server;
    // Counted from 0 within one handshake: a client's C0C1 is write 0 and its C2 write 1, while a
    // server sends S0, S1 and S2 together as write 0.
    int failing_write;
    const char* line;
  };
  const Case cases[] = {
      {false, 0, "write c0c1 failed. ret=1009"},
      {false, 1, "simple handshake write c2 failed. ret=1009"},
      {true, 0, "simple handshake send s0s1s2 failed. ret=1009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MemoryTransport io;
    // The peer's first block is enough: a server fails before it would read C2, and a client has
    // nothing further to read.
    io.Feed(PeerBlock(c.server ? FR_HANDSHAKE_C0C1_SIZE : FR_HANDSHAKE_S0S1S2_SIZE, 3));
    io.FailWritesFrom(c.failing_write, ERROR_SOCKET_SEND);
    FrHandshakeBytes hs;
    FrSimpleHandshake handshake;
    FrLogRecorder log;
    const int ret = c.server ? handshake.handshake_as_server(&hs, &io) : handshake.handshake_as_client(&hs, &io);
    EXPECT_EQ(ret, ERROR_SOCKET_SEND);
    EXPECT_EQ(log.Texts("warn"), std::vector<std::string>{c.line});
  }
}

TEST(Handshake, EachBlockIsReadOrMadeOnce) {
  MemoryTransport io;
  const std::string c0c1 = PeerBlock(FR_HANDSHAKE_C0C1_SIZE, 3);
  io.Feed(c0c1);
  io.Feed("more");
  FrHandshakeBytes hs;
  ASSERT_EQ(hs.read_c0c1(&io), 0);
  // Must return without reading: another read of 1537 bytes would find just the 4 of "more" and
  // could not succeed.
  EXPECT_EQ(hs.read_c0c1(&io), 0);
  EXPECT_EQ(io.Unread(), 4u);
  EXPECT_EQ(std::string(hs.c0c1, FR_HANDSHAKE_C0C1_SIZE), c0c1);

  ASSERT_EQ(hs.create_c2(), 0);
  // Copied out, since comparing hs.c2 with itself after the second call would prove nothing.
  const std::string c2(hs.c2, FR_HANDSHAKE_C2_SIZE);
  EXPECT_TRUE(AllFiller(hs.c2 + 4, FR_HANDSHAKE_C2_SIZE - 4));
  ASSERT_EQ(hs.create_c2(), 0);
  EXPECT_EQ(std::string(hs.c2, FR_HANDSHAKE_C2_SIZE), c2);
}

TEST(Handshake, BlocksMadeWithoutAPeerAreFiller) {
  FrHandshakeBytes hs;
  ASSERT_EQ(hs.create_s0s1s2(nullptr), 0);
  EXPECT_EQ(hs.s0s1s2[0], 3);
  EXPECT_EQ(std::string(hs.s0s1s2 + 5, 4), std::string(4, '\0'));
  // The range runs through S2, which begins at 1537: with no client block to echo, it is filler
  // from its very first byte.
  EXPECT_TRUE(AllFiller(hs.s0s1s2 + 9, FR_HANDSHAKE_S0S1S2_SIZE - 9));
  ASSERT_EQ(hs.create_c0c1(), 0);
  EXPECT_TRUE(AllFiller(hs.c0c1 + 9, FR_HANDSHAKE_C0C1_SIZE - 9));
}

TEST(Handshake, TheDigestHandshakeIsNotAvailableAndTouchesNothing) {
  MemoryTransport io;
  io.Feed(PeerBlock(FR_HANDSHAKE_C0C1_SIZE, 3));
  FrHandshakeBytes hs;
  FrComplexHandshake complex;
  FrLogRecorder log;
  EXPECT_EQ(complex.handshake_as_client(&hs, &io), ERROR_COMPLEX_HANDSHAKE_UNAVAILABLE);
  EXPECT_TRUE(log.Records().empty());
  EXPECT_EQ(complex.handshake_as_server(&hs, &io), ERROR_COMPLEX_HANDSHAKE_UNAVAILABLE);
  EXPECT_EQ(log.Texts("trace"), std::vector<std::string>{"directly use simple handshake for ssl disabled."});
  EXPECT_EQ(io.ReadCalls(), 0);
  EXPECT_TRUE(io.Sent().empty());

  // The plain handshake goes on over the same connection and blocks.
  FrSimpleHandshake simple;
  // C0C1 has stayed unread through both refusals, so adding C2 completes what a server has to
  // read.
  io.Feed(PeerBlock(FR_HANDSHAKE_C2_SIZE, 1));
  EXPECT_EQ(simple.handshake_as_server(&hs, &io), 0);
}

}  // namespace
