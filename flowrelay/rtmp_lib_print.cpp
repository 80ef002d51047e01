#include "flowrelay/rtmp_lib_print.h"

#include "flowrelay/media/clock.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/rtmp/rtmp_client.h"
#include "flowrelay/rtmp_context.h"

extern "C" {

int64_t fr_conn_sent_bytes(Context* rtmp) {
  fr_assert(rtmp != 0);
  return rtmp->client == nullptr ? 0 : rtmp->client->get_send_bytes();
}

int64_t fr_conn_received_bytes(Context* rtmp) {
  fr_assert(rtmp != 0);
  return rtmp->client == nullptr ? 0 : rtmp->client->get_recv_bytes();
}

int64_t fr_clock_ms() { return fr_refresh_time_cache(); }

}  // extern "C"
