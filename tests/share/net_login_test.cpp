// Logins and receives of the framed message protocol against the independent test media
// server (tests/peers/hub_server.py), which records every byte the client sends.
#include "share/net_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "peers/hub_control.h"

using hub::Le32;
using hub::PutAt;
using hub::Unhex;

namespace {

// Holds Winsock open for the whole run, since the tests and their helpers call socket functions
// directly.
class WinsockEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  }
  void TearDown() override { WSACleanup(); }
};

// Registered during static initialisation, so it is in place before the tests start. The framework
// takes ownership of the object and deletes it.
testing::Environment* const g_winsock = testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// The first message of a login: a 16-byte header whose little-endian length 0x20 announces 32
// bytes, then the version text padded with zeros. That makes 48 bytes, the offset at which the
// login message begins in the recorded stream.
std::string HelloVector(const char* version) {
  std::string text(32, '\0');
  PutAt(&text, 0, version);
  return Unhex("00000000 20000000 00000000 0000 0000") + text;
}

// The version-3.0 login as the client prepares it from a zeroed LoginInfo3.
std::string LoginV3Vector(const std::string& user, const std::string& password, const std::string& stream) {
  // 580 is the 0x0244 in the header below. User and password take 32 bytes each and the stream
  // name starts at 64; the rest stays zero, as in the caller's zeroed structure.
  std::string body(580, '\0');
  PutAt(&body, 0, user);
  PutAt(&body, 32, password);
  PutAt(&body, 64, stream);
  return Unhex("00000000 44020000 00000000 0100 0000") + body;
}

std::string Text(const char* field) { return std::string(field); }

// Returns -1 when the query fails, as it does on a closed handle, which lets the SO_TYPE checks
// double as checks that a socket is still open.
int IntOption(SOCKET s, int level, int name) {
  int value = 0;
  int length = sizeof(value);
  if (getsockopt(s, level, name, reinterpret_cast<char*>(&value), &length) != 0) return -1;
  return value;
}

DWORD TimeoutOption(SOCKET s, int name) {
  // Starts from a value no test expects, so a failed query is not mistaken for 0, which means no
  // time-out.
  DWORD value = 0xFFFFFFFF;
  int length = sizeof(value);
  getsockopt(s, SOL_SOCKET, name, reinterpret_cast<char*>(&value), &length);
  return value;
}

// Handles are handed out lowest-free first here (Linux descriptors, wine's handle table), so
// a leaked socket shows as a different probe.
SOCKET ProbeHandle() {
  // Opens and closes a socket just to learn which handle comes next; only the number is used
  // afterwards.
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  closesocket(s);
  return s;
}

// Each test scripts the server with Push before it connects, and the next connection plays that
// script. Connections are then addressed by number, counted from 1 after a Reset, while 0 stands
// for the UDP side.
class NetLogin : public testing::Test {
 protected:
  void SetUp() override {
    // Without the server there is nothing to connect to, so the test stops here.
    ASSERT_TRUE(hub.Ok()) << "run under tests/peers/with_hub_server.sh";
    ASSERT_TRUE(hub.Reset());
    param = MakeParam(hub.Host(), hub.Port());
  }

  void TearDown() override {
    // Covers tests that leave their connection in sock. Tests that keep a socket in a local
    // variable have to close it themselves.
    if (sock != INVALID_SOCKET) closesocket(sock);
  }

  static ConnectParam MakeParam(const char* host, int port) {
    // Zeroed first, so the bytes behind each copied text are known.
    ConnectParam p{};
    std::strcpy(p.szHost, host);
    p.nPort = static_cast<DWORD>(port);
    std::strcpy(p.szUser, "operator");
    std::strcpy(p.szPassword, "pw-123");
    std::strcpy(p.szStream, "cam/main");
    return p;
  }

