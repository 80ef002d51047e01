// The client library's connection against scripted servers on loopback, in both builds (under
// wine over the real Winsock): URL parts, time-outs, the connect sequence and its failures,
// received packets and aggregates, shutdown from another thread and the byte counts.
#include "flowrelay/rtmp_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/blocked_call.h"
#include "flowrelay/hostile_server.h"
#include "flowrelay/log_recorder.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/message.h"
#include "flowrelay/received_packet.h"
#include "flowrelay/rtmp/rtmp_client.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "flowrelay/rtmp/server_replies.h"
#include "flowrelay/rtmp_media.h"
#include "flowrelay/socket_stream.h"
#include "peers/loopback_listener.h"
#include "peers/rtmp_script_server.h"

namespace {

using server_replies::B;
using server_replies::Bytes;
using server_replies::Cat;
using server_replies::ConnectResult;
using server_replies::Ecma;
using server_replies::Msg;
using server_replies::Null;
using server_replies::Num;
using server_replies::Object;
using server_replies::Result;
using server_replies::S;
using server_replies::Str;
using amf0_bytes::Undefined;
using blocked_call::Clock;
using blocked_call::ExpectShutdownEnds;
using blocked_call::MsSince;

// Asks the socket itself, so that a test can compare the time-out in force, in milliseconds, with
// the microseconds kept in the handle. The handle must already have its socket; a failed query
// fails the test and returns 0.
DWORD SocketOption(Context* rtmp, int option) {
  DWORD value = 0;
  int length = sizeof value;
  EXPECT_EQ(getsockopt(rtmp->skt->io_handle()->socket_fd, SOL_SOCKET, option, reinterpret_cast<char*>(&value), &length),
            0);
  return value;
}

// A handle that goes at the end of the scope.
struct Conn {
  explicit Conn(const std::string& url) : rtmp(fr_conn_open(url.c_str())) {}
  ~Conn() { fr_conn_close(rtmp); }
  // A copy would close the same handle a second time.
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  Context* rtmp;
};

// One message inside an aggregate: 11 bytes of header, the data, then a 4-byte size that counts
// header and data. "first" gives a data size of 5 and a closing size of 16. The timestamp is
// split, its low 24 bits first and its top 8 bits after them, so 0x01000000 is written as 00 00 00
// 01.
std::string AggregateRecord(int type, uint32_t timestamp, const std::string& data, int stream_id = 1) {
  return wire::Be(static_cast<uint32_t>(type), 1) + wire::Be(static_cast<uint32_t>(data.size()), 3) +
         wire::Be(timestamp & 0xFFFFFF, 3) + wire::Be(timestamp >> 24, 1) + wire::Be(static_cast<uint32_t>(stream_id), 3) +
         data + wire::Be(static_cast<uint32_t>(data.size() + 11), 4);
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ClientLibrary, VersionTwoZeroRevision268) {
  EXPECT_EQ(fr_lib_major_version(), 2);
  EXPECT_EQ(fr_lib_minor_version(), 0);
  EXPECT_EQ(fr_lib_revision(), 268);
}

TEST(ClientLibrary, TheUrlSplitsIntoTcUrlStreamAndTheTcUrlsParts) {
  Conn c("rtmp://10.0.0.5:1936/live/cam1");
  ASSERT_NE(c.rtmp, nullptr);
  EXPECT_EQ(fr_conn_parse_url(c.rtmp), 0);
  EXPECT_EQ(c.rtmp->tcUrl, "rtmp://10.0.0.5:1936/live");
  EXPECT_EQ(c.rtmp->stream, "cam1");
  EXPECT_EQ(c.rtmp->host, "10.0.0.5");
  EXPECT_EQ(c.rtmp->port, "1936");
  EXPECT_EQ(c.rtmp->app, "live");
  EXPECT_EQ(c.rtmp->vhost, "10.0.0.5");

  // The stream is what follows the last slash, so a query in front of that slash stays with the
  // tcUrl and yields vhost and param.
  Conn plain("rtmp://10.0.0.5/live?vhost=red/cam2");
  EXPECT_EQ(fr_conn_parse_url(plain.rtmp), 0);
  EXPECT_EQ(plain.rtmp->port, "1935");
  EXPECT_EQ(plain.rtmp->vhost, "red");
  EXPECT_EQ(plain.rtmp->param, "?vhost=red");
  EXPECT_EQ(plain.rtmp->stream, "cam2");
  EXPECT_EQ(fr_build_tc_url(plain.rtmp->ip, plain.rtmp->vhost, plain.rtmp->app, plain.rtmp->port, plain.rtmp->param),
            "rtmp://red/live?vhost=red");

  // Parsing reports success even when there is no slash to split at; a caller learns of it from
  // the empty tcUrl and stream, not from the return value.
  Conn none("no-slash-at-all");
  EXPECT_EQ(fr_conn_parse_url(none.rtmp), 0);
  EXPECT_EQ(none.rtmp->tcUrl, "");
  EXPECT_EQ(none.rtmp->stream, "");

  // The live form appends a stream name of its own to a URL that ends at the application.
  Context* live = fr_conn_open_live("rtmp://10.0.0.5/live");
  EXPECT_EQ(live->url, "rtmp://10.0.0.5/live/livestream");
  fr_conn_close(live);
  EXPECT_EQ(fr_conn_open(nullptr), nullptr);
}

TEST(ClientLibrary, TimeOutsAreMillisecondsHereAndMicrosecondsBelow) {
  // A null handle is accepted by these three calls, which lets clean-up code run after a failed
  // open.
  EXPECT_EQ(fr_conn_set_timeouts(nullptr, 500, 500), 0);
  EXPECT_EQ(fr_conn_shutdown(nullptr), 0);
  fr_conn_close(nullptr);
  Conn c("rtmp://127.0.0.1/live/s");
  // -1 means that nobody has set a time-out yet; connecting looks for this value to decide on its
  // default.
  EXPECT_EQ(c.rtmp->recv_timeout_us, -1);
  EXPECT_EQ(c.rtmp->send_timeout_us, -1);
  EXPECT_EQ(fr_conn_set_timeouts(c.rtmp, 500, 700), 0);
  EXPECT_EQ(c.rtmp->recv_timeout_us, 500000);
  EXPECT_EQ(c.rtmp->send_timeout_us, 700000);
  EXPECT_EQ(SocketOption(c.rtmp, SO_RCVTIMEO), 500u);
  EXPECT_EQ(SocketOption(c.rtmp, SO_SNDTIMEO), 700u);
  // Beyond what 32 bits of microseconds hold.
  EXPECT_EQ(fr_conn_set_timeouts(c.rtmp, 3000000, 3000000), 0);
  // 3000000 ms * 1000 is above 2147483647, the largest signed 32-bit value, so the product has to
  // be formed in 64 bits.
  EXPECT_EQ(c.rtmp->recv_timeout_us, 3000000000LL);
}

// The script accepts, takes C0 C1 and says nothing until the client goes.
void Silent(ScriptConnection& c) {
  c.ReadExactly(FR_HANDSHAKE_C0C1_SIZE);
  // Draining keeps the server's end open, so the client runs into its time-out and not into a
  // closed connection.
  c.Drain();
}

TEST(ClientLibrary, AConnectionGivenNoTimeOutsConnectsWithThirtySeconds) {
  ScriptServer server(Silent);
  {
    // The handle lives in an inner scope because the script drains until the client has gone: it
    // must be closed before Join, which waits for the script.
    Conn c(server.Url("live/s"));
    ASSERT_EQ(fr_conn_lookup_server(c.rtmp), 0);
    EXPECT_EQ(c.rtmp->ip, "127.0.0.1");
    // Connecting replaces the unset -1 by 30 s, in the handle and on the socket; the lookup has to
    // come first, as it fills in the address.
    ASSERT_EQ(fr_conn_connect_socket(c.rtmp), 0);
    EXPECT_EQ(c.rtmp->recv_timeout_us, 30000000);
    EXPECT_EQ(c.rtmp->send_timeout_us, 30000000);
    EXPECT_EQ(SocketOption(c.rtmp, SO_RCVTIMEO), 30000u);
    EXPECT_EQ(SocketOption(c.rtmp, SO_SNDTIMEO), 30000u);
  }
  EXPECT_TRUE(server.Join());
  ScriptServer second(Silent);
  // Declared after the server, so destroyed before it: the client's socket closes first and the
  // script can end.
  Conn c(second.Url("live/s"));
  fr_conn_set_timeouts(c.rtmp, 2000, 2000);
  ASSERT_EQ(fr_conn_lookup_server(c.rtmp), 0);
  ASSERT_EQ(fr_conn_connect_socket(c.rtmp), 0);
  // A time-out set before connecting is kept and not overwritten by the 30 s.
  EXPECT_EQ(SocketOption(c.rtmp, SO_RCVTIMEO), 2000u);
  EXPECT_EQ(c.rtmp->recv_timeout_us, 2000000);
}

// Each failing server, the error it gives and the step that meets it, within the client's
// time-out of 300 ms; the script ends because the client closed its socket. A server that
// closes may meet the client's next send (1009) or its next receive (1007).
TEST(ClientLibrary, EachFailingServerGivesItsErrorWithinTheTimeOut) {
  struct Case {
    const char* what;
    ScriptServer::Script script;
    // Tells which step meets the failure: the transport with its handshake, or the "connect"
    // command after it.
    bool fails_in_transport;
    int expected;
    // A second accepted error for a server that closes, where timing decides whether a send or a
    // receive notices; the other rows repeat the expected one.
    int or_else;
  } cases[] = {
      {"says nothing after the accept", Silent, true, ERROR_SOCKET_TIMED_OUT, ERROR_SOCKET_TIMED_OUT},
      {"closes in the middle of the handshake",
       [](ScriptConnection& c) {
         c.ReadExactly(FR_HANDSHAKE_C0C1_SIZE);
         // The answer is cut inside S1, and the script's return then closes the connection, so the
         // client's read ends early.
         c.Send(server_replies::ServerHandshake().substr(0, 1000));
       },
       true, ERROR_SOCKET_RECV, ERROR_SOCKET_RECV},
      {"never answers connect",
       [](ScriptConnection& c) {
         c.Handshake();
         c.Drain();
       },
       false, ERROR_SOCKET_TIMED_OUT, ERROR_SOCKET_TIMED_OUT},
      {"closes instead of answering connect",
       [](ScriptConnection& c) { c.Handshake(); },
       false, ERROR_SOCKET_RECV, ERROR_SOCKET_SEND},
  };
  for (Case& t : cases) {
    FrLogRecorder log;
    ScriptServer server(t.script);
    Context* rtmp = fr_conn_open(server.Url("live/s").c_str());
    ASSERT_NE(rtmp, nullptr);
    fr_conn_set_timeouts(rtmp, 300, 300);
    const Clock::time_point start = Clock::now();
    int ret = fr_conn_open_transport(rtmp);
    // A case meant to fail in the transport does not go on to "connect": if the transport
    // succeeded, ret stays 0 and the check below reports it.
    if (ret == 0 && !t.fails_in_transport) ret = fr_conn_send_connect(rtmp);
    const int64_t took = MsSince(start);
    EXPECT_TRUE(ret == t.expected || ret == t.or_else) << t.what << ": " << ret;
    EXPECT_LT(took, 2000) << t.what;
    if (t.expected == ERROR_SOCKET_TIMED_OUT) {
      // The lower bound shows that the client really waited for its 300 ms, with 10 ms of slack
      // for the timer; an error returned at once would fail here.
      EXPECT_GE(took, 290) << t.what;
    }
    // The log line belongs to waiting for the answer, so it is not asked for when the send itself
    // failed or the command was never reached.
    if (!t.fails_in_transport && ret != ERROR_SOCKET_SEND) {
      EXPECT_EQ(log.Texts("error"), std::vector<std::string>{"expect connect app response message failed. ret=" +
                                                              std::to_string(ret)});
    }
    // Close before Join: scripts that drain return only once the client has gone.
    fr_conn_close(rtmp);
    EXPECT_TRUE(server.Join()) << t.what;
  }
}

// Every exchange of the connection ends with the time-out error within its time-out of 500 ms,
// however the server paces its bytes: the handshake, the commands and their answers, one packet
// and the probe's message. The protocol's ping answers go out meanwhile.
TEST(ClientLibrary, EachExchangeEndsWithinItsTimeOutHoweverTheServerPacesItsBytes) {
  using namespace hostile_server;
  // One exchange and the ways a server can stall it. answered says how far the server behaves
  // properly first; the loop takes the client through the same steps before it starts the clock.
  struct Stage {
    const char* what;
    Answered answered;
    std::function<int(Context*)> exchange;
    std::vector<Misbehaviour> misbehaviours;
  };
  // Targets of the calls below. The lambdas hold them by reference, so they are declared outside
  // the loop and outlive each exchange.
  char name[128] = "";
  char level[128] = "";
  char text[5][128];
  int id = 0;
  int pid = 0;
  const Stage stages[] = {
      {"handshake", Answered::kNothing, fr_conn_plain_handshake, {DripsTheHandshake}},
      {"connect", Answered::kHandshake, fr_conn_send_connect,
       {DripsAMessage, PingsFiveThousandTimesASecond, SendsAnEmptyMessageEveryPointFourSeconds}},
      {"connect with identity", Answered::kHandshake,
       [&](Context* rtmp) { return fr_conn_send_connect_info(rtmp, text[0], text[1], text[2], text[3], text[4], &id, &pid); },
       {PingsFiveThousandTimesASecond}},
      {"play", Answered::kConnect, fr_conn_begin_play,
       {DripsAMessage, PingsFiveThousandTimesASecond, SendsAnEmptyMessageEveryPointFourSeconds}},
      {"publish", Answered::kConnect, fr_conn_begin_publish,
       {DripsAMessage, PingsFiveThousandTimesASecond, SendsAnEmptyMessageEveryPointFourSeconds}},
      {"one packet", Answered::kConnect, [](Context* rtmp) { return Receive(rtmp).ret; },
       {DripsAMessage, SendsAnEmptyMessageEveryPointFourSeconds}},
      {"the next command's name", Answered::kConnect, [&](Context* rtmp) { return fr_conn_read_command_name(rtmp, name); },
       {DripsAMessage, SendsAnEmptyMessageEveryPointFourSeconds}},
      {"the next command's status", Answered::kConnect,
       [&](Context* rtmp) { return fr_conn_read_command_status(rtmp, name, level); },
       {DripsAMessage, SendsAnEmptyMessageEveryPointFourSeconds}},
  };
  for (const Stage& stage : stages) {
    for (size_t m = 0; m < stage.misbehaviours.size(); m++) {
      SCOPED_TRACE(std::string(stage.what) + ", misbehaviour " + std::to_string(m));
      // A new server and handle for each of the 17 pairs, since a timed-out exchange leaves the
      // connection in the middle of a message.
      ScriptServer server(Script(stage.answered, stage.misbehaviours[m]));
      Conn c(server.Url("live/cam1"));
      fr_conn_set_timeouts(c.rtmp, 500, 500);
      ASSERT_EQ(fr_conn_lookup_server(c.rtmp), 0);
      ASSERT_EQ(fr_conn_connect_socket(c.rtmp), 0);
      // These set-up steps must succeed, as the server misbehaves only after the stage it was told
      // to answer.
      if (stage.answered != Answered::kNothing) {
        ASSERT_EQ(fr_conn_plain_handshake(c.rtmp), 0);
      }
      if (stage.answered == Answered::kConnect) {
        ASSERT_EQ(fr_conn_send_connect(c.rtmp), 0);
      }
      const Clock::time_point start = Clock::now();
      // The time-out covers the exchange as a whole. Were it restarted by each arrival, a message
      // every 0.4 s would keep renewing the 0.5 s and the call would not end.
      EXPECT_EQ(stage.exchange(c.rtmp), ERROR_SOCKET_TIMED_OUT);
      const int64_t took = MsSince(start);
      EXPECT_GE(took, 450);
      EXPECT_LT(took, 1500);
    }
  }
}

TEST(ClientLibrary, AClosedPortAndAnUnknownHostFailToConnect) {
  // The listener is made before any handle exists, so the test starts the socket library itself
  // and pairs that with the clean-up at the end.
  fr_socket_startup();
  int port = 0;
  // The socket is held until both attempts are over, which keeps its port from being given to
  // another program while a connect to it is expected to fail.
  SOCKET closed = ListenOnLoopback(&port, false);
  ASSERT_NE(closed, INVALID_SOCKET);
  {
    Conn c("rtmp://127.0.0.1:" + std::to_string(port) + "/live/s");
    EXPECT_EQ(fr_conn_open_transport(c.rtmp), ERROR_TCP_CONNECT);
    // The protocol object is not created until the socket has connected, so code that runs after a
    // failed open must expect null here.
    EXPECT_EQ(c.rtmp->client, nullptr);
    // A name with an empty label, refused without asking any name server.
    Conn nameless("rtmp://bad..host/live/s");
    EXPECT_EQ(fr_conn_open_transport(nameless.rtmp), ERROR_HOST_UNRESOLVED);
  }
  closesocket(closed);
  fr_socket_cleanup();
}

// After the last handle and server have gone no Winsock start-up is left: every socket record
// was released.
TEST(ClientLibrary, ClosingReleasesTheSocket) {
  {
    ScriptServer server([](ScriptConnection& c) {
      c.Handshake();
      c.Drain();
    });
    Context* rtmp = fr_conn_open(server.Url("live/s").c_str());
    ASSERT_EQ(fr_conn_open_transport(rtmp), 0);
    fr_conn_close(rtmp);
    EXPECT_TRUE(server.Join());
  }
  // A plain socket call serves as the probe: Winsock refuses it once start-ups and clean-ups
  // balance. The count belongs to the process, so a handle leaked by an earlier test would fail
  // this one as well.
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

// A connected handle whose server sends the given bytes after the handshake and the answer to
// "connect", then waits until the client goes.
class Connected : public ::testing::Test {
 protected:
  // Gets as far as the handshake and leaves "connect" to the test. A fatal check in here returns
  // from this method alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  void Start(const std::string& after_connect, const Bytes& connect_data = Null()) {
    // Captures by value, because the script runs on the server's thread after Start has returned
    // and its arguments are gone. The fixture's own members are still reached through this.
    server.reset(new ScriptServer([=](ScriptConnection& c) {
      // The answer goes out without waiting for the request, joined with what follows it, so later
      // messages may already have arrived when the test asks for them.
      if (!c.Handshake() || !c.Send(Msg(20, ConnectResult(connect_data)) + after_connect)) return;
      c.Drain();
      // Set only after the drain, so a test must close its handle and join the server before it
      // reads the counts.
      received = c.received();
      sent = c.sent();
    }));
    rtmp = fr_conn_open(server->Url("live/cam1").c_str());
    ASSERT_NE(rtmp, nullptr);
    fr_conn_set_timeouts(rtmp, 1000, 1000);
    ASSERT_EQ(fr_conn_open_transport(rtmp), 0);
  }
  void TearDown() override {
    // Closing comes before Join, or the script would drain forever. A test that closes the handle
    // itself has to set rtmp to null, otherwise it is closed twice here.
    fr_conn_close(rtmp);
    if (server) {
      EXPECT_TRUE(server->Join());
    }
  }

  FrLogRecorder log;
  std::unique_ptr<ScriptServer> server;
  Context* rtmp = nullptr;
  // Atomic because the script's thread writes them; -1 means that the script did not reach its
  // end.
  std::atomic<int64_t> received{-1};
  std::atomic<int64_t> sent{-1};
};

TEST_F(Connected, TheServersIdentityIsCopiedOutCutToItsBuffers) {
  const std::string long_version(40, 'v');
  ASSERT_NO_FATAL_FAILURE(Start("", Ecma({{"fr_server_ip", Str("10.1.2.3")},
                                           {"fr_server", Str(std::string(200, 's'))},
                                           {"fr_version", Str(long_version)},
                                           {"fr_id", Num(12.7)},
                                           {"fr_pid", Num(4321)}})));
  // The two buffers preset to "x" belong to properties the server does not send, and must come
  // back empty. The others receive at most their size less one for the terminator: 200 characters
  // become 127, 40 become 31.
  char ip[128], name[128], primary[128] = "x", authors[128] = "x", version[32];
  int id = -1, pid = -1;
  ASSERT_EQ(fr_conn_send_connect_info(rtmp, ip, name, primary, authors, version, &id, &pid), 0);
  EXPECT_STREQ(ip, "10.1.2.3");
  EXPECT_EQ(std::string(name), std::string(127, 's'));
  EXPECT_STREQ(primary, "");
  EXPECT_STREQ(authors, "");
  EXPECT_EQ(std::string(version), long_version.substr(0, 31));
  // The number 12.7 loses its fraction and is not rounded to 13.
  EXPECT_EQ(id, 12);
  EXPECT_EQ(pid, 4321);
}

TEST_F(Connected, AFailedConnectLeavesTheIdentityCleared) {
  // 1e10 does not fit an int, so the id is refused as a decoding error instead of being converted.
  ASSERT_NO_FATAL_FAILURE(Start("", Ecma({{"fr_id", Num(1e10)}})));
  // Old values in each output show that the call clears them even when it fails, so a caller does
  // not read a previous server's identity.
  char ip[128] = "old", name[128] = "old", primary[128] = "old", authors[128] = "old", version[32] = "old";
  int id = -1, pid = -1;
  EXPECT_EQ(fr_conn_send_connect_info(rtmp, ip, name, primary, authors, version, &id, &pid), ERROR_AMF0_DECODE);
  EXPECT_EQ(std::string(ip) + name + primary + authors + version, "");
  EXPECT_EQ(id, 0);
  EXPECT_EQ(pid, 0);
}

// The second and third parts come from the queue, not the network: the server sends nothing
// more, so a read would time out.
TEST_F(Connected, AnAggregateIsSplitIntoPacketsRebasedOnItsTimestamp) {
  // The first record sets the base: the message says 5000 and the record 1000, so 4000 is added to
  // each. 1040 becomes 5040 and 1080 becomes 5080.
  const std::string body = AggregateRecord(9, 1000, "first") + AggregateRecord(9, 1040, "second") +
                           AggregateRecord(9, 1080, "third");
  ASSERT_NO_FATAL_FAILURE(Start(Msg(22, AsBytes(body), 1, 5000)));
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  const std::pair<int, std::string> expected[] = {{5000, "first"}, {5040, "second"}, {5080, "third"}};
  for (const auto& e : expected) {
    const Clock::time_point start = Clock::now();
    const ReceivedPacket p = Receive(rtmp);
    ASSERT_EQ(p.ret, 0);
    EXPECT_EQ(p.type, 9);
    EXPECT_EQ(p.timestamp, e.first);
    EXPECT_EQ(p.data, e.second);
    // Half of the 1000 ms time-out, so a packet that had to wait for the network would not pass.
    EXPECT_LT(MsSince(start), 500);
  }
  EXPECT_EQ(Receive(rtmp).ret, ERROR_SOCKET_TIMED_OUT);
}

TEST_F(Connected, ACutAggregateFailsWhereItIsCutAndKeepsThePartsBefore) {
  std::string body = AggregateRecord(9, 100, "whole") + AggregateRecord(8, 140, "cut short");
  // The second record is 11 + 9 + 4 = 24 bytes; without the last 8, its header still announces 9
  // bytes of data while 5 are left.
  body.resize(body.size() - 8);
  ASSERT_NO_FATAL_FAILURE(Start(Msg(22, AsBytes(body), 1, 100) + Msg(8, B({0xAF, 0x01}), 1, 200)));
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  // The error is reported first, although "whole" was split off before the cut; that part waits in
  // the queue and comes with the next call.
  EXPECT_EQ(Receive(rtmp).ret, ERROR_BAD_AGGREGATE);
  EXPECT_EQ(log.Texts("error").back(), "invalid aggregate message data. ret=2024");
  ReceivedPacket p = Receive(rtmp);
  EXPECT_EQ(p.ret, 0);
  EXPECT_EQ(p.data, "whole");
  EXPECT_EQ(p.timestamp, 100);
  // The damage ends with the aggregate's own message: the connection goes on with the one behind
  // it.
  p = Receive(rtmp);
  EXPECT_EQ(p.type, 8);
  EXPECT_EQ(p.timestamp, 200);
}

// Nested aggregates are refused: split again on delivery, each level would copy the rest of
// the body once more.
TEST_F(Connected, AnAggregateInsideAnAggregateIsRefused) {
  const std::string inner = AggregateRecord(9, 10, "inner");
  const std::string body = AggregateRecord(9, 10, "before") + AggregateRecord(22, 20, inner);
  ASSERT_NO_FATAL_FAILURE(Start(Msg(22, AsBytes(body), 1, 10)));
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  // As with a cut aggregate, the error comes ahead of the part that was already split off.
  EXPECT_EQ(Receive(rtmp).ret, ERROR_BAD_AGGREGATE);
  EXPECT_EQ(log.Texts("error").back(), "invalid aggregate message type. ret=2024");
  EXPECT_EQ(Receive(rtmp).data, "before");
}

TEST_F(Connected, PacketsKeepTheirTypeAndOnlyMediaItsTimestamp) {
  const Bytes metadata = Cat({Str("onMetaData"), Object({{"width", Num(320)}})});
  // Sent as type 15 and delivered as type 18, yet with its leading zero byte still in front, so a
  // reader of the data has to step over it.
  const Bytes amf3 = Cat({B({0x00}), Str("onTextData"), Null()});
  const Bytes ping = B({0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
  ASSERT_NO_FATAL_FAILURE(Start(Msg(18, metadata, 1, 777) + Msg(15, amf3, 1, 778) + Msg(4, ping, 0, 779) +
                                Msg(9, B({0x17, 0x01, 0, 0, 0}), 1, 780) + Msg(22, Bytes(), 1, 790)));
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  // Script data and control messages were sent with 777 to 779 but are expected with 0; the video
  // packet keeps its 780.
  struct Want {
    char type;
    int timestamp;
    Bytes data;
  } wants[] = {{18, 0, metadata}, {18, 0, amf3}, {4, 0, ping}, {9, 780, B({0x17, 0x01, 0, 0, 0})}};
  for (const Want& w : wants) {
    const ReceivedPacket p = Receive(rtmp);
    ASSERT_EQ(p.ret, 0);
    EXPECT_EQ(p.type, w.type);
    EXPECT_EQ(p.timestamp, w.timestamp);
    EXPECT_EQ(AsBytes(p.data), w.data);
  }
}

TEST_F(Connected, TheNextCommandsNameIsReadIntoTheCallersBuffer) {
  const std::string long_name(200, 'n');
  ASSERT_NO_FATAL_FAILURE(Start(Msg(9, B({0x17, 0x01}), 1) +
                                Msg(20, Cat({Str("onStatus"), Num(0), Null(), Object({{"code", Str("c")}})}), 1) +
                                Msg(18, Cat({Str(long_name), Null()}), 1)));
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  // The video message comes first. The call consumes it, returns 0 and leaves the buffer alone, so
  // a caller must preset the buffer to tell that no name was read.
  char name[128] = "untouched";
  EXPECT_EQ(fr_conn_read_command_name(rtmp, name), 0);
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(fr_conn_read_command_name(rtmp, name), 0);
  EXPECT_STREQ(name, "onStatus");
  // A script data message has its name read too, cut to 127 characters and a terminator.
  fr_conn_read_command_name(rtmp, name);
  EXPECT_EQ(std::string(name), long_name.substr(0, 127));
}

// The client that a second handshake replaces still points at the buffer lent to its last send;
// the buffer stays the caller's. The server does not answer the second handshake.
TEST_F(Connected, AnotherHandshakeAfterALentSendLeavesTheBufferToTheCaller) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  // The memory belongs to a std::string, so a client that released it would free what it did not
  // allocate.
  std::string lent = wire::Payload(300, 9);
  const std::string original = lent;
  ASSERT_EQ(fr_conn_send_av_packet(rtmp, 9, 40, &lent[0], static_cast<int>(lent.size())), 0);
  // Keeps the unanswered second handshake short.
  fr_conn_set_timeouts(rtmp, 100, 100);
  EXPECT_EQ(fr_conn_plain_handshake(rtmp), ERROR_SOCKET_TIMED_OUT);
  // Closed here and not in TearDown, so that the comparison comes after the last clean-up that
  // could touch the buffer.
  fr_conn_close(rtmp);
  rtmp = nullptr;
  EXPECT_EQ(lent, original);
}

TEST_F(Connected, PlayCreatesAStreamAndPlaysTheUrlsStream) {
  // Prepared answer to the request with transaction id 2, which creates the stream. Its id of 3
  // differs from the usual 1, so the test sees that the server's value is used.
  ASSERT_NO_FATAL_FAILURE(Start(Msg(20, Result(2, Num(3)))));
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  ASSERT_EQ(fr_conn_begin_play(rtmp), 0);
  EXPECT_EQ(rtmp->stream_id, 3);
}

// The script stops reading after the connect; the sender fills the socket and blocks until
// the shutdown. No time-out is set, so nothing else could end the send.
TEST_F(Connected, AShutdownFromAnotherThreadEndsABlockedSend) {
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  // Built without Start, whose script drains at once and whose handle has a time-out of 1000 ms;
  // either would keep the send from blocking for good.
  server.reset(new ScriptServer([=](ScriptConnection& c) {
    if (!c.Handshake() || !c.Send(Msg(20, ConnectResult(Null())))) return;
    // Bounded, so the script ends even if the test stops before it resumes it.
    resumed.wait_for(std::chrono::seconds(10));
    c.Drain();
  }));
  rtmp = fr_conn_open(server->Url("live/cam1").c_str());
  fr_conn_set_timeouts(rtmp, -1, -1);
  ASSERT_EQ(fr_conn_open_transport(rtmp), 0);
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  // -1 ms is no time-out: connecting kept it instead of giving 30 s.
  EXPECT_EQ(rtmp->send_timeout_us, -1000);
  EXPECT_EQ(SocketOption(rtmp, SO_SNDTIMEO), 0xFFFFFFFFu);

  auto sender = std::async(std::launch::async, [this] {
    const std::string frame = wire::Payload(1 << 20, 3);
    for (int i = 0; i < 512; i++) {
      // A new array for each message, because the call below takes it over and releases it on
      // failure too; the sender has nothing left to free.
      char* data = new char[frame.size()];
      std::memcpy(data, frame.data(), frame.size());
      FrSharedPtrMessage* msg = nullptr;
      int ret = fr_make_rtmp_message_or_free(9, static_cast<uint32_t>(i * 40), data, static_cast<int>(frame.size()), 1, &msg);
      if (ret == 0) ret = rtmp->client->send_message_then_free(msg, 1);
      if (ret != 0) return ret;
    }
    // Reached only if all 512 frames of 1 MiB went out, in which case the send never blocked and
    // the expected error is missed.
    return 0;
  });
  // Half a gigabyte cannot go out to a server that does not read.
  ExpectShutdownEnds(sender, 500, [this] { return fr_conn_shutdown(rtmp); }, ERROR_SOCKET_SEND);
  // Lets the script drain and finish now; otherwise joining it would wait for the rest of the 10
  // s.
  resume.set_value();
}

TEST_F(Connected, AShutdownFromAnotherThreadEndsABlockedReceive) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  // Removed only after "connect" was answered, so that a failure up to there still times out while
  // the receive below can be ended by the shutdown alone.
  fr_conn_set_timeouts(rtmp, -1, -1);
  auto reader = std::async(std::launch::async, [this] { return Receive(rtmp).ret; });
  ExpectShutdownEnds(reader, 300, [this] { return fr_conn_shutdown(rtmp); }, ERROR_SOCKET_RECV);
}

// Every byte each way counted once, as the server counted them.
TEST_F(Connected, ByteCountsMatchWhatTheServerSawAfterAKnownTransfer) {
  // Publishing uses three answers: transactions 2 and 3 carry no value, 4 carries the stream id.
  // The 5000 bytes of video stay behind them for the test to read.
  ASSERT_NO_FATAL_FAILURE(Start(Msg(20, Result(2, Undefined())) + Msg(20, Result(3, Undefined())) +
                                Msg(20, Result(4, Num(1))) + Msg(9, Bytes(5000, 0x11), 1)));
  ASSERT_EQ(fr_conn_send_connect(rtmp), 0);
  ASSERT_EQ(fr_conn_begin_publish(rtmp), 0);
  const std::string frame = wire::Payload(300000, 5);
  for (int i = 0; i < 10; i++) {
    char* data = new char[frame.size()];
    std::memcpy(data, frame.data(), frame.size());
    FrSharedPtrMessage* msg = nullptr;
    ASSERT_EQ(fr_make_rtmp_message_or_free(9, static_cast<uint32_t>(i * 40), data, static_cast<int>(frame.size()),
                                           rtmp->stream_id, &msg),
              0);
    ASSERT_EQ(rtmp->client->send_message_then_free(msg, rtmp->stream_id), 0);
  }
  // Reading the server's last message brings the client's receive count up to what the server
  // sent.
  const ReceivedPacket p = Receive(rtmp);
  ASSERT_EQ(p.ret, 0);
  EXPECT_EQ(p.data.size(), 5000u);
  // Taken before the close, since the client object goes with the handle.
  const int64_t client_sent = rtmp->client->get_send_bytes();
  const int64_t client_received = rtmp->client->get_recv_bytes();
  // Ten frames of 300000 bytes are 3000000 of payload; chunk headers and commands must put the
  // count above that.
  EXPECT_GT(client_sent, 3000000);
  fr_conn_close(rtmp);
  rtmp = nullptr;
  // The script stores its counts after the close has ended its drain, so they are not valid before
  // this join.
  ASSERT_TRUE(server->Join());
  EXPECT_EQ(received.load(), client_sent);
  EXPECT_EQ(sent.load(), client_received);
}

}  // namespace
