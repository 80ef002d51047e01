/*
 * Drives the client side of an RTMP session. Commands are built as packets and handed to the
 * FrProtocol object, which sends and frees them, while the handshakes use the transport directly
 * with the blocks in hs_bytes. Methods that need an answer wait for it with expect_packet and free
 * both message and packet on return. The calls must come in the order handshake, connect_app,
 * create_stream, then play or publish with the id received; fmle_publish creates its own stream.
 * Errors come back as non-zero codes.
 */
#include "flowrelay/rtmp/rtmp_client.h"

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/handshake.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/request.h"

namespace {

constexpr int32_t kOutWindowAckSize = 2500000;
// RTMP has each side announce the largest chunk payload it will send. At 60000 bytes, a message of
// 150000 bytes takes three chunks, of 60000, 60000 and 30000.
constexpr int32_t kOutChunkSize = 60000;
constexpr int16_t kEventSetBufferLength = 3;
constexpr int32_t kPlayBufferLengthMs = 1000;

// The server's number as an int, or an error when it is NaN or does not fit.
int number_to_int(const char* what, double value, int& out) {
  const int ret = fr_amf0_number_to_int(value, out);
  if (ret != 0) fr_error("convert %s of %g to an int failed. ret=%d", what, value, ret);
  return ret;
}

// The stream id of a "createStream" answer.
int expect_create_stream_result(FrRtmpClient* client, int& stream_id) {
  FrCommonMessage* msg = nullptr;
  FrCreateStreamResPacket* pkt = nullptr;
  int ret = client->expect_packet<FrCreateStreamResPacket>(&msg, &pkt);
  // Both guards are set before ret is tested, so whatever expect_packet stored is freed on the
  // error path as well.
  FrAutoFree(FrCommonMessage, msg);
  FrAutoFree(FrCreateStreamResPacket, pkt);
  if (ret != 0) {
    fr_error("expect create stream response message failed. ret=%d", ret);
    return ret;
  }
  // The number is converted into a local first, so stream_id changes only when the whole exchange
  // has succeeded.
  int id = 0;
  if ((ret = number_to_int("stream id", pkt->stream_id, id)) != 0) return ret;
  stream_id = id;
  return 0;
}

void set_string_if_present(FrAmf0EcmaArray* data, const char* key, std::string& out) {
  if (FrAmf0Any* value = data->get_if_string(key)) out = value->as_string();
}

// An absent number is no error and returns 0. One that is present but does not fit an int is an
// error, and out is then left alone.
int set_int_if_present(FrAmf0EcmaArray* data, const char* key, int& out) {
  FrAmf0Any* value = data->get_if_number(key);
  if (value == nullptr) return 0;
  int converted = 0;
  const int ret = number_to_int(key, value->as_number(), converted);
  if (ret == 0) out = converted;
  return ret;
}

// The blocks are needed no more once a handshake has succeeded.
template <class Handshake>
int handshake_then_release(FrHandshakeBytes*& hs_bytes, IFrProtocolReaderWriter* io) {
  // Success nulls the caller's pointer through the reference, so a second handshake on the same
  // client fails this assertion. Failure keeps the blocks, which lets handshake_complex_or_simple
  // try again with them.
  fr_assert(hs_bytes);
  Handshake handshake;
  const int ret = handshake.handshake_as_client(hs_bytes, io);
  if (ret != 0) return ret;
  delete hs_bytes;
  hs_bytes = nullptr;
  return 0;
}

}  // namespace

FrRtmpClient::FrRtmpClient(IFrProtocolReaderWriter* io)
    : hs_bytes(new FrHandshakeBytes()), protocol(new FrProtocol(io)), io(io) {}

FrRtmpClient::~FrRtmpClient() {
  delete protocol;
  protocol = nullptr;
  delete hs_bytes;
  hs_bytes = nullptr;
}

void FrRtmpClient::set_recv_timeout(int64_t timeout_us) { protocol->set_recv_timeout(timeout_us); }

void FrRtmpClient::set_send_timeout(int64_t timeout_us) { protocol->set_send_timeout(timeout_us); }

int64_t FrRtmpClient::get_recv_bytes() { return protocol->get_recv_bytes(); }

int64_t FrRtmpClient::get_send_bytes() { return protocol->get_send_bytes(); }

int FrRtmpClient::recv_message(FrCommonMessage** pmsg) { return protocol->recv_message(pmsg); }

int FrRtmpClient::decode_message(FrCommonMessage* msg, FrPacket** ppacket, char* command_name_out) {
  return protocol->decode_message(msg, ppacket, command_name_out);
}

int FrRtmpClient::send_message_keep(FrSharedPtrMessage* msg) { return protocol->send_message_keep(msg); }