  // A version-3.0 login that the server accepts, followed by the given steps.
  void LoginThen(const std::string& steps, int timeoutMs = 2000) {
    std::string script = R"([{"op":"hello"},{"op":"login"},{"op":"reply"}])";
    // Puts the extra steps in front of the script's closing bracket, so they are passed as bare
    // objects without brackets of their own.
    if (!steps.empty()) script.insert(script.size() - 1, "," + steps);
    ASSERT_TRUE(hub.Push(script));
    LoginInfo3 info{};
    WORD udp = 0;
    ASSERT_EQ(0, Net_ConnectLoginV3(&param, timeoutMs, &sock, &info, &udp));
  }

  hub::Control hub;
  ConnectParam param;
  // INVALID_SOCKET marks that there is nothing for TearDown to close.
  SOCKET sock = INVALID_SOCKET;
};

TEST_F(NetLogin, Version3SendsTheTableBytesAndTakesTheServersDescription) {
  ASSERT_TRUE(hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","udp_port":40123,"stream":
      {"name":"served/main","audio_codec":1,"video_codec":0,"audio_extra":"1210","video_extra":"0000000167640028"}}])"));
  LoginInfo3 info{};
  WORD udp = 0;
  ASSERT_EQ(0, Net_ConnectLoginV3(&param, 2000, &sock, &info, &udp));
  ASSERT_NE(INVALID_SOCKET, sock);

  // On success the UDP port is the one the server named in its reply.
  EXPECT_EQ(40123, udp);
  EXPECT_EQ("operator", Text(info.szUser));
  const StreamInfo& s = info.struStreamInfo;
  EXPECT_EQ("served/main", Text(s.szStreamName));
  EXPECT_EQ(1, s.cAudioCodec);
  EXPECT_EQ(0, s.cVideoCodec);
  // Checked before the bytes are compared, so the comparison reads just what the reply filled in.
  ASSERT_EQ(2, s.byAudioExtraLen);
  EXPECT_EQ(Unhex("1210"), std::string(reinterpret_cast<const char*>(s.byAudioExtra), 2));
  ASSERT_EQ(8, s.byVideoExtraLen);
  EXPECT_EQ(Unhex("0000000167640028"), std::string(reinterpret_cast<const char*>(s.byVideoExtra), 8));

  // 48 bytes of hello and 16 + 580 of login. The wait is needed because the server records the
  // bytes on its own side of the connection.
  ASSERT_TRUE(hub.Wait(1, "bytes", 48 + 596, 2000));
  EXPECT_EQ(HelloVector("3.0") + LoginV3Vector("operator", "pw-123", "cam/main"), hub.Received(1));

  EXPECT_NE(0, IntOption(sock, IPPROTO_TCP, TCP_NODELAY));
  // The login's time-out stays on the connected socket in both directions and so governs later
  // reads and writes.
  EXPECT_EQ(2000u, TimeoutOption(sock, SO_RCVTIMEO));
  EXPECT_EQ(2000u, TimeoutOption(sock, SO_SNDTIMEO));
  char ip[16];
  ASSERT_EQ(1, Net_GetPeerIp(sock, ip));
  EXPECT_EQ("127.0.0.1", Text(ip));
}

