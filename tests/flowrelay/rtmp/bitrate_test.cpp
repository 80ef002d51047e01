/*
 * Feeds FrKbps with byte counts from hand-set counters and from a real socket pair, moves a fake
 * clock, and compares totals and rates with figures worked out beforehand. A test attaches
 * counters, changes their totals, lets time pass and then takes a sample; the rates are read after
 * that sample, while the byte totals can be read without one. Counts also come in as deltas, and
 * one statistic can feed another. The last test has a receiving thread running beside the test
 * thread.
 */
#include "flowrelay/rtmp/bitrate.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <string>
#include <thread>

#include "flowrelay/fake_clock.h"
#include "flowrelay/media/clock.h"
#include "peers/loopback_transport.h"

namespace {

// The totals are plain fields that a test sets directly, so a counter can start above zero or jump
// by a chosen amount.
class Counter : public IFrProtocolStatistic {
 public:
  int64_t get_recv_bytes() override { return recv; }
  int64_t get_send_bytes() override { return send; }
  int64_t recv = 0;
  int64_t send = 0;
};

// The amounts stay pending until reset_deltas() clears both; resample() has nothing to gather
// because the test writes them itself.
class Delta : public IKbpsDelta {
 public:
  void resample() override {}
  int64_t sent_bytes_delta() override { return sent; }
  int64_t received_bytes_delta() override { return received; }
  void reset_deltas() override { sent = received = 0; }
  int64_t sent = 0;
  int64_t received = 0;
};

// The cached clock on a test source: time moves only when a test says so.
class Bitrate : public testing::Test {
 protected:
  // Scales milliseconds to the clock's microseconds, then refreshes the cache; without the
  // refresh, readers of the cached time would still see the old value.
  void Pass(int64_t ms) {
    clock.Advance(ms * 1000);
    fr_refresh_time_cache();
  }
  FrFakeClock clock;
};

TEST_F(Bitrate, NothingAttachedReadsZero) {
  FrKbps kbps;
  EXPECT_EQ(kbps.get_recv_bytes(), 0);
  EXPECT_EQ(kbps.get_send_bytes(), 0);
  Pass(1000);
  kbps.take_samples();
  EXPECT_EQ(kbps.send_kbps(), 0);
  EXPECT_EQ(kbps.receive_kbps(), 0);
  EXPECT_EQ(kbps.send_kbps_30s(), 0);
  EXPECT_EQ(kbps.receive_kbps_5m(), 0);
  EXPECT_EQ(kbps.memory_size(), static_cast<int>(sizeof(FrKbps)));
}

TEST_F(Bitrate, TotalsSurviveAChangeOfCounter) {
  FrKbps kbps;
  Counter first;
  first.recv = 1000;
  // The 1000 bytes already counted become the baseline, so the total starts at 0 and a counter at
  // 5000 reads as 4000.
  kbps.attach_counters(&first, nullptr);
  EXPECT_EQ(kbps.get_recv_bytes(), 0);
  first.recv = 5000;
  EXPECT_EQ(kbps.get_recv_bytes(), 4000);

  Counter second;
  second.recv = 200;
  // The 4000 bytes of the first counter are kept and the second gets its own baseline of 200, so
  // its step to 300 adds 100 and gives 4100.
  kbps.attach_counters(&second, nullptr);
  EXPECT_EQ(kbps.get_recv_bytes(), 4000);
  second.recv = 300;
  EXPECT_EQ(kbps.get_recv_bytes(), 4100);

  kbps.attach_counters(nullptr, nullptr);
  second.recv = 900;
  EXPECT_EQ(kbps.get_recv_bytes(), 4100);
}

TEST_F(Bitrate, DetachingKeepsWhatTheCounterCounted) {
  FrKbps kbps;
  Counter counter;
  counter.recv = 1000;
  kbps.attach_counters(&counter, nullptr);
  counter.recv = 5000;
  // No total was read since the counter moved, so the detach itself has to collect the 5000 - 1000
  // bytes.
  kbps.attach_counters(nullptr, nullptr);
  EXPECT_EQ(kbps.get_recv_bytes(), 4000);
}

TEST_F(Bitrate, ThirtySecondWindowClosesOnlyAfterItsLength) {
  FrKbps kbps;
  Counter counter;
  kbps.attach_counters(&counter, &counter);
  // 3750125 bytes are 30001000 bits, which over 30001 ms make exactly 1000 kbps.
  counter.recv = 3750125;
  Pass(30000);
  kbps.take_samples();
  EXPECT_EQ(kbps.receive_kbps_30s(), 0);
  // At exactly 30000 ms the window is still open and reads 0; one more millisecond closes it.
  Pass(1);
  kbps.take_samples();
  EXPECT_EQ(kbps.receive_kbps_30s(), 1000);
  EXPECT_EQ(kbps.receive_kbps(), 1000);
  EXPECT_EQ(kbps.send_kbps_30s(), 0);

  // The window keeps its rate until its next period completes, whatever the traffic meanwhile.
  counter.recv += 10 * 1000 * 1000;
  Pass(20000);
  kbps.take_samples();
  EXPECT_EQ(kbps.receive_kbps_30s(), 1000);
  EXPECT_EQ(kbps.receive_kbps_5m(), 0);
}

TEST_F(Bitrate, FiveMinuteWindowAndTheAverage) {
  FrKbps kbps;
  Counter counter;
  kbps.attach_counters(nullptr, &counter);
  // 1.25 MB every 10 s: 1000 kbps throughout; refreshes stay below the clock's jump limit.
  for (int i = 0; i < 31; ++i) {
    counter.send += 1250000;
    Pass(10000);
    kbps.take_samples();
  }
  // The 31 steps reach 310000 ms, past the window's 300000 ms, and 38750000 bytes * 8 / 310000 ms
  // is 1000.
  EXPECT_EQ(kbps.send_kbps_5m(), 1000);
  EXPECT_EQ(kbps.send_kbps_30s(), 1000);
  EXPECT_EQ(kbps.send_kbps(), 1000);
  EXPECT_EQ(kbps.receive_kbps(), 0);
}

TEST_F(Bitrate, DeltasAddWithoutASample) {
  FrKbps kbps;
  Delta delta;
  delta.received = 100;
  delta.sent = 50;
  kbps.add_delta(&delta);
  EXPECT_EQ(kbps.get_recv_bytes(), 100);
  EXPECT_EQ(kbps.get_send_bytes(), 50);
  EXPECT_EQ(kbps.received_bytes_delta(), 100);
  EXPECT_EQ(kbps.sent_bytes_delta(), 50);

  kbps.reset_deltas();
  EXPECT_EQ(kbps.received_bytes_delta(), 0);
  EXPECT_EQ(kbps.sent_bytes_delta(), 0);
  // The source still holds 100 and 50, because the reset above cleared the pending amounts of kbps
  // and not those of delta.
  kbps.add_delta(&delta);
  EXPECT_EQ(kbps.received_bytes_delta(), 100);
  EXPECT_EQ(kbps.sent_bytes_delta(), 50);
  EXPECT_DEATH(kbps.add_delta(nullptr), "delta");
}

TEST_F(Bitrate, StatisticsChain) {
  // A connection's statistic is itself the counter and the delta source of a larger one.
  Counter transport;
  FrKbps connection;
  connection.attach_counters(&transport, &transport);
  FrKbps server;
  server.attach_counters(&connection, &connection);
  FrKbps totals;

  transport.recv = 2000;
  transport.send = 6000;
  EXPECT_EQ(server.get_recv_bytes(), 2000);
  EXPECT_EQ(server.get_send_bytes(), 6000);

  // Each round must resample, add and then reset. The first hands over 2000 received bytes and the
  // second the 500 that came since; without the reset between them the 2000 would be counted
  // twice.
  connection.resample();
  totals.add_delta(&connection);
  connection.reset_deltas();
  transport.recv = 2500;
  connection.resample();
  totals.add_delta(&connection);
  EXPECT_EQ(totals.get_recv_bytes(), 2500);
  EXPECT_EQ(totals.get_send_bytes(), 6000);
}

// Bytes through a real loopback connection: the sending transport counts what it sent, the
// receiving end what it received.
class Receiver : public IFrProtocolStatistic {
 public:
  Receiver() : listener_(INVALID_SOCKET), port_(0) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof addr;
    // The port was left at zero, so the system picks a free one and getsockname() reports it. On
    // failure port_ stays 0 and no thread starts, which the test checks through Port().
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      SOCKET s = accept(listener_, nullptr, nullptr);
      // A peer that goes silent for 10 seconds makes recv() fail, which ends the loop below just
      // as an orderly close does.
      const DWORD limit = 10000;
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
      char buffer[65536];
      int n;
      while (s != INVALID_SOCKET && (n = recv(s, buffer, sizeof buffer, 0)) > 0) received_ += n;
      closesocket(s);
    });
  }
  // The thread uses the listener and Winsock, so it has to finish before either is released.
  ~Receiver() override {
    if (thread_.joinable()) thread_.join();
    closesocket(listener_);
    WSACleanup();
  }

  int Port() const { return port_; }
  // Waits until the peer closed and every byte is in.
  void Drain() {
    if (thread_.joinable()) thread_.join();
  }
  int64_t get_recv_bytes() override { return received_; }
  int64_t get_send_bytes() override { return 0; }

 private:
  SOCKET listener_;
  int port_;
  // Atomic because the receiving thread adds to it while the test thread samples it.
  std::atomic<int64_t> received_{0};
  std::thread thread_;
};

