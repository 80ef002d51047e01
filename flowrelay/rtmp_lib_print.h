#pragma once

#include <cstdint>

class Context;

// What a player reports about its connection and the packets it receives.
extern "C" {

// Bytes sent and received on the connection so far; 0 before the handshake.
int64_t fr_conn_sent_bytes(Context* rtmp);
int64_t fr_conn_received_bytes(Context* rtmp);

// Milliseconds of the wall clock, read now; -1 when it cannot be read.
int64_t fr_clock_ms();

}  // extern "C"