TEST_F(NetLogin, Version3FailuresGiveMinus3AndCloseTheSocket) {
  struct Case {
    const char* what;
    const char* steps;
    int timeoutMs;
  };
  // Each script breaks the reply in one way. A good one is 600 bytes, a 16-byte header and 584 of
  // body, so a length of 583 is refused though all the bytes arrive.
  const Case cases[] = {
      {"refused status", R"([{"op":"hello"},{"op":"login"},{"op":"reply","status":1}])", 2000},
      {"dwLength 583 in 600 bytes", R"([{"op":"hello"},{"op":"login"},{"op":"reply","length":583}])", 2000},
      {"wrong type", R"([{"op":"hello"},{"op":"login"},{"op":"reply","type":3}])", 2000},
      {"short reply, then close", R"([{"op":"hello"},{"op":"login"},{"op":"reply","truncate":300}])", 2000},
      {"silence past the time-out", R"([{"op":"hello"},{"op":"login"}])", 300},
      {"closed after the hello", R"([{"op":"hello"},{"op":"close"}])", 2000},
  };
  const int port = hub.Port();
  param.nPort = 0x00050000u | static_cast<DWORD>(port);  // the high bits are not used
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(hub.Reset());
    ASSERT_TRUE(hub.Push(c.steps));
    LoginInfo3 info{};
    // A mark the reply would overwrite: it must survive, because a failed login copies nothing
    // from the server.
    info.struStreamInfo.cVideoCodec = 7;
    WORD udp = 0;
    // Starts as 0, so the INVALID_SOCKET expected below must have been written by the call.
    SOCKET s = 0;
    EXPECT_EQ(-3, Net_ConnectLoginV3(&param, c.timeoutMs, &s, &info, &udp));
    EXPECT_EQ(INVALID_SOCKET, s);
    // The UDP port falls back to the low 16 bits of nPort.
    EXPECT_EQ(port, udp);
    EXPECT_EQ(7, info.struStreamInfo.cVideoCodec);
    // The stream name is there despite the failure, since the client fills it in for the request
    // it sends.
    EXPECT_EQ("cam/main", Text(info.struStreamInfo.szStreamName));
    // The server seeing the end of the stream shows that the client really closed the connection
    // and did not just forget the handle.
    EXPECT_TRUE(hub.Wait(1, "eof", 0, 3000));
  }
}

TEST_F(NetLogin, Version2FailuresGiveMinus2AndCloseTheSocket) {
  // The version-2.0 reply has a body of 517 bytes, so a length of 516 is one short.
  const char* const cases[] = {
      R"([{"op":"hello"},{"op":"login"},{"op":"reply","status":1}])",
      R"([{"op":"hello"},{"op":"login"},{"op":"reply","length":516}])",
      R"([{"op":"hello"},{"op":"login"},{"op":"reply","truncate":100}])",
  };
  for (const char* steps : cases) {
    SCOPED_TRACE(steps);
    ASSERT_TRUE(hub.Reset());
    ASSERT_TRUE(hub.Push(steps));
    StreamInfo info{};
    info.cAudioCodec = 5;
    SOCKET s = 0;
    EXPECT_EQ(-2, Net_ConnectLoginV2(&param, 2000, &s, &info));
    EXPECT_EQ(INVALID_SOCKET, s);
    EXPECT_EQ(5, info.cAudioCodec);
    EXPECT_TRUE(hub.Wait(1, "eof", 0, 3000));
  }
}

TEST_F(NetLogin, RefusedVersion3ThenVersion2OnANewConnection) {
  ASSERT_TRUE(hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","status":1}])"));
  ASSERT_TRUE(hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","stream":{"name":"v2/served","audio_codec":-1}}])"));
  LoginInfo3 info3{};
  WORD udp = 0;
  SOCKET first = 0;
  ASSERT_EQ(-3, Net_ConnectLoginV3(&param, 2000, &first, &info3, &udp));

  StreamInfo info{};
  info.cAudioCodec = 5;  // sent as the caller prepared it
  ASSERT_EQ(0, Net_ConnectLoginV2(&param, 2000, &sock, &info));
  EXPECT_EQ("v2/served", Text(info.szStreamName));
  EXPECT_EQ(-1, info.cAudioCodec);

  // The 2.0 login is 16 + 516 bytes; its body starts with the stream name and carries no user or
  // password.
  ASSERT_TRUE(hub.Wait(2, "bytes", 48 + 532, 2000));
  std::string body(516, '\0');
  PutAt(&body, 0, "cam/main");
  // The caller's audio codec 5 follows the 128-byte stream name.
  PutAt(&body, 128, Unhex("05"));
  EXPECT_EQ(HelloVector("2.0") + Unhex("00000000 04020000 00000000 0100 0000") + body, hub.Received(2));
  EXPECT_EQ(HelloVector("3.0"), hub.Received(1).substr(0, 48));
}

