// A client connection for the tests against real servers, built from this stack's own pieces
// (handshake, chunk protocol, packets) the way the client role sends them, and the publishing
// of FLV tags over it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/flv_tags.h"
#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/chunk_protocol.h"
#include "flowrelay/rtmp/handshake.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "peers/loopback_transport.h"

namespace raw_client {

// How long any one receive or send may wait on the server.
constexpr int64_t kTimeoutUs = 5000000;

inline std::string TcUrl(int port, const std::string& app = "live") {
  return "rtmp://127.0.0.1:" + std::to_string(port) + "/" + app;
}

// The status code of an "onStatus" call, or empty for any other packet.
inline std::string StatusCode(FrPacket* packet) {
  FrCallPacket* call = dynamic_cast<FrCallPacket*>(packet);
  if (call == nullptr || call->command_name != "onStatus" || call->arguments == nullptr) return "";
  FrAmf0Object* info = call->arguments->as_object();
  FrAmf0Any* code = info ? info->get_if_string("code") : nullptr;
  return code ? code->as_string() : "";
}

// Audio and video payloads of FLV tags, per kind: servers keep the order within each kind, not
// always between them.
struct MediaPayloads {
  std::vector<std::string> audio, video;
  void Add(const fixtures::FlvTag& tag) {
    if (tag.type == 8) audio.push_back(tag.body);
    if (tag.type == 9) video.push_back(tag.body);
  }
};

class Client {
 public:
  explicit Client(int port) : port(port) {}

  // Connects, shakes hands and connects to the application.
  void Open() {
    ASSERT_EQ(io.Connect(port), 0);
    io.set_recv_timeout(kTimeoutUs);
    io.set_send_timeout(kTimeoutUs);
    FrHandshakeBytes hs;
    FrSimpleHandshake handshake;
    ASSERT_EQ(handshake.handshake_as_client(&hs, &io), 0);

    FrConnectAppPacket* connect = new FrConnectAppPacket();
    FrAmf0Object* o = connect->command_object;
    o->set("app", FrAmf0Any::new_string(app.c_str()));
    o->set("flashVer", FrAmf0Any::new_string("WIN 15,0,0,239"));
    o->set("swfUrl", FrAmf0Any::new_string(""));
    o->set("tcUrl", FrAmf0Any::new_string(TcUrl(port, app).c_str()));
    o->set("fpad", FrAmf0Any::new_boolean(false));
    o->set("capabilities", FrAmf0Any::new_number(239));
    o->set("audioCodecs", FrAmf0Any::new_number(3575));
    o->set("videoCodecs", FrAmf0Any::new_number(252));
    o->set("videoFunction", FrAmf0Any::new_number(1));
    o->set("pageUrl", FrAmf0Any::new_string(""));
    o->set("objectEncoding", FrAmf0Any::new_number(0));
    ASSERT_EQ(protocol.send_packet_then_free(connect, 0), 0);
    FrSetWindowAckSizePacket* window = new FrSetWindowAckSizePacket();
    window->ack_window_size = 2500000;
    ASSERT_EQ(protocol.send_packet_then_free(window, 0), 0);

    FrCommonMessage* msg = nullptr;
    FrConnectAppResPacket* res = nullptr;
    ASSERT_EQ(protocol.expect_packet(&msg, &res), 0);
    std::unique_ptr<FrCommonMessage> held_msg(msg);
    std::unique_ptr<FrConnectAppResPacket> held_res(res);
    FrAmf0Any* code = res->info->get_if_string("code");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->as_string(), "NetConnection.Connect.Success");
  }

  // Sends createStream with this transaction id and gives the stream id of the answer.
  void CreateStream(double transaction_id, int* stream_id) {
    FrCreateStreamPacket* create = new FrCreateStreamPacket();
    create->transaction_id = transaction_id;
    ASSERT_EQ(protocol.send_packet_then_free(create, 0), 0);
    FrCommonMessage* msg = nullptr;
    FrCreateStreamResPacket* res = nullptr;
    ASSERT_EQ(protocol.expect_packet(&msg, &res), 0);
    *stream_id = static_cast<int>(res->stream_id);
    delete msg;
    delete res;
  }

  // The publishing sequence of live encoders, up to the server's "NetStream.Publish.Start".
  void Publish(const std::string& stream, int* stream_id) {
    ASSERT_EQ(protocol.send_packet_then_free(FrFMLEStartPacket::make_release_stream(stream), 0), 0);
    ASSERT_EQ(protocol.send_packet_then_free(FrFMLEStartPacket::make_fc_publish(stream), 0), 0);
    ASSERT_NO_FATAL_FAILURE(CreateStream(4, stream_id));
    FrPublishPacket* publish = new FrPublishPacket();
    publish->stream_name = stream;
    ASSERT_EQ(protocol.send_packet_then_free(publish, *stream_id), 0);
    ASSERT_NO_FATAL_FAILURE(AwaitStatus("NetStream.Publish.Start"));
  }

  // Sends every tag as a message on the stream, the first half at the chunk size in force, the
  // rest at later_chunk_size; gives back the audio and video payloads sent.
  void SendTags(const std::vector<fixtures::FlvTag>& tags, int stream_id, MediaPayloads* sent,
                int later_chunk_size = 60000) {
    for (size_t i = 0; i < tags.size(); i++) {
      const fixtures::FlvTag& tag = tags[i];
      if (i == tags.size() / 2) {
        ASSERT_NO_FATAL_FAILURE(SetChunkSize(later_chunk_size));
      }
      char* data = new char[tag.body.size()];
      std::memcpy(data, tag.body.data(), tag.body.size());
      FrSharedPtrMessage* msg = nullptr;
      ASSERT_EQ(fr_make_rtmp_message_or_free(tag.type, tag.timestamp, data, static_cast<int>(tag.body.size()),
                                             stream_id, &msg),
                0);
      ASSERT_EQ(protocol.send_message_then_free(msg, stream_id), 0);
      sent->Add(tag);
    }
  }

  void SetChunkSize(int chunk_size) {
    FrSetChunkSizePacket* size = new FrSetChunkSizePacket();
    size->chunk_size = chunk_size;
    ASSERT_EQ(protocol.send_packet_then_free(size, 0), 0);
  }

  // Receives until an "onStatus" with this code; what comes before it is dropped.
  void AwaitStatus(const std::string& code) {
    for (int i = 0; i < 100; i++) {
      FrCommonMessage* msg = nullptr;
      ASSERT_EQ(protocol.recv_message(&msg), 0) << "waiting for " << code;
      std::unique_ptr<FrCommonMessage> held(msg);
      FrPacket* packet = nullptr;
      ASSERT_EQ(protocol.decode_message(msg, &packet, nullptr), 0);
      std::unique_ptr<FrPacket> held_packet(packet);
      if (StatusCode(packet) == code) return;
    }
    FAIL() << "no " << code;
  }

  int port;
  std::string app = "live";
  LoopbackTransport io;
  FrProtocol protocol{&io};
};

}  // namespace raw_client