int FrRtmpClient::send_message_then_free(FrSharedPtrMessage* msg, int stream_id) {
  return protocol->send_message_then_free(msg, stream_id);
}

int FrRtmpClient::send_messages_then_free(FrSharedPtrMessage** msgs, int count, int stream_id) {
  return protocol->send_messages_then_free(msgs, count, stream_id);
}

int FrRtmpClient::send_packet_then_free(FrPacket* packet, int stream_id) {
  return protocol->send_packet_then_free(packet, stream_id);
}

int FrRtmpClient::handshake_complex_or_simple() {
  fr_assert(hs_bytes);
  const int ret = handshake_complex();
  // Only the "unavailable" code leads on to the plain handshake. Success and every other error
  // return here; after a success hs_bytes is already null.
  if (ret != ERROR_COMPLEX_HANDSHAKE_UNAVAILABLE) return ret;
  FrSimpleHandshake simple;
  return simple.handshake_as_client(hs_bytes, io);
}

int FrRtmpClient::handshake_simple() { return handshake_then_release<FrSimpleHandshake>(hs_bytes, io); }

int FrRtmpClient::handshake_complex() { return handshake_then_release<FrComplexHandshake>(hs_bytes, io); }

int FrRtmpClient::connect_app(std::string app, std::string tc_url, FrRequest* req, bool debug) {
  // The identity lands in these locals and is dropped, but the answer is still parsed in full: an
  // fr_id or fr_pid that does not fit an int fails this call too.
  std::string server_ip, server, primary, authors, version;
  int id = 0;
  int pid = 0;
  return connect_app_with_identity(app, tc_url, req, debug, server_ip, server, primary, authors, version, id, pid);
}

int FrRtmpClient::connect_app_with_identity(std::string app, std::string tc_url, FrRequest* req, bool debug,
                                            std::string& server_ip, std::string& server, std::string& primary,
                                            std::string& authors, std::string& version, int& id, int& pid) {
  FrConnectAppPacket* pkt = new FrConnectAppPacket();
  FrAmf0Object* obj = pkt->command_object;
  obj->set("app", FrAmf0Any::new_string(app.c_str()));
  obj->set("flashVer", FrAmf0Any::new_string("WIN 15,0,0,239"));
  obj->set("swfUrl", FrAmf0Any::new_string(req ? req->swfUrl.c_str() : ""));
  // A tcUrl in req wins over the tc_url argument, which serves when req is null or its tcUrl is
  // empty.
  obj->set("tcUrl", FrAmf0Any::new_string(req && !req->tcUrl.empty() ? req->tcUrl.c_str() : tc_url.c_str()));
  obj->set("fpad", FrAmf0Any::new_boolean(false));
  obj->set("capabilities", FrAmf0Any::new_number(239));
  obj->set("audioCodecs", FrAmf0Any::new_number(3575));
  obj->set("videoCodecs", FrAmf0Any::new_number(252));
  obj->set("videoFunction", FrAmf0Any::new_number(1));
  obj->set("pageUrl", FrAmf0Any::new_string(req ? req->pageUrl.c_str() : ""));
  obj->set("objectEncoding", FrAmf0Any::new_number(0));
  if (debug && req && req->args) {
    // The packet's own args are deleted before the pointer is replaced. req->args is cloned
    // because the packet is freed after sending, while req keeps its object.
    delete pkt->args;
    pkt->args = req->args->clone()->as_object();
  }
  int ret = protocol->send_packet_then_free(pkt, 0);
  if (ret != 0) return ret;

  // Sent without waiting for the connect answer. In RTMP it asks the peer to acknowledge after
  // each 2500000 bytes it receives.
  FrSetWindowAckSizePacket* ack = new FrSetWindowAckSizePacket();
  ack->ack_window_size = kOutWindowAckSize;
  if ((ret = protocol->send_packet_then_free(ack, 0)) != 0) return ret;

  FrCommonMessage* msg = nullptr;
  FrConnectAppResPacket* res = nullptr;
  ret = expect_packet<FrConnectAppResPacket>(&msg, &res);
  FrAutoFree(FrCommonMessage, msg);
  FrAutoFree(FrConnectAppResPacket, res);
  if (ret != 0) {
    fr_error("expect connect app response message failed. ret=%d", ret);
    return ret;
  }

  // The identity is optional: a server that sends no "data" array still counts as connected, with
  // the outputs unchanged.
  FrAmf0Any* data = res->info->get("data");
  if (data && data->is_ecma_array()) {
    FrAmf0EcmaArray* arr = data->as_ecma_array();
    set_string_if_present(arr, "fr_primary", primary);
    set_string_if_present(arr, "fr_authors", authors);
    set_string_if_present(arr, "fr_version", version);
    set_string_if_present(arr, "fr_server_ip", server_ip);
    set_string_if_present(arr, "fr_server", server);
    // id is written before fr_pid is checked, so a failure there leaves the new strings and id in
    // place.
    if ((ret = set_int_if_present(arr, "fr_id", id)) != 0) return ret;
    if ((ret = set_int_if_present(arr, "fr_pid", pid)) != 0) return ret;
  }
  fr_trace("connected, version=%s, ip=%s, pid=%d, id=%d, dsu=%d", version.c_str(), server_ip.c_str(), pid, id, debug);
  return 0;
}

