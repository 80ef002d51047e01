// Winsock behaviour the code relies on, checked against the same expectations in both builds:
// under wine this is the real Winsock, on Linux the stand-in.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts Winsock for each test and closes the tracked sockets before WSACleanup, also when an
// ASSERT has ended the test early.
class Winsock : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    EXPECT_EQ(MAKEWORD(2, 2), data.wVersion);
  }
  void TearDown() override {
    for (SOCKET s : open) closesocket(s);
    WSACleanup();
  }

  // Hands the socket back unchanged, so it can wrap the creating call. INVALID_SOCKET is passed on
  // but not recorded, leaving the check to the caller.
  SOCKET Track(SOCKET s) {
    if (s != INVALID_SOCKET) open.push_back(s);
    return s;
  }

  static sockaddr_in Loopback(u_short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    return a;
  }

  // Returns the port in host byte order, or 0 on failure. Needed because Bound lets the system
  // choose the port.
  static u_short PortOf(SOCKET s) {
    sockaddr_in a{};
    int length = sizeof(a);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
  }

  SOCKET Bound(int type) {
    SOCKET s = Track(socket(AF_INET, type, 0));
    // Port 0 asks for any free port, so tests do not collide with each other or with other
    // programs.
    sockaddr_in a = Loopback(0);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return INVALID_SOCKET;
    return s;
  }

  // A connected TCP pair on loopback; *listener is left listening.
  bool Pair(SOCKET* client, SOCKET* server, SOCKET* listener) {
    *listener = Bound(SOCK_STREAM);
    if (*listener == INVALID_SOCKET || listen(*listener, 4) != 0) return false;
    *client = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a = Loopback(PortOf(*listener));
    // The backlog completes the connection before accept is called, so a single thread can do both
    // ends with blocking sockets.
    if (connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
    *server = Track(accept(*listener, nullptr, nullptr));
    return *server != INVALID_SOCKET;
  }

  std::vector<SOCKET> open;
};

// Uses no fixture, because SetUp would already have started Winsock. Startups are counted: after
// two startups and one cleanup, sockets still work, and the second cleanup ends it.
TEST(WinsockStartup, CallsBeforeStartupFail) {
  EXPECT_EQ(INVALID_SOCKET, socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
  EXPECT_EQ(SOCKET_ERROR, WSACleanup());
  WSADATA data;
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  EXPECT_EQ(0, WSACleanup());
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_NE(INVALID_SOCKET, s);
  closesocket(s);
  EXPECT_EQ(0, WSACleanup());
}

TEST_F(Winsock, RefusedNonBlockingConnectIsAnExceptionNotWritable) {
  SOCKET closed = Bound(SOCK_STREAM);  // bound, never listening: connections are refused
  ASSERT_NE(INVALID_SOCKET, closed);
  SOCKET s = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  u_long on = 1;
  ASSERT_EQ(0, ioctlsocket(s, FIONBIO, &on));
  sockaddr_in a = Loopback(PortOf(closed));
  ASSERT_EQ(SOCKET_ERROR, connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  const int error = WSAGetLastError();
  if (error == WSAECONNREFUSED) return;  // refused at once: nothing left to wait for
  ASSERT_EQ(WSAEWOULDBLOCK, error);

  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval limit = {5, 0};
  // Winsock ignores the first argument. The result of 1 counts the socket in one set only: a
  // refused connect shows up in the exception set, where POSIX systems would report it as
  // writable.
  ASSERT_EQ(1, select(0, nullptr, &writable, &failed, &limit));
  EXPECT_FALSE(FD_ISSET(s, &writable));
  EXPECT_TRUE(FD_ISSET(s, &failed));
  // select tells only that the connect failed; the reason is fetched through SO_ERROR.
  int so_error = 0;
  int length = sizeof(so_error);
  ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length));
  EXPECT_EQ(WSAECONNREFUSED, so_error);
}

TEST_F(Winsock, ReceiveTimeOutIsADwordOfMillisecondsAndEndsWithWsaeTimedOut) {
  SOCKET client, server, listener;
  ASSERT_TRUE(Pair(&client, &server, &listener));
  // Winsock takes a DWORD of milliseconds here, where POSIX systems take a timeval.
  const DWORD ms = 150;
  ASSERT_EQ(0, setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms)));
  DWORD read_back = 0;
  int length = sizeof(read_back);
  ASSERT_EQ(0, getsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&read_back), &length));
  EXPECT_EQ(ms, read_back);
  EXPECT_EQ(static_cast<int>(sizeof(DWORD)), length);
  char c;
  // The peer sends nothing, so the receive can only end by its time-out.
  EXPECT_EQ(SOCKET_ERROR, recv(client, &c, 1, 0));
  EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
}

