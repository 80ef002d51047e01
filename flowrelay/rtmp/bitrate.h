#pragma once

#include <cstdint>

#include "flowrelay/rtmp/transport.h"

// Rates are kilobits per second (bytes * 8 / ms); times are ms of the process-wide cached clock,
// so the windows only move on when something refreshes that clock.

// One window of a direction: its start and the rate of its last completed period.
struct FrKbpsWindowSample {
  FrKbpsWindowSample();

  // The slice total when the window started.
  int64_t bytes;
  // When it started; 0 until then.
  int64_t time;
  int kbps;
};

// One direction of a connection. Totals survive a change of counter: the bytes counted through
// earlier counters are carried.
class FrKbpsSlice {
 public:
  FrKbpsSlice();
  virtual ~FrKbpsSlice();

  virtual int64_t total_bytes();
  // Starts the windows not yet started and closes every window whose period has passed.
  virtual void take_sample();

  // Not owned; null when none is attached.
  IFrProtocolStatistic* io;
  int64_t carried_bytes;
  int64_t start_ms;
  // The attached counter's reading when it was attached, and its latest with deltas added since.
  int64_t io_base;
  int64_t io_last;
  FrKbpsWindowSample sample_30s;
  FrKbpsWindowSample sample_1m;
  FrKbpsWindowSample sample_5m;
  FrKbpsWindowSample sample_60m;
  // The slice total when the deltas were last reset.
  int64_t delta_base;
};

// A source of byte deltas that a statistic can absorb.
class IKbpsDelta {
 public:
  IKbpsDelta();
  virtual ~IKbpsDelta();

  virtual void resample() = 0;
  virtual int64_t sent_bytes_delta() = 0;
  virtual int64_t received_bytes_delta() = 0;
  virtual void reset_deltas() = 0;
};

// The traffic of one connection in both directions: averages since the first attachment and
// windows of 30 s, 1 min, 5 min and 60 min. Itself a byte counter and a delta source, so that
// statistics can be chained.
class FrKbps : public virtual IFrProtocolStatistic, public virtual IKbpsDelta {
 public:
  FrKbps();
  ~FrKbps() override;

  // in counts received bytes, out sent bytes; either may be null. Not owned.
  virtual void attach_counters(IFrProtocolStatistic* in, IFrProtocolStatistic* out);
  virtual int send_kbps();
  virtual int receive_kbps();
  virtual int send_kbps_30s();
  virtual int receive_kbps_30s();
  virtual int send_kbps_5m();
  virtual int receive_kbps_5m();
  // Adds the source's deltas to the totals without taking a sample.
  virtual void add_delta(IKbpsDelta* delta);
  virtual void take_samples();
  virtual int memory_size();

  int64_t get_recv_bytes() override;
  int64_t get_send_bytes() override;

  void resample() override;
  int64_t sent_bytes_delta() override;
  int64_t received_bytes_delta() override;
  void reset_deltas() override;

 private:
  FrKbpsSlice recv_slice;
  FrKbpsSlice send_slice;
};
