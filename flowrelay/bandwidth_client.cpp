/*
 * Runs the client's half of a bandwidth test that the server directs over an already connected
 * RTMP client. fr_conn_check_bandwidth clears the outputs and calls run_test, which goes through
 * the steps in the fixed order of the exchange: play start, play stop, publish start, publishing,
 * publish stop, final report. The steps receive through the fr_bwtest_wait_packet functions, which
 * drop whatever their predicate does not match, so a step taken out of order would discard the
 * command another one needs. The first non-zero result ends the test and is passed up unchanged.
 */
#include "flowrelay/bandwidth_client.h"

#include <string>

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/clock.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/portability.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/rtmp_client.h"
#include "flowrelay/rtmp_context.h"

namespace {

constexpr const char* kPublishData = "FR band check data from server's publishing......";
constexpr int64_t kThrottleSleepUs = 100 * 1000;

// A number of the server's that becomes an int, when the object has it; out keeps its value
// otherwise. NaN and numbers beyond the int range are refused.
int read_int(FrAmf0Object* data, const char* name, int* out) {
  FrAmf0Any* value = data->get_if_number(name);
  if (value == nullptr) return 0;
  // Converting into a local keeps a refused number from touching *out.
  int converted = 0;
  int ret = fr_amf0_number_to_int(value->as_number(), converted);
  if (ret != 0) {
    fr_error("read bandwidth check %s of %g failed. ret=%d", name, value->as_number(), ret);
    return ret;
  }
  *out = converted;
  return 0;
}

// The rate of everything sent on the connection since start, or -1 while no time has passed.
int64_t sent_kbps(FrRtmpClient* client, int64_t start_ms) {
  // The clock is a cached value, so callers refresh it first; without that the elapsed time would
  // stand still.
  const int64_t elapsed_ms = fr_cached_time_ms() - start_ms;
  if (elapsed_ms < 1) return -1;
  // Bits per millisecond equal kilobits per second: 250000 bytes in 1000 ms are 2000 kbps.
  return client->get_send_bytes() * 8 / elapsed_ms;
}

}  // namespace

// Plain functions around the packet's own tests, so that each fits FrBandwidthPredicate and can be
// passed to the wait functions.
bool fr_bwtest_is_play_start(FrBandwidthPacket* packet) { return packet->is_start_play_bytes(); }
bool fr_bwtest_is_play_stop(FrBandwidthPacket* packet) { return packet->is_stop_play_bytes(); }
bool fr_bwtest_is_publish_start(FrBandwidthPacket* packet) { return packet->is_start_publish_bytes(); }
bool fr_bwtest_is_publish_stop(FrBandwidthPacket* packet) { return packet->is_stop_publish_bytes(); }
bool fr_bwtest_is_finished(FrBandwidthPacket* packet) { return packet->is_finished(); }

int fr_bwtest_wait_packet_keep(FrRtmpClient* client, FrBandwidthPredicate predicate, FrBandwidthPacket** result) {
  *result = nullptr;
  for (;;) {
    FrCommonMessage* msg = nullptr;
    FrBandwidthPacket* pkt = nullptr;
    int ret = client->expect_packet<FrBandwidthPacket>(&msg, &pkt);
    if (ret != 0) return ret;
    // Both guards sit inside the loop, so a message that does not match is freed before the next
    // one is received.
    FrAutoFree(FrCommonMessage, msg);
    FrAutoFree(FrBandwidthPacket, pkt);
    if (predicate(pkt)) {
      *result = pkt;
      // Clearing pkt leaves its guard nothing to free; the packet now belongs to the caller.
      pkt = nullptr;
      return 0;
    }
  }
}

int fr_bwtest_wait_packet(FrRtmpClient* client, FrBandwidthPredicate predicate) {
  FrBandwidthPacket* pkt = nullptr;
  int ret = fr_bwtest_wait_packet_keep(client, predicate, &pkt);
  // On a receive error pkt is still null and the delete does nothing.
  delete pkt;
  return ret;
}

FrBandwidthClient::FrBandwidthClient() : client(nullptr) {}

FrBandwidthClient::~FrBandwidthClient() = default;

int FrBandwidthClient::bind_client(FrRtmpClient* rtmp_client) {
  // Only the pointer is kept, so the client must outlive the test, and it must be bound before
  // run_test since the steps use it unchecked.
  client = rtmp_client;
  return 0;
}