TEST_F(NetLogin, UnreachableServerGivesMinus100WithNoSocketLeft) {
  ConnectParam unterminated = param;
  // Fills the 32 bytes without a terminating zero, so the host must be read by the field's size.
  std::memcpy(unterminated.szHost, "bad..host.xxxxxxxxxxxxxxxxxxxxxx", 32);
  struct Case {
    const char* what;
    ConnectParam param;
    int timeoutMs;
  };
  const Case cases[] = {
      {"unresolvable host", MakeParam("bad..host", hub.Port()), 500},
      {"unterminated host field", unterminated, 500},
      {"refused port", MakeParam(hub.Host(), hub.RefusedPort()), 500},
      {"refused port, blocking connect", MakeParam(hub.Host(), hub.RefusedPort()), 0},
      {"no answer within the time-out", MakeParam(hub.Host(), hub.SilentPort()), 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the failing logins and compared after them: a socket left open by either would
    // occupy this handle.
    const SOCKET probe = ProbeHandle();
    // A made-up handle that must survive. With -100 the output is not written at all, while the
    // failures after a connection set it to INVALID_SOCKET.
    const SOCKET untouched = static_cast<SOCKET>(777);
    SOCKET s = untouched;
    LoginInfo3 info3{};
    WORD udp = 0;
    EXPECT_EQ(-100, Net_ConnectLoginV3(&c.param, c.timeoutMs, &s, &info3, &udp));
    EXPECT_EQ(untouched, s);
    // No reply came, so the UDP port is the configured one.
    EXPECT_EQ(c.param.nPort, udp);
    StreamInfo info{};
    EXPECT_EQ(-100, Net_ConnectLoginV2(&c.param, c.timeoutMs, &s, &info));
    EXPECT_EQ(untouched, s);
    EXPECT_EQ(probe, ProbeHandle());
  }
}

// The time-out bounds the whole reply, not each receive: a reply that drips in one byte every
// 20 ms (12 s for the 600 bytes) fails once the time-out is spent, one that comes in pieces within
// it is taken.
TEST_F(NetLogin, TheTimeOutBoundsTheWholeReply) {
  struct Case {
    const char* what;
    const char* steps;
    int timeoutMs;
    bool version3;
    int expected;
  };
  // With 200 bytes at a time the 600-byte and 533-byte replies both take three pieces, 100 ms
  // apart and well within 2000 ms.
  const Case cases[] = {
      {"3.0 reply dripping", R"([{"op":"hello"},{"op":"login"},{"op":"reply","drip_ms":20}])", 300, true, -3},
      {"2.0 reply dripping", R"([{"op":"hello"},{"op":"login"},{"op":"reply","drip_ms":20}])", 300, false, -2},
      {"3.0 reply in three pieces", R"([{"op":"hello"},{"op":"login"},{"op":"reply","drip_ms":100,"drip_bytes":200}])",
       2000, true, 0},
      {"2.0 reply in three pieces", R"([{"op":"hello"},{"op":"login"},{"op":"reply","drip_ms":100,"drip_bytes":200}])",
       2000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(hub.Reset());
    ASSERT_TRUE(hub.Push(c.steps));
    SOCKET s = INVALID_SOCKET;
    LoginInfo3 info3{};
    StreamInfo info{};
    WORD udp = 0;
    // Timed because the error code alone would not show whether the wait ended at the time-out or
    // much later.
    const DWORD start = GetTickCount();
    EXPECT_EQ(c.expected, c.version3 ? Net_ConnectLoginV3(&param, c.timeoutMs, &s, &info3, &udp)
                                     : Net_ConnectLoginV2(&param, c.timeoutMs, &s, &info));
    const DWORD spent = GetTickCount() - start;
    if (c.expected != 0) {
      // Well clear of scheduling noise, and of the 12 s that the receives alone would allow.
      EXPECT_LT(spent, static_cast<DWORD>(c.timeoutMs) + 1500);
      EXPECT_EQ(INVALID_SOCKET, s);
      EXPECT_TRUE(hub.Wait(1, "eof", 0, 3000));
    } else {
      EXPECT_EQ("cam/main", Text(c.version3 ? info3.struStreamInfo.szStreamName : info.szStreamName));
    }
    // A successful login hands its socket to the caller; here it is local, so TearDown would not
    // close it.
    if (s != INVALID_SOCKET) closesocket(s);
  }
}

// The same reply, 300 ms late, fails a login that only polls and is taken by one that waits
// without limit.
TEST_F(NetLogin, NegativeTimeOutWaitsWithoutLimitWhereZeroPolls) {
  const char* slowReply = R"([{"op":"hello"},{"op":"login"},{"op":"sleep","ms":300},{"op":"reply"}])";
  ASSERT_TRUE(hub.Push(slowReply));
  LoginInfo3 info{};
  WORD udp = 0;
  SOCKET s = 0;
  EXPECT_EQ(-3, Net_ConnectLoginV3(&param, 0, &s, &info, &udp));

  ASSERT_TRUE(hub.Push(slowReply));
  ASSERT_EQ(0, Net_ConnectLoginV3(&param, -5, &sock, &info, &udp));
  // For the socket option 0 means no limit, so a negative time-out must not reach it as a huge
  // unsigned value.
  EXPECT_EQ(0u, TimeoutOption(sock, SO_RCVTIMEO));
}

TEST_F(NetLogin, UnterminatedTextFieldsAreCutToTheirFields) {
  // On the heap, exactly sized, so that reading past the last field is caught.
  std::unique_ptr<ConnectParam> p(new ConnectParam);
  // Clears the fields this test does not fill.
  std::memset(p.get(), 0, sizeof(ConnectParam));
  std::strcpy(p->szHost, hub.Host());
  p->nPort = static_cast<DWORD>(hub.Port());
  std::memset(p->szUser, 'u', sizeof(p->szUser));
  std::memset(p->szPassword, 'p', sizeof(p->szPassword));
  std::memset(p->szStream, 's', sizeof(p->szStream));
  ASSERT_TRUE(hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply"}])"));
  LoginInfo3 info{};
  WORD udp = 0;
  ASSERT_EQ(0, Net_ConnectLoginV3(p.get(), 2000, &sock, &info, &udp));
  ASSERT_TRUE(hub.Wait(1, "bytes", 48 + 596, 2000));
  // Each field gives up its last byte to the terminator: 32 becomes 31 characters and 128 becomes
  // 127. Offset 48 skips the hello.
  EXPECT_EQ(LoginV3Vector(std::string(31, 'u'), std::string(31, 'p'), std::string(127, 's')),
            hub.Received(1).substr(48));
}

TEST_F(NetLogin, MessagesArriveWholeAndInOrder) {
  // A message in the same write as the login reply is left for the first receive.
  const std::string afterReply = Unhex("00000000 06000000 e8030000 0300 0000 63616d00 0a0b");
  // Queues four messages behind the reply; the first is sent in the same write as the reply
  // itself.
  ASSERT_TRUE(hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","extra":")" + hub::Hex(afterReply) +
                       R"("},{"op":"message","type":9},)"
                       R"({"op":"media","kind":"video","stream":"cam","data":"aabbccdd","timestamp":-1,"flags":-2},)"
                       R"({"op":"message","type":77,"payload":"0102030405"}])"));
  LoginInfo3 info{};
  WORD udp = 0;
  ASSERT_EQ(0, Net_ConnectLoginV3(&param, 2000, &sock, &info, &udp));

  char buffer[4096];
  MsgHeader h;
  // Gets the message whole only if the login read no further than the end of its reply.
  ASSERT_EQ(1, Net_RecvMessage(sock, buffer, sizeof(buffer), 2000));
  EXPECT_EQ(afterReply, std::string(buffer, afterReply.size()));

  ASSERT_EQ(1, Net_RecvMessage(sock, buffer, sizeof(buffer), 2000));
  std::memcpy(&h, buffer, sizeof(h));
  EXPECT_EQ(NETMSG_KEY_FRAME, h.sType);
  // A message without a payload is valid: the header alone completes it.
  EXPECT_EQ(0u, h.dwLength);

  ASSERT_EQ(1, Net_RecvMessage(sock, buffer, sizeof(buffer), 2000));
  std::memcpy(&h, buffer, sizeof(h));
  EXPECT_EQ(NETMSG_VIDEO, h.sType);
  EXPECT_EQ(-1, h.nTimeStamp);
  EXPECT_EQ(-2, h.sFlags);
  // The length covers the stream name with its terminator, 4 bytes, and the 4 bytes of media.
  ASSERT_EQ(8u, h.dwLength);
  char name[128];
  ASSERT_EQ(1, Str_CopyField(buffer + 16, h.dwLength, name, sizeof(name)));
  EXPECT_EQ("cam", Text(name));
  // The media starts behind the header and the name, at 16 + 4 = 20.
  EXPECT_EQ(Unhex("aabbccdd"), std::string(buffer + 20, 4));

  // A zero time-out does not wait; the read then blocks until the message is there.
  ASSERT_EQ(1, Net_RecvMessage(sock, buffer, 16 + 5, 0));
  EXPECT_EQ(Unhex("00000000 05000000 00000000 4d00 0000 0102030405"), std::string(buffer, 21));
}

