// Both ends of an RTMP connection over memory for the server role's tests: the client's side is
// a chunk protocol of its own that encodes what a client sends, the server runs over those
// bytes, and what the server wrote is read back as messages rendered to text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/bytes.h"
#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/stream.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/chunk_protocol.h"
#include "flowrelay/rtmp/packet.h"
#include "peers/memory_transport.h"

namespace server_wire {

// An AMF0 value as text: strings quoted, objects {k:v,...}, ECMA arrays [k:v,...].
inline std::string ValueText(FrAmf0Any* v) {
  char number[64];
  if (v->is_string()) return "\"" + v->as_string() + "\"";
  if (v->is_number()) {
    std::snprintf(number, sizeof number, "%.15g", v->as_number());
    return number;
  }
  if (v->is_boolean()) return v->as_boolean() ? "true" : "false";
  if (v->is_null()) return "null";
  if (v->is_undefined()) return "undefined";
  std::string out;
  if (v->is_object()) {
    FrAmf0Object* o = v->as_object();
    for (int i = 0; i < o->count(); i++) out += (i ? "," : "") + o->key_at(i) + ":" + ValueText(o->value_at(i));
    return "{" + out + "}";
  }
  if (v->is_ecma_array()) {
    FrAmf0EcmaArray* a = v->as_ecma_array();
    for (int i = 0; i < a->count(); i++) out += (i ? "," : "") + a->key_at(i) + ":" + ValueText(a->value_at(i));
    return "[" + out + "]";
  }
  return "?";
}

using fixtures::ToHex;

// "<type>/<stream id> " and the body: every AMF0 value of a command or data message, or the
// bytes in hex for any other message.
inline std::string MessageText(FrCommonMessage* msg) {
  const FrMessageHeader& h = msg->header;
  std::string out = std::to_string(h.type_id) + "/" + std::to_string(h.msg_stream_id);
  if (!h.is_type_amf0_command() && !h.is_type_amf0_data()) return out + " " + ToHex(std::string(msg->payload, msg->size));
  FrStream s;
  s.attach(msg->payload, msg->size);
  while (!s.empty()) {
    FrAmf0Any* v = nullptr;
    if (fr_amf0_decode_any(&s, &v) != 0) return out + " <bad AMF0>";
    FrAutoFree(FrAmf0Any, v);
    out += " " + ValueText(v);
  }
  return out;
}

class Connection {
 public:
  // What the client sends, encoded for the server to read.
  void Send(FrPacket* packet, int stream_id = 0) {
    ASSERT_EQ(client.send_packet_then_free(packet, stream_id), 0);
    server_io.Feed(client_io.Sent());
    client_io.Sent().clear();
  }
  void SendRaw(const std::string& chunks) { server_io.Feed(chunks); }

  // Every message the server has written since the last call, as MessageText.
  std::vector<std::string> Answers() {
    client_io.Feed(server_io.Sent());
    server_io.Sent().clear();
    std::vector<std::string> out;
    for (;;) {
      FrCommonMessage* msg = nullptr;
      if (client.recv_message(&msg) != 0) break;
      FrAutoFree(FrCommonMessage, msg);
      out.push_back(MessageText(msg));
    }
    client_io.Sent().clear();
    return out;
  }

  MemoryTransport server_io;
  MemoryTransport client_io;
  FrProtocol client{&client_io};
};

// Client packets of the forms real clients send.
inline FrCallPacket* Call(const std::string& name, double transaction_id) {
  FrCallPacket* call = new FrCallPacket();
  call->command_name = name;
  call->transaction_id = transaction_id;
  call->command_object = FrAmf0Any::new_null();
  return call;
}

inline FrCreateStreamPacket* CreateStream(double transaction_id) {
  FrCreateStreamPacket* create = new FrCreateStreamPacket();
  create->transaction_id = transaction_id;
  return create;
}

inline FrFMLEStartPacket* FmleStart(const std::string& name, double transaction_id, const std::string& stream) {
  FrFMLEStartPacket* pkt = new FrFMLEStartPacket();
  pkt->command_name = name;
  pkt->transaction_id = transaction_id;
  pkt->stream_name = stream;
  return pkt;
}

inline FrPublishPacket* Publish(const std::string& stream) {
  FrPublishPacket* publish = new FrPublishPacket();
  publish->stream_name = stream;
  return publish;
}

inline FrPlayPacket* Play(const std::string& stream, double duration = -1) {
  FrPlayPacket* play = new FrPlayPacket();
  play->stream_name = stream;
  play->duration = duration;
  return play;
}

}  // namespace server_wire
