/*
 * Turns running byte counts into kilobit rates for the two directions of a connection. Each slice
 * keeps a total made of carried bytes plus the growth of the attached counter; take_samples
 * refreshes that growth and then lets the slices start or close their windows. Averages and byte
 * totals read an attached counter at the moment of the call, while window rates and deltas rest on
 * the last stored reading. A chained statistic is therefore driven in the order resample, read the
 * deltas, reset_deltas.
 */
#include "flowrelay/rtmp/bitrate.h"

#include "flowrelay/media/clock.h"
#include "flowrelay/media/contract.h"

namespace {

constexpr int64_t k30sMs = 30 * 1000;
constexpr int64_t k1mMs = 60 * 1000;
constexpr int64_t k5mMs = 5 * 60 * 1000;
constexpr int64_t k60mMs = 60 * 60 * 1000;

void start_window(FrKbpsWindowSample* sample, int64_t now, int64_t total) {
  if (sample->time > 0) return;
  sample->kbps = 0;
  sample->time = now;
  sample->bytes = total;
}

// Divides by the time that really passed, not by the nominal length, so a late sample still gives
// a true rate: 5,000,000 bytes over 40,000 ms in the 30 s window give 5,000,000 * 8 / 40,000 =
// 1000 kbps. The lengths are positive, so the early return also rules out a zero divisor.
void close_window(FrKbpsWindowSample* sample, int64_t length_ms, int64_t now, int64_t total) {
  if (now - sample->time <= length_ms) return;
  sample->kbps = static_cast<int>((total - sample->bytes) * 8 / (now - sample->time));
  sample->time = now;
  sample->bytes = total;
}

// Counter changes are carried into the slice: bytes seen through the old counter stay counted.
void attach_slice(FrKbpsSlice* slice, IFrProtocolStatistic* counter, int64_t (IFrProtocolStatistic::*reading)()) {
  if (slice->start_ms == 0) slice->start_ms = fr_cached_time_ms();
  // The old counter is read once more before io is replaced, so it must still be alive here.
  // Attached at 1000 and now at 1500, it leaves 500 carried bytes.
  if (slice->io != nullptr) slice->carried_bytes += (slice->io->*reading)() - slice->io_base;
  slice->io = counter;
  slice->io_base = slice->io_last = counter != nullptr ? (counter->*reading)() : 0;
  slice->take_sample();
}

// By reference: through a pointer, g++ -O2 with the sanitizers takes the slice for uninitialised.
int64_t slice_bytes(const FrKbpsSlice& slice, int64_t (IFrProtocolStatistic::*reading)()) {
  int64_t current = slice.io != nullptr ? (slice.io->*reading)() : slice.io_last;
  return slice.carried_bytes + current - slice.io_base;
}

int average_kbps(int64_t bytes, int64_t start_ms) {
  int64_t duration = fr_cached_time_ms() - start_ms;
  // A query in the same cached millisecond as the attachment has no duration to divide by.
  if (duration <= 0) return 0;
  return static_cast<int>(bytes * 8 / duration);
}

}  // namespace

FrKbpsWindowSample::FrKbpsWindowSample() : bytes(0), time(0), kbps(0) {}

FrKbpsSlice::FrKbpsSlice() : io(nullptr), carried_bytes(0), start_ms(0), io_base(0), io_last(0), delta_base(0) {}

FrKbpsSlice::~FrKbpsSlice() = default;

int64_t FrKbpsSlice::total_bytes() { return carried_bytes + io_last - io_base; }

void FrKbpsSlice::take_sample() {
  int64_t now = fr_cached_time_ms();
  int64_t total = total_bytes();
  start_window(&sample_30s, now, total);
  start_window(&sample_1m, now, total);
  start_window(&sample_5m, now, total);
  start_window(&sample_60m, now, total);
  close_window(&sample_30s, k30sMs, now, total);
  close_window(&sample_1m, k1mMs, now, total);
  close_window(&sample_5m, k5mMs, now, total);
  close_window(&sample_60m, k60mMs, now, total);
}

IKbpsDelta::IKbpsDelta() = default;

IKbpsDelta::~IKbpsDelta() = default;

FrKbps::FrKbps() = default;

FrKbps::~FrKbps() = default;

void FrKbps::attach_counters(IFrProtocolStatistic* in, IFrProtocolStatistic* out) {
  attach_slice(&recv_slice, in, &IFrProtocolStatistic::get_recv_bytes);
  attach_slice(&send_slice, out, &IFrProtocolStatistic::get_send_bytes);
}

int FrKbps::send_kbps() { return average_kbps(get_send_bytes(), send_slice.start_ms); }

int FrKbps::receive_kbps() { return average_kbps(get_recv_bytes(), recv_slice.start_ms); }

int FrKbps::send_kbps_30s() { return send_slice.sample_30s.kbps; }

int FrKbps::receive_kbps_30s() { return recv_slice.sample_30s.kbps; }

int FrKbps::send_kbps_5m() { return send_slice.sample_5m.kbps; }

int FrKbps::receive_kbps_5m() { return recv_slice.sample_5m.kbps; }

void FrKbps::add_delta(IKbpsDelta* delta) {
  fr_assert(delta);
  recv_slice.io_last += delta->received_bytes_delta();
  send_slice.io_last += delta->sent_bytes_delta();
}

void FrKbps::take_samples() {
  // total_bytes works from io_last, so both readings are refreshed before the windows look at
  // them.
  if (send_slice.io != nullptr) send_slice.io_last = send_slice.io->get_send_bytes();
  if (recv_slice.io != nullptr) recv_slice.io_last = recv_slice.io->get_recv_bytes();
  recv_slice.take_sample();
  send_slice.take_sample();
}

int FrKbps::memory_size() { return static_cast<int>(sizeof(FrKbps)); }

int64_t FrKbps::get_recv_bytes() { return slice_bytes(recv_slice, &IFrProtocolStatistic::get_recv_bytes); }

int64_t FrKbps::get_send_bytes() { return slice_bytes(send_slice, &IFrProtocolStatistic::get_send_bytes); }

void FrKbps::resample() { take_samples(); }

int64_t FrKbps::sent_bytes_delta() { return send_slice.total_bytes() - send_slice.delta_base; }

int64_t FrKbps::received_bytes_delta() { return recv_slice.total_bytes() - recv_slice.delta_base; }

// Makes the stored totals the new base. Bytes picked up by a resample between reading the deltas
// and this call would appear in no delta.
void FrKbps::reset_deltas() {
  send_slice.delta_base = send_slice.total_bytes();
  recv_slice.delta_base = recv_slice.total_bytes();
}
