// The blocking socket layer over real loopback connections, in both builds (under wine over the
// real Winsock).
#include "flowrelay/socket_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/blocked_call.h"
#include "flowrelay/media/error.h"
#include "peers/loopback_listener.h"

namespace {

using blocked_call::Clock;
using blocked_call::ExpectShutdownEnds;
using blocked_call::MsSince;

// The test's side of a connection: a listener on a free loopback port and, once the socket
// under test has connected, the accepted peer. Plain blocking Winsock.
class Peer {
 public:
  Peer() {
    fr_socket_startup();
    listener_ = ListenOnLoopback(&port_);
  }
  ~Peer() {
    Close();
    closesocket(listener_);
    fr_socket_cleanup();
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return port_; }

  bool Accept() {
    conn_ = accept(listener_, nullptr, nullptr);
    if (conn_ == INVALID_SOCKET) return false;
    SetOption(SO_RCVTIMEO, 10000);
    return true;
  }
  void SetOption(int option, int value) {
    DWORD v = static_cast<DWORD>(value);
    setsockopt(conn_, SOL_SOCKET, option, reinterpret_cast<const char*>(&v), sizeof v);
  }
  bool Send(const std::string& bytes) {
    return send(conn_, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
  }
  // Everything until the other side closes or shuts down, the connection fails or 10 s pass;
  // *end is 0 for the end of the stream and the Winsock error otherwise (a reset, a time-out).
  std::string ReceiveAll(int* end = nullptr) {
    std::string got;
    char buf[65536];
    int n;
    while ((n = recv(conn_, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    if (end) *end = n == 0 ? 0 : WSAGetLastError();
    return got;
  }
  // The other side's bytes until it goes, then the close of this side.
  std::string ReceiveAllAndClose(int* end) {
    std::string got = ReceiveAll(end);
    Close();
    return got;
  }
  // A peer that talks and never reads: sends until a send fails, stop is set or 10 s pass.
  void Talk(const std::atomic<bool>& stop) {
    const std::string chatter(16384, 'c');
    const Clock::time_point start = Clock::now();
    while (!stop && MsSince(start) < 10000 && Send(chatter)) {
    }
  }
  void Close() {
    if (conn_ != INVALID_SOCKET) closesocket(conn_);
    conn_ = INVALID_SOCKET;
  }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET conn_ = INVALID_SOCKET;
  int port_ = 0;
};

// A pattern that shows any gap, repeat or reordering.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t k = 0; k < size; k++) bytes[k] = static_cast<char>((k * 7 + k / 251) & 0xFF);
  return bytes;
}

class SyncSocket : public testing::Test {
 protected:
  void SetUp() override {
    skt_ = fr_sync_socket_new();
    ASSERT_NE(skt_, nullptr);
    ASSERT_EQ(fr_sync_socket_open(skt_), 0);
  }
  void TearDown() override {
    peer_.Close();
    fr_sync_socket_delete(skt_);
  }
  void Connect() {
    ASSERT_EQ(fr_sync_socket_connect(skt_, "127.0.0.1", peer_.port()), 0);
    ASSERT_TRUE(peer_.Accept());
  }
  static DWORD SocketOption(SOCKET s, int level, int option) {
    DWORD value = 0;
    int length = sizeof value;
    EXPECT_EQ(getsockopt(s, level, option, reinterpret_cast<char*>(&value), &length), 0);
    return value;
  }

  Peer peer_;
  FrBlockSyncSocket* skt_ = nullptr;
};

TEST(SyncSocketRecord, StartsWithNoSocketNoTimeOutsAndNoBytes) {
  FrBlockSyncSocket* skt = fr_sync_socket_new();
  ASSERT_NE(skt, nullptr);
  EXPECT_EQ(skt->socket_fd, INVALID_SOCKET);
  EXPECT_EQ(fr_sync_socket_get_recv_timeout(skt), -1);
  EXPECT_EQ(fr_sync_socket_get_send_timeout(skt), -1);
  EXPECT_EQ(fr_sync_socket_get_recv_bytes(skt), 0);
  EXPECT_EQ(fr_sync_socket_get_send_bytes(skt), 0);
  EXPECT_TRUE(fr_sync_socket_is_never_timeout(skt, -1));
  EXPECT_FALSE(fr_sync_socket_is_never_timeout(skt, 0));
  fr_sync_socket_delete(skt);
  fr_sync_socket_delete(nullptr);
}

// Each record holds one Winsock start-up: with none left, sockets cannot be made.
TEST(SyncSocketRecord, DeletingAnUnopenedRecordReleasesItsStartup) {
  FrBlockSyncSocket* skt = fr_sync_socket_new();
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  closesocket(s);
  fr_sync_socket_delete(skt);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(SyncSocket, ConnectFailsOnAClosedPortABadAddressAndAPortOutOfRange) {
  int port = 0;
  SOCKET closed = ListenOnLoopback(&port, false);
  ASSERT_NE(closed, INVALID_SOCKET);
  EXPECT_EQ(fr_sync_socket_connect(skt_, "127.0.0.1", port), ERROR_TCP_CONNECT);
  closesocket(closed);
  FrBlockSyncSocket* other = fr_sync_socket_new();
  ASSERT_EQ(fr_sync_socket_open(other), 0);
  EXPECT_EQ(fr_sync_socket_connect(other, "127.0.0.1", peer_.port() + 65536), ERROR_TCP_CONNECT);
  EXPECT_EQ(fr_sync_socket_connect(other, "not an address", peer_.port()), ERROR_TCP_CONNECT);
  fr_sync_socket_delete(other);
}

TEST_F(SyncSocket, TimeOutsReachTheSocketInWholeMillisecondsAndTurnCoalescingOff) {
  Connect();
  EXPECT_EQ(SocketOption(skt_->socket_fd, IPPROTO_TCP, TCP_NODELAY), 0u);
  EXPECT_EQ(fr_sync_socket_set_recv_timeout(skt_, 30000000), 0);
  EXPECT_EQ(SocketOption(skt_->socket_fd, SOL_SOCKET, SO_RCVTIMEO), 30000u);
  EXPECT_NE(SocketOption(skt_->socket_fd, IPPROTO_TCP, TCP_NODELAY), 0u);
  EXPECT_EQ(fr_sync_socket_set_send_timeout(skt_, 2000999), 0);
  EXPECT_EQ(SocketOption(skt_->socket_fd, SOL_SOCKET, SO_SNDTIMEO), 2000u);
  EXPECT_EQ(fr_sync_socket_get_send_timeout(skt_), 2000999);
  for (int64_t us : {int64_t{-1}, int64_t{500}}) {
    EXPECT_EQ(fr_sync_socket_set_recv_timeout(skt_, us), 0);
    EXPECT_EQ(SocketOption(skt_->socket_fd, SOL_SOCKET, SO_RCVTIMEO), 0u);
    EXPECT_EQ(fr_sync_socket_get_recv_timeout(skt_), us);
  }
}

TEST(SyncSocketRecord, ATimeOutOnNoSocketIsAWinsockErrorAndIsNotStored) {
  FrBlockSyncSocket* skt = fr_sync_socket_new();
  EXPECT_EQ(fr_sync_socket_set_recv_timeout(skt, 1000000), WSAENOTSOCK);
  EXPECT_EQ(fr_sync_socket_set_send_timeout(skt, 1000000), WSAENOTSOCK);
  EXPECT_EQ(fr_sync_socket_get_recv_timeout(skt), -1);
  EXPECT_EQ(fr_sync_socket_get_send_timeout(skt), -1);
  fr_sync_socket_delete(skt);
}

TEST_F(SyncSocket, ReceivesFullyOverPiecesAndCountsEachByteOnce) {
  Connect();
  const std::string bytes = Pattern(3073);
  std::thread sender([&] {
    peer_.Send(bytes.substr(0, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    peer_.Send(bytes.substr(1, 1536));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    peer_.Send(bytes.substr(1537));
  });
  std::string got(3073, '\0');
  int64_t nread = 0;
  EXPECT_EQ(fr_sync_socket_recv_fully(skt_, &got[0], got.size(), &nread), 0);
  sender.join();
  EXPECT_EQ(nread, 3073);
  EXPECT_EQ(fr_sync_socket_get_recv_bytes(skt_), 3073);
  EXPECT_TRUE(got == bytes);
  nread = 5;
  EXPECT_EQ(fr_sync_socket_recv_fully(skt_, &got[0], 0, &nread), 0);
  EXPECT_EQ(nread, 0);
}

TEST_F(SyncSocket, APeerThatClosesEndsTheNextReceiveWithAReset) {
  Connect();
  ASSERT_TRUE(peer_.Send("abc"));
  peer_.Close();
  char buf[16];
  int64_t nread = 0;
  EXPECT_EQ(fr_sync_socket_recv(skt_, buf, sizeof buf, &nread), 0);
  EXPECT_EQ(nread, 3);
  errno = 0;
  EXPECT_EQ(fr_sync_socket_recv(skt_, buf, sizeof buf, &nread), ERROR_SOCKET_RECV);
  EXPECT_EQ(errno, 10054);
  EXPECT_EQ(nread, 0);
  nread = 7;
  EXPECT_EQ(fr_sync_socket_recv_fully(skt_, buf, sizeof buf, &nread), ERROR_SOCKET_RECV);
  EXPECT_EQ(nread, 7);
  EXPECT_EQ(fr_sync_socket_get_recv_bytes(skt_), 3);
}

TEST_F(SyncSocket, AReceiveTimeOutEndsASilentWait) {
  Connect();
  ASSERT_EQ(fr_sync_socket_set_recv_timeout(skt_, 200000), 0);
  char buf[16];
  int64_t nread = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(fr_sync_socket_recv(skt_, buf, sizeof buf, &nread), ERROR_SOCKET_TIMED_OUT);
  const int64_t took = MsSince(start);
  EXPECT_GE(took, 190);
  EXPECT_LT(took, 5000);
  EXPECT_EQ(nread, -1);
  // The connection is still there.
  ASSERT_TRUE(peer_.Send("x"));
  EXPECT_EQ(fr_sync_socket_recv(skt_, buf, sizeof buf, &nread), 0);
  EXPECT_EQ(nread, 1);
}

// A peer that sends a byte every 20 ms meets every receive's own time-out; the exchange's one
// deadline ends the whole of it, also when bytes are waiting, and bounds a blocked send too. An
// inner deadline cannot reach past the outer one, and once both have gone transfers are bounded
// by their own time-outs again.
TEST_F(SyncSocket, AnExchangeDeadlineBoundsEveryTransferHoweverThePeerPacesItsBytes) {
  Connect();
  ASSERT_EQ(fr_sync_socket_set_recv_timeout(skt_, 200000), 0);
  std::atomic<bool> stop(false);
  std::thread dripper([&] {
    for (int i = 0; i < 500 && !stop && peer_.Send("d"); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  std::string got(1000, '\0');
  Clock::time_point start = Clock::now();
  {
    FrSocketDeadline exchange(skt_, 300000);
    FrSocketDeadline inner(skt_, 5000000);
    EXPECT_EQ(fr_sync_socket_recv_fully(skt_, &got[0], got.size(), nullptr), ERROR_SOCKET_TIMED_OUT);
  }
  int64_t took = MsSince(start);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 1500);
  stop = true;
  dripper.join();

  // Bytes wait, yet the deadline has passed.
  ASSERT_TRUE(peer_.Send("waiting"));
  char buf[16];
  {
    FrSocketDeadline passed(skt_, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(fr_sync_socket_recv(skt_, buf, sizeof buf, nullptr), ERROR_SOCKET_TIMED_OUT);
  }
  int64_t nread = 0;
  EXPECT_EQ(fr_sync_socket_recv(skt_, buf, sizeof buf, &nread), 0);
  EXPECT_GT(nread, 0);

  // A peer that does not read; the send itself has no time-out.
  const std::string bytes = Pattern(64 << 20);
  start = Clock::now();
  {
    FrSocketDeadline exchange(skt_, 300000);
    EXPECT_EQ(fr_sync_socket_send(skt_, bytes.data(), bytes.size(), nullptr), ERROR_SOCKET_TIMED_OUT);
  }
  took = MsSince(start);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 1500);
  FrSocketDeadline without_socket(nullptr, 1000);
}

// A large send to a peer that reads slowly still goes out whole.
TEST_F(SyncSocket, SendsEveryByteOfALargeBufferToASlowReader) {
  Connect();
  ASSERT_EQ(fr_sync_socket_set_send_timeout(skt_, 10000000), 0);
  const std::string bytes = Pattern(8 << 20);
  auto received = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return peer_.ReceiveAll();
  });
  int64_t nwrite = 0;
  EXPECT_EQ(fr_sync_socket_send(skt_, bytes.data(), bytes.size(), &nwrite), 0);
  EXPECT_EQ(nwrite, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(fr_sync_socket_get_send_bytes(skt_), static_cast<int64_t>(bytes.size()));
  shutdown(skt_->socket_fd, SD_SEND);
  EXPECT_TRUE(received.get() == bytes);
}

// More buffers than one gather send takes (wine refuses more than 1024 at once).
TEST_F(SyncSocket, GatherWriteSendsTheBuffersInOrderAndSkipsEmptyOnes) {
  Connect();
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 2500; i++) sizes.push_back(i % 5 == 0 ? 0 : (i * 4099) % 4000 + 1);
  size_t total = 0;
  for (size_t size : sizes) total += size;
  std::string bytes = Pattern(total);
  std::vector<iovec> iov;
  size_t at = 0;
  for (size_t size : sizes) {
    iov.push_back(iovec{size > 0 ? &bytes[at] : nullptr, size});
    at += size;
  }
  auto received = std::async(std::launch::async, [&] { return peer_.ReceiveAll(); });
  int64_t nwrite = 0;
  EXPECT_EQ(fr_sync_socket_writev(skt_, iov.data(), static_cast<int>(iov.size()), &nwrite), 0);
  EXPECT_EQ(nwrite, static_cast<int64_t>(total));
  EXPECT_EQ(fr_sync_socket_writev(skt_, iov.data(), 1, &nwrite), 0);
  EXPECT_EQ(nwrite, 0);
  EXPECT_EQ(fr_sync_socket_get_send_bytes(skt_), static_cast<int64_t>(total));
  shutdown(skt_->socket_fd, SD_SEND);
  EXPECT_TRUE(received.get() == bytes);
}

// The send time-out bounds the whole call; what went out before it is counted and is exactly
// what the peer gets.
TEST_F(SyncSocket, ASendTimeOutFailsAndCountsWhatWentOut) {
  Connect();
  ASSERT_EQ(fr_sync_socket_set_send_timeout(skt_, 200000), 0);
  const std::string bytes = Pattern(32 << 20);
  int64_t nwrite = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(fr_sync_socket_send(skt_, bytes.data(), bytes.size(), &nwrite), ERROR_SOCKET_TIMED_OUT);
  const int64_t took = MsSince(start);
  EXPECT_GE(took, 190);
  EXPECT_LT(took, 5000);
  EXPECT_EQ(nwrite, -1);
  const int64_t sent = fr_sync_socket_get_send_bytes(skt_);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int64_t>(bytes.size()));
  shutdown(skt_->socket_fd, SD_SEND);
  const std::string got = peer_.ReceiveAll();
  EXPECT_EQ(static_cast<int64_t>(got.size()), sent);
  EXPECT_TRUE(got == bytes.substr(0, got.size()));
}

TEST_F(SyncSocket, WaitReadableSeesDataAndACloseWithinItsMillisecond) {
  Connect();
  EXPECT_EQ(fr_sync_socket_wait_readable(skt_, 1), 0);
  ASSERT_TRUE(peer_.Send("m"));
  int r = 0;
  for (int i = 0; i < 2000 && r == 0; i++) r = fr_sync_socket_wait_readable(skt_, 1);
  EXPECT_EQ(r, 1);
  char c;
  ASSERT_EQ(fr_sync_socket_recv(skt_, &c, 1, nullptr), 0);
  EXPECT_EQ(fr_sync_socket_wait_readable(skt_, 1), 0);
  peer_.Close();
  r = 0;
  for (int i = 0; i < 2000 && r == 0; i++) r = fr_sync_socket_wait_readable(skt_, 1);
  EXPECT_EQ(r, 1);
}

// Bytes that the peer sent and nobody read must not turn the close into a reset, which would drop
// what the stack has not sent yet. The peer reads only once the close is under way, so most of
// the stream is still in this side's send queue when it begins.
TEST_F(SyncSocket, ACloseWithUnreadBytesWaitingStillDeliversEveryByteSent) {
  Connect();
  ASSERT_TRUE(peer_.Send("a status that is never read"));
  ASSERT_EQ(fr_sync_socket_set_recv_timeout(skt_, 5000000), 0);
  ASSERT_EQ(fr_sync_socket_set_send_timeout(skt_, 5000000), 0);
  const std::string bytes = Pattern(1 << 20);
  ASSERT_EQ(fr_sync_socket_send(skt_, bytes.data(), bytes.size(), nullptr), 0);
  int r = 0;
  for (int i = 0; i < 2000 && r == 0; i++) r = fr_sync_socket_wait_readable(skt_, 1);
  ASSERT_EQ(r, 1);

  std::promise<void> closing;
  auto received = std::async(std::launch::async, [&] {
    closing.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int end = -1;
    std::string got = peer_.ReceiveAllAndClose(&end);
    return std::make_pair(got, end);
  });
  closing.set_value();
  fr_sync_socket_delete(skt_);
  skt_ = nullptr;
  const std::pair<std::string, int> got = received.get();
  EXPECT_EQ(got.second, 0) << "the peer's connection was reset";
  EXPECT_EQ(got.first.size(), bytes.size());
  EXPECT_TRUE(got.first == bytes);
}

// A peer that neither reads nor closes, or one that never stops talking, holds the close no
// longer than the receive time-out or a second; after a shutdown, or once a transfer has timed
// out on a peer that is stuck, the close does not wait.
TEST_F(SyncSocket, TheCloseWaitsForThePeerOnlySoLong) {
  struct Case {
    int64_t recv_timeout_us;
    bool talking;
    bool shut_down;
    bool timed_out;
    int64_t min_ms;
    int64_t max_ms;
  };
  const Case cases[] = {
      {200000, false, false, false, 180, 900},
      {-1, false, false, false, 950, 3000},
      {30000000, true, false, false, 950, 3000},
      {30000000, false, true, false, 0, 150},
      {30000000, false, false, true, 0, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recv_timeout_us);
    FrBlockSyncSocket* skt = fr_sync_socket_new();
    ASSERT_EQ(fr_sync_socket_open(skt), 0);
    ASSERT_EQ(fr_sync_socket_connect(skt, "127.0.0.1", peer_.port()), 0);
    peer_.Close();
    ASSERT_TRUE(peer_.Accept());
    ASSERT_EQ(fr_sync_socket_set_recv_timeout(skt, c.recv_timeout_us), 0);
    std::atomic<bool> stop(false);
    std::thread talker;
    if (c.talking) talker = std::thread([&] { peer_.Talk(stop); });
    if (c.shut_down) fr_sync_socket_shutdown(skt);
    if (c.timed_out) {
      char byte;
      FrSocketDeadline exchange(skt, 20000);
      ASSERT_EQ(fr_sync_socket_recv(skt, &byte, 1, nullptr), ERROR_SOCKET_TIMED_OUT);
    }
    const Clock::time_point start = Clock::now();
    fr_sync_socket_delete(skt);
    const int64_t took = MsSince(start);
    stop = true;
    if (talker.joinable()) talker.join();
    EXPECT_GE(took, c.min_ms);
    EXPECT_LT(took, c.max_ms);
    if (!c.talking) {
      // Nothing was left unread: the peer sees the end of the stream, not a reset.
      int end = -1;
      EXPECT_EQ(peer_.ReceiveAll(&end), "");
      EXPECT_EQ(end, 0);
    }
  }
}

// The other thread's call is blocked without a time-out; the shutdown must end it promptly.
TEST_F(SyncSocket, AShutdownFromAnotherThreadEndsABlockedReceive) {
  Connect();
  auto blocked = std::async(std::launch::async, [&] {
    char buf[16];
    int64_t nread = 0;
    return fr_sync_socket_recv(skt_, buf, sizeof buf, &nread);
  });
  ExpectShutdownEnds(blocked, 200, [&] { return fr_sync_socket_shutdown(skt_); }, ERROR_SOCKET_RECV);
  // The peer sees the end of the stream.
  EXPECT_EQ(peer_.ReceiveAll(), "");
}

TEST_F(SyncSocket, AShutdownFromAnotherThreadEndsABlockedSend) {
  Connect();
  const std::string bytes = Pattern(64 << 20);
  auto blocked = std::async(std::launch::async, [&] {
    int64_t nwrite = 0;
    return fr_sync_socket_send(skt_, bytes.data(), bytes.size(), &nwrite);
  });
  ExpectShutdownEnds(blocked, 300, [&] { return fr_sync_socket_shutdown(skt_); }, ERROR_SOCKET_SEND);
}

TEST_F(SyncSocket, AfterAShutdownEveryTransferFails) {
  Connect();
  ASSERT_TRUE(peer_.Send("waiting"));
  EXPECT_EQ(fr_sync_socket_shutdown(skt_), 0);
  char buf[16];
  int64_t n = 0;
  EXPECT_EQ(fr_sync_socket_recv(skt_, buf, sizeof buf, &n), ERROR_SOCKET_RECV);
  EXPECT_EQ(fr_sync_socket_send(skt_, "x", 1, &n), ERROR_SOCKET_SEND);
  EXPECT_EQ(fr_sync_socket_get_recv_bytes(skt_), 0);
  EXPECT_EQ(fr_sync_socket_get_send_bytes(skt_), 0);
}

// The stream as the protocol sees it: through the interfaces, with one pair of counters for
// both sides.
TEST(SocketStream, ServesTheTransportInterfacesOverItsOwnSocket) {
  Peer peer;
  SimpleSocketStream* stream = new SimpleSocketStream();
  ASSERT_NE(stream->io_handle(), nullptr);
  ASSERT_EQ(stream->open_socket(), 0);
  ASSERT_EQ(stream->connect_to("127.0.0.1", peer.port()), 0);
  ASSERT_TRUE(peer.Accept());
  IFrProtocolReaderWriter* io = stream;
  IFrProtocolReader* reader = io;
  IFrProtocolWriter* writer = io;
  EXPECT_TRUE(io->never_times_out(-1));
  EXPECT_FALSE(io->never_times_out(0));
  reader->set_recv_timeout(1500000);
  writer->set_send_timeout(2500000);
  EXPECT_EQ(reader->get_recv_timeout(), 1500000);
  EXPECT_EQ(writer->get_send_timeout(), 2500000);
  EXPECT_EQ(stream->io_handle()->recv_timeout_us, 1500000);

  char hello[] = "hello";
  EXPECT_EQ(writer->write(hello, 5, nullptr), 0);
  char tail[] = "tail";
  iovec iov[] = {{hello, 5}, {tail, 4}};
  EXPECT_EQ(writer->writev(iov, 2, nullptr), 0);
  ASSERT_TRUE(peer.Send("abcdef"));
  char buf[6];
  EXPECT_EQ(reader->read_fully(buf, 6, nullptr), 0);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(stream->wait_readable(1), 0);
  EXPECT_EQ(reader->get_recv_bytes(), 6);
  EXPECT_EQ(writer->get_send_bytes(), 14);
  EXPECT_EQ(static_cast<IFrProtocolStatistic*>(reader), static_cast<IFrProtocolStatistic*>(writer));

  EXPECT_EQ(stream->shutdown_socket(), 0);
  EXPECT_EQ(reader->read(buf, 6, nullptr), ERROR_SOCKET_RECV);
  EXPECT_EQ(peer.ReceiveAll(), "hellohellotail");
  delete reader;
}

}  // namespace
