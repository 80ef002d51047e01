#pragma once

#include <cstdint>

class Context;
class FrBandwidthPacket;
class FrRtmpClient;

// The client side of the bandwidth test that a server runs over a connected client: the server
// sends data and stops, lets the client publish for the time and at no more than the rate it
// sets, then reports what it measured. Each step waits for the server's command and answers it.
class FrBandwidthClient {
 public:
  FrBandwidthClient();
  virtual ~FrBandwidthClient();

  FrBandwidthClient(const FrBandwidthClient&) = delete;
  FrBandwidthClient& operator=(const FrBandwidthClient&) = delete;

  // The client is not owned.
  virtual int bind_client(FrRtmpClient* client);
  // Times in ms; the figures of the server's report, 0 for those it does not give.
  virtual int run_test(int64_t* start_time, int64_t* end_time, int* play_kbps, int* publish_kbps, int* play_bytes,
                       int* publish_bytes, int* play_duration, int* publish_duration);
  virtual int await_play_start();
  // The server's play data is dropped by the next wait.
  virtual int play_phase();
  virtual int await_play_stop();
  virtual int await_publish_start(int* duration_ms, int* limit_kbps);
  virtual int publish_phase(int duration_ms, int limit_kbps);
  virtual int finish_publish();
  // The report goes to the caller, who deletes it.
  virtual int await_finish(FrBandwidthPacket** result);

 private:
  FrRtmpClient* client;
};

typedef bool (*FrBandwidthPredicate)(FrBandwidthPacket* packet);

bool fr_bwtest_is_play_start(FrBandwidthPacket* packet);
bool fr_bwtest_is_play_stop(FrBandwidthPacket* packet);
bool fr_bwtest_is_publish_start(FrBandwidthPacket* packet);
bool fr_bwtest_is_publish_stop(FrBandwidthPacket* packet);
bool fr_bwtest_is_finished(FrBandwidthPacket* packet);

// Receives until a bandwidth command that matches arrives, dropping every other message; a
// receive error (the time-out included) ends the wait.
int fr_bwtest_wait_packet(FrRtmpClient* client, FrBandwidthPredicate predicate);
// The same, handing the matching packet to the caller.
int fr_bwtest_wait_packet_keep(FrRtmpClient* client, FrBandwidthPredicate predicate, FrBandwidthPacket** result);

extern "C" {

// The bandwidth test on a connection that has done "connect"; the outputs are cleared first.
int fr_conn_check_bandwidth(Context* rtmp, int64_t* start_time, int64_t* end_time, int* play_kbps,
                            int* publish_kbps, int* play_bytes, int* publish_bytes, int* play_duration,
                            int* publish_duration);

}  // extern "C"