TEST_F(Winsock, OversizeDatagramFailsWithWsaeMsgSizeAndIsGone) {
  SOCKET receiver = Bound(SOCK_DGRAM);
  SOCKET sender = Track(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  ASSERT_NE(INVALID_SOCKET, receiver);
  sockaddr_in to = Loopback(PortOf(receiver));
  char data[100];
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i);
  ASSERT_EQ(100, sendto(sender, data, 100, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  ASSERT_EQ(4, sendto(sender, data, 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));

  char buffer[10];
  sockaddr_in from{};
  int from_length = sizeof(from);
  // The 100-byte datagram meets a 10-byte buffer: the first 10 bytes are stored, the other 90 are
  // dropped and the call fails. The next receive therefore gets the 4-byte datagram, not the
  // remainder.
  EXPECT_EQ(SOCKET_ERROR, recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_length));
  EXPECT_EQ(WSAEMSGSIZE, WSAGetLastError());
  EXPECT_EQ(0, std::memcmp(buffer, data, sizeof(buffer)));
  EXPECT_EQ(4, recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_length));
  // The sender was never bound explicitly; its first sendto gave it a port.
  EXPECT_EQ(PortOf(sender), ntohs(from.sin_port));
}

TEST_F(Winsock, SendingToAClosedPeerFailsWithoutEndingTheProcess) {
  SOCKET client, server, listener;
  ASSERT_TRUE(Pair(&client, &server, &listener));
  closesocket(server);
  // Taken off the list so that TearDown does not close the same handle again.
  open.erase(std::find(open.begin(), open.end(), server));
  char data[1024] = {};
  int result = 0;
  // The first sends may succeed, because the failure shows only after the peer's reset has come
  // back. The loop allows about one second, 200 times 5 ms.
  for (int i = 0; i < 200 && result != SOCKET_ERROR; ++i) {
    result = send(client, data, sizeof(data), 0);
    Sleep(5);
  }
  ASSERT_EQ(SOCKET_ERROR, result);
  const int error = WSAGetLastError();
  EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << error;
}

TEST_F(Winsock, ClosedPeerIsReadableAndAcceptedSocketsInheritNonBlocking) {
  SOCKET listener = Bound(SOCK_STREAM);
  ASSERT_EQ(0, listen(listener, 4));
  u_long on = 1;
  ASSERT_EQ(0, ioctlsocket(listener, FIONBIO, &on));
  SOCKET client = Track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in a = Loopback(PortOf(listener));
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  timeval limit = {5, 0};
  // Waits until the connection is queued, since accept on the non-blocking listener would
  // otherwise be able to fail with WSAEWOULDBLOCK.
  ASSERT_EQ(1, select(0, &readable, nullptr, nullptr, &limit));
  SOCKET server = Track(accept(listener, nullptr, nullptr));
  ASSERT_NE(INVALID_SOCKET, server);
  char c;
  // No data has been sent, so returning at once shows that the accepted socket took over the
  // listener's non-blocking mode.
  EXPECT_EQ(SOCKET_ERROR, recv(server, &c, 1, 0));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());

  ASSERT_EQ(0, shutdown(client, SD_SEND));
  // select overwrites the set with its result, so it is rebuilt before each call.
  FD_ZERO(&readable);
  FD_SET(server, &readable);
  ASSERT_EQ(1, select(0, &readable, nullptr, nullptr, &limit));
  // Zero bytes marks the orderly end of the stream, which select reports as readable.
  EXPECT_EQ(0, recv(server, &c, 1, 0));
  EXPECT_EQ(SOCKET_ERROR, send(client, "x", 1, 0));
  EXPECT_EQ(WSAESHUTDOWN, WSAGetLastError());
}

// The connection probes an idle socket with 1 ms: every probe waits that long, none returns at once.
TEST_F(Winsock, SelectOnAnIdleSocketWaitsItsTimeOut) {
  SOCKET client, server, listener;
  ASSERT_TRUE(Pair(&client, &server, &listener));
  const DWORD start = GetTickCount();
  for (int i = 0; i < 50; ++i) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(client, &readable);
    timeval limit = {0, 1000};
    ASSERT_EQ(0, select(0, &readable, nullptr, nullptr, &limit));
  }
  // 50 waits of 1 ms make 50 ms; the bound of 45 leaves some room for the coarse tick count.
  EXPECT_GE(GetTickCount() - start, 45u);
}

// Reads until the peer closes or fails.
std::string ReceiveAll(SOCKET s) {
  std::string got;
  char buffer[65536];
  int n;
  while ((n = recv(s, buffer, sizeof(buffer), 0)) > 0) got.append(buffer, static_cast<size_t>(n));
  return got;
}