TEST_F(NetLogin, RecvMessageBoundsLeaveTheStreamIntact) {
  const std::string payload(100, 'q');
  // 0x64 is 100, so each message takes 116 bytes in all.
  const std::string message = Unhex("00000000 64000000 00000000 3200 0000") + payload;
  LoginThen(R"({"op":"raw","hex":")" + hub::Hex(message + message) + R"("})");

  char buffer[4096];
  // Too small for a header: refused before anything is read.
  EXPECT_EQ(-1, Net_RecvMessage(sock, buffer, 15, 2000));
  // One byte short of the message: refused with the payload left unread.
  EXPECT_EQ(-1, Net_RecvMessage(sock, buffer, 115, 2000));
  char rest[100];
  // The refused call had already taken the header. Reading the 100 bytes of payload brings the
  // stream back to the start of the second message.
  ASSERT_EQ(100, Net_RecvAll(sock, rest, sizeof(rest)));
  EXPECT_EQ(payload, std::string(rest, sizeof(rest)));
  // Exactly the message's size fits.
  ASSERT_EQ(1, Net_RecvMessage(sock, buffer, 116, 2000));
  EXPECT_EQ(message, std::string(buffer, 116));

  // Nothing is left to read: a time-out before a message begins gives 0, not the -1 of an error.
  EXPECT_EQ(0, Net_RecvMessage(sock, buffer, sizeof(buffer), 100));

  // Runs further steps on the open connection. The message comes 300 ms later, and the time-out of
  // -1 waits for it.
  ASSERT_TRUE(hub.Do(1, R"([{"op":"sleep","ms":300},{"op":"message","type":60}])"));
  EXPECT_EQ(1, Net_RecvMessage(sock, buffer, sizeof(buffer), -1));

  // A length that is negative taken as signed is refused.
  ASSERT_TRUE(hub.Do(1, R"([{"op":"raw","hex":"0000000000000080000000003200000001"}])"));
  // The length bytes 00000080 are 0x80000000 in little-endian order, and adding the header size to
  // it would not bring it within the buffer.
  EXPECT_EQ(-1, Net_RecvMessage(sock, buffer, sizeof(buffer), 2000));
}