int FrRtmpClient::create_stream(int& stream_id) {
  const int ret = protocol->send_packet_then_free(new FrCreateStreamPacket(), 0);
  if (ret != 0) return ret;
  return expect_create_stream_result(this, stream_id);
}

int FrRtmpClient::play(std::string stream, int stream_id) {
  FrPlayPacket* pkt = new FrPlayPacket();
  pkt->stream_name = stream;
  int ret = protocol->send_packet_then_free(pkt, stream_id);
  if (ret != 0) {
    fr_error("send play stream failed. stream=%s, stream_id=%d, ret=%d", stream.c_str(), stream_id, ret);
    return ret;
  }

  // Unlike "play", this control message travels on stream 0, so event_data has to name the stream
  // whose buffer length it sets.
  FrUserControlPacket* control = new FrUserControlPacket();
  control->event_type = kEventSetBufferLength;
  control->event_data = stream_id;
  control->buffer_length_ms = kPlayBufferLengthMs;
  if ((ret = protocol->send_packet_then_free(control, 0)) != 0) {
    fr_error("send set buffer length failed. stream=%s, stream_id=%d, bufferLength=%d, ret=%d", stream.c_str(),
             stream_id, kPlayBufferLengthMs, ret);
    return ret;
  }

  FrSetChunkSizePacket* chunk = new FrSetChunkSizePacket();
  chunk->chunk_size = kOutChunkSize;
  if ((ret = protocol->send_packet_then_free(chunk, 0)) != 0) {
    fr_error("send set chunk size failed. stream=%s, chunk_size=%d, ret=%d", stream.c_str(), kOutChunkSize, ret);
    return ret;
  }
  return 0;
}

int FrRtmpClient::publish(std::string stream, int stream_id) {
  // Here the chunk size goes out before the command, so the server knows it before any media
  // arrives.
  FrSetChunkSizePacket* chunk = new FrSetChunkSizePacket();
  chunk->chunk_size = kOutChunkSize;
  int ret = protocol->send_packet_then_free(chunk, 0);
  if (ret != 0) {
    fr_error("send set chunk size failed. stream=%s, chunk_size=%d, ret=%d", stream.c_str(), kOutChunkSize, ret);
    return ret;
  }

  FrPublishPacket* pkt = new FrPublishPacket();
  pkt->stream_name = stream;
  if ((ret = protocol->send_packet_then_free(pkt, stream_id)) != 0) {
    fr_error("send publish message failed. stream=%s, stream_id=%d, ret=%d", stream.c_str(), stream_id, ret);
    return ret;
  }
  return 0;
}

int FrRtmpClient::fmle_publish(std::string stream, int& stream_id) {
  // Cleared first, so a failure before createStream is answered leaves 0. If only the final
  // "publish" fails to go out, the id of the created stream stays in stream_id.
  stream_id = 0;
  // The first three commands go out back to back, and only the createStream answer is awaited.
  int ret = protocol->send_packet_then_free(FrFMLEStartPacket::make_release_stream(stream), 0);
  if (ret != 0) {
    fr_error("send FMLE publish release stream failed. stream=%s, ret=%d", stream.c_str(), ret);
    return ret;
  }
  if ((ret = protocol->send_packet_then_free(FrFMLEStartPacket::make_fc_publish(stream), 0)) != 0) {
    fr_error("send FMLE publish FCPublish failed. stream=%s, ret=%d", stream.c_str(), ret);
    return ret;
  }
  FrCreateStreamPacket* create = new FrCreateStreamPacket();
  // Replaces the transaction id from the packet's constructor, which create_stream leaves as it
  // is.
  create->transaction_id = 4;
  if ((ret = protocol->send_packet_then_free(create, 0)) != 0) {
    fr_error("send FMLE publish createStream failed. stream=%s, ret=%d", stream.c_str(), ret);
    return ret;
  }
  if ((ret = expect_create_stream_result(this, stream_id)) != 0) return ret;

  FrPublishPacket* pkt = new FrPublishPacket();
  pkt->stream_name = stream;
  if ((ret = protocol->send_packet_then_free(pkt, stream_id)) != 0) {
    fr_error("send FMLE publish publish failed. stream=%s, stream_id=%d, ret=%d", stream.c_str(), stream_id, ret);
    return ret;
  }
  return 0;
}
