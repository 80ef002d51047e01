// The gather write over a real loopback connection, in both builds (under wine over Winsock).
#include "flowrelay/media/portability.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A connected loopback pair whose receiving side collects everything that arrives until the
// sender closes, the connection fails or 10 s pass.
class Gather : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fr_socket_startup(), 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    int length = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
    sender_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(sender_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    receiver_ = accept(listener, nullptr, nullptr);
    closesocket(listener);
    ASSERT_NE(receiver_, INVALID_SOCKET);
    SetOption(receiver_, SO_RCVTIMEO, 10000);
  }

  void TearDown() override {
    if (collector_.joinable()) collector_.join();
    if (sender_ != INVALID_SOCKET) closesocket(sender_);
    if (receiver_ != INVALID_SOCKET) closesocket(receiver_);
    fr_socket_cleanup();
  }

  static void SetOption(SOCKET s, int option, int value) {
    DWORD v = static_cast<DWORD>(value);
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&v), sizeof v), 0);
  }

  void Collect(int delay_ms = 0) {
    collector_ = std::thread([this, delay_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      char buf[65536];
      int n;
      while ((n = recv(receiver_, buf, sizeof buf, 0)) > 0) received_.append(buf, static_cast<size_t>(n));
    });
  }

  // Closes the sending side and waits for the collector to see the end.
  std::string Received() {
    shutdown(sender_, SD_SEND);
    collector_.join();
    return received_;
  }

  SOCKET sender_ = INVALID_SOCKET;
  SOCKET receiver_ = INVALID_SOCKET;
  std::thread collector_;
  std::string received_;
};

// Buffers of the given sizes over one byte pattern that shows any gap, repeat or reordering.
struct Buffers {
  explicit Buffers(const std::vector<size_t>& sizes) {
    size_t total = 0;
    for (size_t size : sizes) total += size;
    for (size_t k = 0; k < total; k++) bytes.push_back(static_cast<char>((k * 7 + k / 251) & 0xFF));
    size_t at = 0;
    for (size_t size : sizes) {
      iov.push_back(iovec{size > 0 ? &bytes[at] : nullptr, size});
      at += size;
    }
  }
  std::string bytes;
  std::vector<iovec> iov;
};

TEST_F(Gather, SendsEveryBufferInOrderAndSkipsEmptyOnes) {
  // Every size from empty to 64 KB, every fifth buffer empty.
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 1024; i++) sizes.push_back(i % 5 == 0 ? 0 : (i * 4099) % 65536 + 1);
  Buffers list(sizes);
  SetOption(sender_, SO_SNDBUF, 16384);
  Collect();
  const int64_t n = writev(sender_, list.iov.data(), static_cast<int>(list.iov.size()));
  EXPECT_EQ(n, static_cast<int64_t>(list.bytes.size()));
  const std::string got = Received();
  EXPECT_EQ(got.size(), list.bytes.size());
  EXPECT_TRUE(got == list.bytes);
}

TEST_F(Gather, EmptyBuffersBeforeAndBetweenDoNotEndTheList) {
  char a[] = "head", b[] = "tail";
  iovec iov[] = {{nullptr, 0}, {a, 4}, {nullptr, 0}, {a, 0}, {b, 4}, {nullptr, 0}};
  Collect();
  EXPECT_EQ(writev(sender_, iov, 6), 8);
  EXPECT_EQ(writev(sender_, iov, 1), 0);
  EXPECT_EQ(writev(sender_, iov, 0), 0);
  EXPECT_EQ(Received(), "headtail");
}

// A send time-out while the peer reads nothing: Linux takes part of a buffer and returns the
// count, Windows fails the send. Either the whole list arrives and is reported, or the write
// fails; never a success with bytes missing.
TEST_F(Gather, ASendTimeOutNeverReportsAnIncompleteList) {
  Buffers list({1 << 20, 1 << 20, 1 << 20});
  // The peer's window stays above one loopback segment, so that it reopens as soon as the peer
  // reads.
  SetOption(sender_, SO_SNDBUF, 65536);
  SetOption(receiver_, SO_RCVBUF, 262144);
  SetOption(sender_, SO_SNDTIMEO, 100);
  Collect(150);
  const int64_t n = writev(sender_, list.iov.data(), static_cast<int>(list.iov.size()));
  const int error = WSAGetLastError();
  const std::string got = Received();
  if (n >= 0) {
    EXPECT_EQ(n, static_cast<int64_t>(list.bytes.size()));
    EXPECT_TRUE(got == list.bytes);
  } else {
    EXPECT_EQ(error, WSAETIMEDOUT);
    EXPECT_LT(got.size(), list.bytes.size());
  }
}

TEST_F(Gather, FailsOnceThePeerIsGone) {
  closesocket(receiver_);
  receiver_ = INVALID_SOCKET;
  SetOption(sender_, SO_SNDTIMEO, 5000);
  std::string block(1 << 16, 'z');
  iovec iov[] = {{&block[0], block.size()}};
  int64_t n = 0;
  for (int i = 0; i < 200 && n >= 0; i++) {
    n = writev(sender_, iov, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(n, 0);
}

TEST(GatherWrite, ANonSocketFails) {
  char a[] = "x";
  iovec iov[] = {{a, 1}};
  ASSERT_EQ(fr_socket_startup(), 0);
  EXPECT_LT(writev(INVALID_SOCKET, iov, 1), 0);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(fr_socket_cleanup(), 0);
}

TEST(SocketStartup, EachStartupIsReleasedOnce) {
  ASSERT_EQ(fr_socket_startup(), 0);
  ASSERT_EQ(fr_socket_startup(), 0);
  EXPECT_EQ(fr_socket_cleanup(), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  closesocket(s);
  EXPECT_EQ(fr_socket_cleanup(), 0);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

}  // namespace