TEST_F(NetLogin, StallMidMessageEndsWithTheSocketsTimeOut) {
  // The header announces 0x32 = 50 bytes but 3 follow, and the server then stays silent for 3 s
  // with the connection open. The 300 ms given to the login become the socket's own time-out.
  LoginThen(R"({"op":"raw","hex":"00000000320000000000000004000000636100"},{"op":"sleep","ms":3000})", 300);
  char buffer[4096];
  // The 2000 ms cover the wait for the message to begin; once it has begun, the socket's 300 ms
  // end the read.
  EXPECT_EQ(-1, Net_RecvMessage(sock, buffer, sizeof(buffer), 2000));
  EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
}

TEST_F(NetLogin, ReplyWritersFrameTheGivenBytes) {
  LoginThen("");
  std::string reply3(584, '\0'), reply2(517, '\0');
  // Patterned bytes make a shifted or shortened copy show in the comparison.
  for (size_t i = 0; i < reply3.size(); ++i) reply3[i] = static_cast<char>(i * 7 + 1);
  for (size_t i = 0; i < reply2.size(); ++i) reply2[i] = static_cast<char>(i * 3 + 2);
  EXPECT_EQ(S_OK, Net_SendLoginReplyV3(sock, reply3.data()));
  EXPECT_EQ(S_OK, Net_SendLoginReplyV2(sock, reply2.data()));
  char media[64];
  int headerLength = 0;
  // The name "mic" and its terminator follow the 16-byte header, so headerLength is 20. The length
  // field must read 6, those 4 bytes and the 2 of audio sent behind them.
  Net_BuildAudioHeader(media, 0, "mic", 2, &headerLength);
  std::memcpy(media + headerLength, "\x01\x02", 2);
  EXPECT_EQ(headerLength + 2, Net_SendAll(sock, media, headerLength + 2));

  const std::string expected = Unhex("00000000 48020000 00000000 0200 0000") + reply3 +
                               Unhex("00000000 05020000 00000000 0200 0000") + reply2 +
                               Unhex("00000000 06000000 00000000 0300 0000 6d696300 0102");
  // 644 is what the login already sent, 48 + 596, so the replies are compared from there.
  ASSERT_TRUE(hub.Wait(1, "bytes", static_cast<int>(644 + expected.size()), 2000));
  EXPECT_EQ(expected, hub.Received(1).substr(644));
}