// Returns at the first failing step, in which case *end_time is not written and the figures not
// yet read keep the values the caller gave them.
int FrBandwidthClient::run_test(int64_t* start_time, int64_t* end_time, int* play_kbps, int* publish_kbps,
                                int* play_bytes, int* publish_bytes, int* play_duration, int* publish_duration) {
  fr_refresh_time_cache();
  *start_time = fr_cached_time_ms();

  int ret = 0;
  if ((ret = await_play_start()) != 0) return ret;
  if ((ret = play_phase()) != 0) return ret;
  if ((ret = await_play_stop()) != 0) return ret;
  // Starting from 0 matters: a value the server leaves out stays 0, and publish_phase then refuses
  // it with ERROR_BANDWIDTH_ARGS.
  int duration_ms = 0;
  int limit_kbps = 0;
  if ((ret = await_publish_start(&duration_ms, &limit_kbps)) != 0) return ret;
  if ((ret = publish_phase(duration_ms, limit_kbps)) != 0) return ret;
  if ((ret = finish_publish()) != 0) return ret;
  FrBandwidthPacket* report = nullptr;
  if ((ret = await_finish(&report)) != 0) return ret;
  // From here on the report is freed on every return, including those for a refused number.
  FrAutoFree(FrBandwidthPacket, report);

  // The final reply has already gone out in await_finish, so a number refused here fails the call
  // but not the exchange with the server.
  if ((ret = read_int(report->data, "play_kbps", play_kbps)) != 0) return ret;
  if ((ret = read_int(report->data, "publish_kbps", publish_kbps)) != 0) return ret;
  if ((ret = read_int(report->data, "play_bytes", play_bytes)) != 0) return ret;
  if ((ret = read_int(report->data, "publish_bytes", publish_bytes)) != 0) return ret;
  if ((ret = read_int(report->data, "play_time", play_duration)) != 0) return ret;
  if ((ret = read_int(report->data, "publish_time", publish_duration)) != 0) return ret;

  fr_refresh_time_cache();
  *end_time = fr_cached_time_ms();
  return 0;
}

int FrBandwidthClient::await_play_start() {
  int ret = fr_bwtest_wait_packet(client, fr_bwtest_is_play_start);
  if (ret != 0) return ret;
  if ((ret = client->send_packet_then_free(FrBandwidthPacket::make_starting_play_bytes(), 0)) != 0) {
    fr_error("send bandwidth check start play message failed. ret=%d", ret);
  }
  return ret;
}

int FrBandwidthClient::play_phase() { return 0; }

// Play data still queued ahead of the stop command is received and dropped by this wait, because
// it does not match the predicate.
int FrBandwidthClient::await_play_stop() {
  int ret = fr_bwtest_wait_packet(client, fr_bwtest_is_play_stop);
  if (ret != 0) return ret;
  if ((ret = client->send_packet_then_free(FrBandwidthPacket::make_stopped_play_bytes(), 0)) != 0) {
    fr_error("send bandwidth check stop play message failed. ret=%d", ret);
  }
  return ret;
}

int FrBandwidthClient::await_publish_start(int* duration_ms, int* limit_kbps) {
  FrBandwidthPacket* start = nullptr;
  int ret = fr_bwtest_wait_packet_keep(client, fr_bwtest_is_publish_start, &start);
  if (ret != 0) return ret;
  {
    // The inner scope frees the command once its two numbers are copied out, before the reply is
    // sent.
    FrAutoFree(FrBandwidthPacket, start);
    if ((ret = read_int(start->data, "duration_ms", duration_ms)) != 0) return ret;
    if ((ret = read_int(start->data, "limit_kbps", limit_kbps)) != 0) return ret;
  }
  if ((ret = client->send_packet_then_free(FrBandwidthPacket::make_starting_publish_bytes(), 0)) != 0) {
    fr_error("send bandwidth check start publish message failed. ret=%d", ret);
  }
  return ret;
}