TEST_F(Bitrate, RatesOfALoopbackTransfer) {
  Receiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  LoopbackTransport sender;
  ASSERT_EQ(sender.Connect(receiver.Port()), 0);

  FrKbps kbps;
  kbps.attach_counters(&receiver, &sender);
  std::string block(250000, 'x');
  // 3 MB in twelve steps of 2000 ms of the test clock; the 30-second window closes at 30001 ms.
  for (int i = 0; i < 12; ++i) {
    // The receiver may lag behind the writes, so its total is not compared until the sender has
    // closed and Drain() has returned.
    ASSERT_EQ(sender.write(&block[0], block.size(), nullptr), 0);
    Pass(2000);
    kbps.take_samples();
  }
  sender.Close();
  receiver.Drain();
  ASSERT_EQ(receiver.get_recv_bytes(), 3000000);
  ASSERT_EQ(sender.get_send_bytes(), 3000000);

  // Twelve steps made 24000 ms, so this reaches 30001 ms and closes the window for the first time;
  // 24000000 bits / 30001 ms is 799 in whole kbps.
  Pass(6001);
  kbps.take_samples();
  EXPECT_EQ(kbps.get_recv_bytes(), 3000000);
  EXPECT_EQ(kbps.get_send_bytes(), 3000000);
  EXPECT_EQ(kbps.send_kbps(), 3000000LL * 8 / 30001);
  EXPECT_EQ(kbps.receive_kbps(), 3000000LL * 8 / 30001);
  EXPECT_EQ(kbps.send_kbps_30s(), 3000000LL * 8 / 30001);
  EXPECT_EQ(kbps.receive_kbps_30s(), 3000000LL * 8 / 30001);
}

}  // namespace