TEST_F(NetLogin, LoginOnTheCallersSocketLeavesItOpen) {
  SOCKET own = INVALID_SOCKET;
  // The second argument chooses a stream socket, the third turns TCP_NODELAY on; 0 leaves it off.
  ASSERT_EQ(1, Net_CreateSocket(&own, 1, 0));
  EXPECT_EQ(0, IntOption(own, IPPROTO_TCP, TCP_NODELAY));
  ASSERT_TRUE(hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","status":1}])"));
  LoginInfo3 info{};
  WORD udp = 0;
  EXPECT_EQ(-3, Net_LoginSocketV3(own, &param, 2000, &info, &udp));
  // The query succeeds only on an open handle, so the failed login has left closing it to the
  // caller.
  EXPECT_EQ(SOCK_STREAM, IntOption(own, SOL_SOCKET, SO_TYPE));
  EXPECT_EQ(0, closesocket(own));

  // A fresh socket is needed, since the last one was connected and is now closed.
  ASSERT_EQ(1, Net_CreateSocket(&own, 1, 1));
  ConnectParam refused = MakeParam(hub.Host(), hub.RefusedPort());
  StreamInfo stream{};
  EXPECT_EQ(-100, Net_LoginSocketV2(own, &refused, 500, &stream));
  EXPECT_EQ(SOCK_STREAM, IntOption(own, SOL_SOCKET, SO_TYPE));
  EXPECT_EQ(0, closesocket(own));

  ASSERT_EQ(1, Net_CreateSocket(&own, 1, 1));
  ASSERT_TRUE(hub.Push(R"([{"op":"hello"},{"op":"login"},{"op":"reply","stream":{"name":"v2"}}])"));
  EXPECT_EQ(0, Net_LoginSocketV2(own, &param, 2000, &stream));
  EXPECT_EQ("v2", Text(stream.szStreamName));
  EXPECT_EQ(0, closesocket(own));
}