// Sends ever larger packets until duration_ms has passed, pausing whenever the average rate since
// the start is above limit_kbps. The duration is checked only before a packet is built, so a pause
// can carry the phase past it.
int FrBandwidthClient::publish_phase(int duration_ms, int limit_kbps) {
  int ret = 0;
  if (duration_ms <= 0) {
    ret = ERROR_BANDWIDTH_ARGS;
    fr_error("server must specifies the duration, ret=%d", ret);
    return ret;
  }
  if (limit_kbps <= 0) {
    ret = ERROR_BANDWIDTH_ARGS;
    fr_error("server must specifies the play kbp, ret=%d", ret);
    return ret;
  }

  fr_refresh_time_cache();
  const int64_t start_ms = fr_cached_time_ms();
  int item_count = 1;
  while (fr_cached_time_ms() - start_ms < duration_ms) {
    FrBandwidthPacket* pkt = FrBandwidthPacket::make_publishing();
    // The index serves as the property name, which keeps the names within one packet distinct.
    for (int i = 0; i < item_count; i++) pkt->data->set(std::to_string(i), FrAmf0Any::new_string(kPublishData));
    // Packets carry 1, 3, 5, ... strings, so the load climbs quickly towards the limit: after 10
    // packets 100 strings have been sent.
    item_count += 2;
    if ((ret = client->send_packet_then_free(pkt, 0)) != 0) {
      fr_error("send bandwidth check publish messages failed. ret=%d", ret);
      return ret;
    }

    fr_refresh_time_cache();
    // A clock that steps back makes the rate unknown, not a division by zero.
    int64_t kbps = sent_kbps(client, start_ms);
    // Nothing is sent in here, so the average falls only as time passes. With 50000 bytes counted
    // after 200 ms the rate is 2000 kbps; under a limit of 1000 the loop goes on until 400 ms have
    // elapsed. An unknown rate of -1 is below any limit accepted above and ends the wait.
    while (kbps > limit_kbps) {
      fr_refresh_time_cache();
      kbps = sent_kbps(client, start_ms);
      usleep(kThrottleSleepUs);
    }
  }
  return 0;
}

// Here the client speaks first: it announces the stop, waits for the server's own stop command,
// then confirms it. The play phase has no such announcement, as the server ends that one.
int FrBandwidthClient::finish_publish() {
  int ret = client->send_packet_then_free(FrBandwidthPacket::make_stop_publish_bytes(), 0);
  if (ret != 0) {
    fr_error("send bandwidth check stop publish message failed. ret=%d", ret);
    return ret;
  }
  if ((ret = fr_bwtest_wait_packet(client, fr_bwtest_is_publish_stop)) != 0) return ret;
  if ((ret = client->send_packet_then_free(FrBandwidthPacket::make_stopped_publish_bytes(), 0)) != 0) {
    fr_error("send bandwidth check stop publish message failed. ret=%d", ret);
  }
  return ret;
}

int FrBandwidthClient::await_finish(FrBandwidthPacket** result) {
  *result = nullptr;
  FrBandwidthPacket* report = nullptr;
  int ret = fr_bwtest_wait_packet_keep(client, fr_bwtest_is_finished, &report);
  if (ret != 0) return ret;
  if ((ret = client->send_packet_then_free(FrBandwidthPacket::make_final_client_packet(), 0)) != 0) {
    fr_error("send bandwidth check final message failed. ret=%d", ret);
    // *result is still null at this point, so the caller gets no report to delete and it has to be
    // freed here.
    delete report;
    return ret;
  }
  *result = report;
  return 0;
}

// Clearing the outputs is what makes a figure missing from the report read as 0, since read_int
// leaves its target alone in that case. All the output pointers are written unconditionally and
// must be valid.
int fr_conn_check_bandwidth(Context* rtmp, int64_t* start_time, int64_t* end_time, int* play_kbps,
                            int* publish_kbps, int* play_bytes, int* publish_bytes, int* play_duration,
                            int* publish_duration) {
  fr_assert(rtmp != 0);
  *start_time = 0;
  *end_time = 0;
  *play_kbps = 0;
  *publish_kbps = 0;
  *play_bytes = 0;
  *publish_bytes = 0;
  *play_duration = 0;
  *publish_duration = 0;
  fr_assert(rtmp->client != 0);

  FrBandwidthClient bandwidth;
  bandwidth.bind_client(rtmp->client);
  return bandwidth.run_test(start_time, end_time, play_kbps, publish_kbps, play_bytes, publish_bytes, play_duration,
                            publish_duration);
}
