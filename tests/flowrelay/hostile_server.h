// Scripted servers that answer a client up to a stage and then, instead of the next answer,
// drip or chatter. Each would hold a client that bounds only its single receives for as long as
// the server goes on: 5 s here, after which the script closes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "flowrelay/blocked_call.h"
#include "flowrelay/rtmp/server_replies.h"
#include "peers/rtmp_script_server.h"

namespace hostile_server {

using Misbehaviour = void (*)(ScriptConnection&);

// S0 S1 S2, one byte every 50 ms.
inline void DripsTheHandshake(ScriptConnection& c) { c.Drip(server_replies::ServerHandshake()); }

// A 32 KB video message, one byte every 50 ms.
inline void DripsAMessage(ScriptConnection& c) {
  c.Drip(server_replies::Msg(9, server_replies::Bytes(32768, 0x27), 1));
}

inline void PingsFiveThousandTimesASecond(ScriptConnection& c) {
  std::string pings;
  for (int i = 0; i < 50; i++) pings += server_replies::Msg(4, server_replies::B({0x00, 0x06, 0x00, 0x00, 0x00, 0x01}));
  c.Chatter("", pings, 10);
}

// A message of no bytes opens a chunk stream; each further one is a single type-3 header.
inline void SendsAnEmptyMessageEveryPointFourSeconds(ScriptConnection& c) {
  c.Chatter(wire::Fmt0(5, 0, 0, 9, 1), wire::Fmt3(5), 400);
}

// The answers a server gives before it misbehaves: none (it reads C0 C1 only), the handshake,
// also "connect", or also "createStream" (for play and publish alike) and then the given bytes.
enum class Answered { kNothing, kHandshake, kConnect, kCreateStream };

inline ScriptServer::Script Script(Answered answered, Misbehaviour misbehave, const std::string& then = "") {
  return [=](ScriptConnection& c) {
    using server_replies::Msg;
    using server_replies::Num;
    bool ready = answered == Answered::kNothing ? c.ReadExactly(FR_HANDSHAKE_C0C1_SIZE) : c.Handshake();
    if (ready && answered >= Answered::kConnect) ready = c.Send(Msg(20, server_replies::ConnectResult(server_replies::Null())));
    // The publisher's "createStream" is its fourth request, the player's its second.
    if (ready && answered == Answered::kCreateStream) {
      ready = c.Send(Msg(20, server_replies::Result(2, Num(1))) + Msg(20, server_replies::Result(4, Num(1))) + then);
    }
    if (ready) misbehave(c);
  };
}

struct Stall {
  Answered answered;
  Misbehaviour misbehave;
};

// Each stall against a server of its own: start (which connects to it) fails with -1 within
// min_ms to max_ms.
inline void ExpectEachStallFailsWithin(std::initializer_list<Stall> stalls, const std::function<long(ScriptServer&)>& start,
                                       int64_t min_ms, int64_t max_ms) {
  int n = 0;
  for (const Stall& stall : stalls) {
    SCOPED_TRACE("stall " + std::to_string(n++));
    ScriptServer server(Script(stall.answered, stall.misbehave));
    const blocked_call::Clock::time_point begun = blocked_call::Clock::now();
    EXPECT_EQ(start(server), -1);
    const int64_t took = blocked_call::MsSince(begun);
    EXPECT_GE(took, min_ms);
    EXPECT_LT(took, max_ms);
  }
}

}  // namespace hostile_server