TEST_F(NetLogin, DatagramsMustHoldExactlyOneMessage) {
  SOCKET udp = INVALID_SOCKET;
  ASSERT_EQ(1, Net_CreateSocket(&udp, 0, 0));
  // Hands the socket to TearDown, so that it is closed even when an assertion ends the test early.
  sock = udp;
  EXPECT_EQ(SOCK_DGRAM, IntOption(udp, SOL_SOCKET, SO_TYPE));
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<u_short>(hub.UdpPort()));
  server.sin_addr.s_addr = inet_addr(hub.Host());

  // The report is the first datagram: it gives the socket its port and the server its peer.
  const std::string longName(200, 'n');
  // 152 is the 16-byte header and a body of 136: the name cut to 127 characters and a zero, then
  // the two numbers of 4 bytes each.
  EXPECT_EQ(152, Net_SendRecvReport(udp, longName.c_str(), 7, 0x01000002, &server));
  ASSERT_TRUE(hub.Wait(0, "datagrams", 1, 2000));
  std::string report(136, '\0');
  PutAt(&report, 0, std::string(127, 'n'));
  PutAt(&report, 128, Le32(7) + Le32(0x01000002));
  const std::vector<std::string> received = hub.Datagrams();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ(Unhex("00000000 88000000 00000000 0500 0000") + report, received[0]);

  struct Case {
    const char* what;
    std::string step;
    int expected;
  };
  // 0x0568 is 1384, so the datagram is consistent in itself at 1400 bytes but exceeds the
  // 1280-byte buffer.
  const std::string big = Unhex("00000000 68050000 00000000 0400 0000") + std::string(1384, 'b');
  // A datagram passes when its size equals 16 plus the stated length. In the wrapping case
  // 0xFFFFFFF8 + 16 is 8 in 32 bits, just the size received, so the sum alone would accept it.
  const Case cases[] = {
      {"header only", R"({"op":"udp","hex":"00000000000000000000000004000000"})", 1},
      {"header and 8 bytes", R"({"op":"udp","type":4,"seq":9,"payload":"0102030405060708"})", 1},
      {"media with a sequence number", R"({"op":"udp_media","kind":"audio","stream":"cam","data":"0a0b","seq":5})", 1},
      {"8 bytes whose length wraps", R"({"op":"udp","hex":"00000000f8ffffff"})", -1},
      {"20 bytes saying 8", R"({"op":"udp","hex":"0000000008000000000000000400000001020304"})", -1},
      {"header says one byte more", R"({"op":"udp","type":4,"payload":"01","length":2})", -1},
      {"larger than the buffer", R"({"op":"udp","hex":")" + hub::Hex(big) + R"("})", -1},
  };
  char buffer[1280];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(hub.Do(0, "[" + c.step + "]"));
    sockaddr_in from{};
    EXPECT_EQ(c.expected, Net_RecvDatagram(udp, buffer, sizeof(buffer), 2000, &from));
    if (c.expected == 1) {
      // The sender's address is filled in from the datagram and must be the server's UDP port, not
      // its TCP one.
      EXPECT_EQ(server.sin_port, from.sin_port);
      EXPECT_EQ(server.sin_addr.s_addr, from.sin_addr.s_addr);
    }
  }
  // No datagram within the time-out gives 0, and the sender's address may be left out.
  EXPECT_EQ(0, Net_RecvDatagram(udp, buffer, sizeof(buffer), 50, nullptr));

  // The plain receive takes any datagram and tells its length.
  ASSERT_TRUE(hub.Do(0, R"([{"op":"udp","hex":"00000000f8ffffff"}])"));
  int length = 0;
  // The same 8 bytes were refused above; this call does not look at the header.
  EXPECT_EQ(1, Net_RecvFrom(udp, buffer, sizeof(buffer), 2000, nullptr, &length));
  EXPECT_EQ(8, length);
}

}  // namespace