// Wine refuses more than 1024 buffers in one call (WSAEMSGSIZE); the socket layer passes at most
// that many.
TEST_F(Winsock, GatherSendTakesEveryBufferInOrder) {
  SOCKET client, server, listener;
  ASSERT_TRUE(Pair(&client, &server, &listener));
  std::string bytes;
  std::vector<size_t> sizes;
  // Every seventh buffer is empty, the others hold 1 to 400 bytes: i = 0 gives 0, i = 1 gives 132,
  // i = 4 gives 125.
  for (size_t i = 0; i < 1024; ++i) sizes.push_back(i % 7 == 0 ? 0 : (i * 131) % 400 + 1);
  for (size_t size : sizes) {
    // The value depends on the position, and the division by 256 keeps the pattern from repeating
    // every 256 bytes: position 0 gives 0, position 256 gives 1. Misplaced blocks therefore show
    // up in the comparison.
    for (size_t k = 0; k < size; ++k) bytes.push_back(static_cast<char>((bytes.size() * 13 + bytes.size() / 256) & 0xFF));
  }
  std::vector<WSABUF> buffers;
  size_t at = 0;
  for (size_t size : sizes) {
    // The pointers go into bytes, which must not grow from here on. Empty buffers carry a null
    // pointer.
    buffers.push_back(WSABUF{static_cast<ULONG>(size), size > 0 ? &bytes[at] : nullptr});
    at += size;
  }
  std::string got;
  // Reads while the blocking send runs; without a reader the send could wait forever once the
  // socket buffers are full.
  std::thread reader([&] { got = ReceiveAll(server); });
  DWORD sent = 0;
  const int result = WSASend(client, buffers.data(), static_cast<DWORD>(buffers.size()), &sent, 0, nullptr, nullptr);
  // Saved now, because the calls below may change the last error.
  const int error = WSAGetLastError();
  // Ends the reader's loop, so the join can return. The ASSERT comes after the join, since leaving
  // the test with a joinable thread would terminate the process.
  shutdown(client, SD_SEND);
  reader.join();
  ASSERT_EQ(0, result) << error;
  EXPECT_EQ(bytes.size(), sent);
  EXPECT_TRUE(got == bytes);
}

// A peer that reads nothing: the socket takes what fits, reports that count, then would block.
TEST_F(Winsock, NonBlockingGatherSendReportsWhatTheSocketTook) {
  SOCKET client, server, listener;
  ASSERT_TRUE(Pair(&client, &server, &listener));
  u_long on = 1;
  ASSERT_EQ(0, ioctlsocket(client, FIONBIO, &on));
  std::string block(1 << 20, 'q');
  // Both entries share one 1 MiB block, so each call offers 2 MiB and soon exceeds what the socket
  // can hold.
  WSABUF buffers[] = {{static_cast<ULONG>(block.size()), &block[0]}, {static_cast<ULONG>(block.size()), &block[0]}};
  size_t total = 0;
  int error = 0;
  for (int i = 0; i < 1000 && error == 0; ++i) {
    DWORD sent = 0;
    if (WSASend(client, buffers, 2, &sent, 0, nullptr, nullptr) == 0) {
      EXPECT_GT(sent, 0u);
      total += sent;
    } else {
      error = WSAGetLastError();
    }
  }
  EXPECT_EQ(WSAEWOULDBLOCK, error);
  EXPECT_GT(total, 0u);
  on = 0;
  ASSERT_EQ(0, ioctlsocket(client, FIONBIO, &on));
  std::string got;
  // The reader starts only after the socket has refused more, so total is final and must equal
  // what arrives.
  std::thread reader([&] { got = ReceiveAll(server); });
  shutdown(client, SD_SEND);
  reader.join();
  EXPECT_EQ(total, got.size());
}

TEST_F(Winsock, NamesResolveIntoThreadStorage) {
  // The result belongs to Winsock and is reused by later lookups on the same thread: it is not
  // freed, and all checks on h come before the next gethostbyname.
  hostent* h = gethostbyname("127.0.0.1");
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(AF_INET, h->h_addrtype);
  ASSERT_EQ(4, h->h_length);
  ASSERT_NE(nullptr, h->h_addr_list[0]);
  EXPECT_EQ(0, std::memcmp(h->h_addr_list[0], "\x7f\x00\x00\x01", 4));
  EXPECT_EQ(nullptr, gethostbyname("bad..host"));
  EXPECT_NE(0, WSAGetLastError());

  EXPECT_EQ(htonl(0x0A000107), inet_addr("10.0.1.7"));
  EXPECT_EQ(INADDR_NONE, inet_addr("not an address"));
  in_addr addr;
  addr.s_addr = htonl(0xC0A80001);
  EXPECT_STREQ("192.168.0.1", inet_ntoa(addr));
}

}  // namespace
