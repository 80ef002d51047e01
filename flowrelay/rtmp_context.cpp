/*
 * Runs the client side of an RTMP connection behind C-callable functions that share one Context.
 * The order is open, look up the server, connect the socket, handshake, send "connect", then begin
 * playing or publishing; the handshake creates the client object that the later steps assert.
 * Received messages reach the caller one packet at a time, and an aggregate is first split into
 * parts that wait in pending_msgs. Work done through the client runs under a FrConnExchange built
 * from the context's receive time-out. Functions returning int give 0 for success or an error
 * code.
 */
#include "flowrelay/rtmp_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/host.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/request.h"
#include "flowrelay/rtmp/rtmp_client.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "flowrelay/rtmp_media.h"
#include "flowrelay/socket_stream.h"

namespace {

// 30 seconds in microseconds; the product, 30,000,000, fits the int it is computed in.
constexpr int64_t kDefaultTimeoutUs = 30 * 1000 * 1000;

// Copies at most size - 1 bytes of text and terminates.
void copy_text(char* out, size_t size, const std::string& text) {
  // size must be at least 1, since size - 1 would wrap around for 0. With size 128, a text of 200
  // bytes is cut to 127 and the terminator lands in out[127].
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// The null pointers let the destructor run at any stage, such as after a failed fr_conn_open. A
// time-out of -1 means not chosen yet, and fr_conn_connect_socket then puts in the default.
Context::Context()
    : request(nullptr),
      client(nullptr),
      skt(nullptr),
      stream_id(0),
      sps_pps_sent(false),
      sps_changed(false),
      pps_changed(false),
      send_timeout_us(-1),
      recv_timeout_us(-1) {}

Context::~Context() {
  delete request;
  request = nullptr;
  // The client was built over skt, so it goes first and never outlives its transport.
  delete client;
  client = nullptr;
  delete skt;
  skt = nullptr;
  // Parts of an aggregate that were never fetched still belong to the context.
  for (FrCommonMessage* msg : pending_msgs) delete msg;
  pending_msgs.clear();
}

FrConnExchange::FrConnExchange(Context* rtmp)
    : deadline_(rtmp->skt != nullptr ? rtmp->skt->io_handle() : nullptr, rtmp->recv_timeout_us) {}

extern "C" {

int fr_lib_major_version() { return 2; }

int fr_lib_minor_version() { return 0; }

int fr_lib_revision() { return 268; }

// Opens the socket but does not connect it. On failure, deleting the context also releases the
// stream it already holds.
Context* fr_conn_open(const char* url) {
  if (url == nullptr) return nullptr;
  Context* context = new (std::nothrow) Context();
  if (context == nullptr) return nullptr;
  context->url = url;
  context->skt = new (std::nothrow) SimpleSocketStream();
  if (context->skt == nullptr || context->skt->io_handle() == nullptr || context->skt->open_socket() != 0) {
    delete context;
    return nullptr;
  }
  return context;
}

Context* fr_conn_open_live(const char* url) {
  if (url == nullptr) return nullptr;
  return fr_conn_open((std::string(url) + "/livestream").c_str());
}

int fr_conn_set_timeouts(Context* rtmp, int recv_ms, int send_ms) {
  if (rtmp == nullptr) return 0;
  // Widened before multiplying: 3,000,000 ms is 3,000,000,000 us, more than a 32-bit int holds.
  // Both values are also kept in the context, where FrConnExchange reads the receive time-out for
  // later exchanges.
  rtmp->send_timeout_us = static_cast<int64_t>(send_ms) * 1000;
  rtmp->recv_timeout_us = static_cast<int64_t>(recv_ms) * 1000;
  rtmp->skt->set_recv_timeout(rtmp->recv_timeout_us);
  rtmp->skt->set_send_timeout(rtmp->send_timeout_us);
  return 0;
}

// The context and its objects stay alive after this; fr_conn_close is still needed to release
// them.
int fr_conn_shutdown(Context* rtmp) {
  if (rtmp == nullptr || rtmp->skt == nullptr) return 0;
  rtmp->skt->shutdown_socket();
  return 0;
}

void fr_conn_close(Context* rtmp) { delete rtmp; }

int fr_conn_open_transport(Context* rtmp) {
  fr_assert(rtmp != 0);
  int ret = fr_conn_lookup_server(rtmp);
  if (ret != 0) return ret;
  if ((ret = fr_conn_connect_socket(rtmp)) != 0) return ret;
  return fr_conn_plain_handshake(rtmp);
}

int fr_conn_lookup_server(Context* rtmp) {
  fr_assert(rtmp != 0);
  const int ret = fr_conn_parse_url(rtmp);
  if (ret != 0) return ret;
  return fr_conn_resolve_ip(rtmp);
}

int fr_conn_parse_url(Context* rtmp) {
  fr_assert(rtmp != 0);
  const size_t slash = rtmp->url.rfind('/');
  if (slash != std::string::npos) {
    rtmp->stream = rtmp->url.substr(slash + 1);
    rtmp->tcUrl = rtmp->url.substr(0, slash);
  }
  std::string schema;
  fr_split_tc_url(rtmp->tcUrl, schema, rtmp->host, rtmp->vhost, rtmp->app, rtmp->port, rtmp->param);
  return 0;
}

int fr_conn_resolve_ip(Context* rtmp) {
  fr_assert(rtmp != 0);
  rtmp->ip = fr_resolve_host_ipv4(rtmp->host);
  if (rtmp->ip.empty()) {
    const int ret = ERROR_HOST_UNRESOLVED;
    fr_error("resolve host failed. host=%s, ret=%d", rtmp->host.c_str(), ret);
    return ret;
  }
  return 0;
}

int fr_conn_connect_socket(Context* rtmp) {
  fr_assert(rtmp != 0);
  // Only a time-out still at -1 gets the default, so values from fr_conn_set_timeouts survive.
  // This comes before connecting so that the socket has its limits by then.
  if (rtmp->send_timeout_us == -1) {
    rtmp->send_timeout_us = kDefaultTimeoutUs;
    rtmp->skt->set_send_timeout(rtmp->send_timeout_us);
  }
  if (rtmp->recv_timeout_us == -1) {
    rtmp->recv_timeout_us = kDefaultTimeoutUs;
    rtmp->skt->set_recv_timeout(rtmp->recv_timeout_us);
  }
  return fr_conn_tcp_connect(rtmp);
}

int fr_conn_tcp_connect(Context* rtmp) {
  fr_assert(rtmp != 0);
  fr_assert(rtmp->skt);
  const int ret = rtmp->skt->connect_to(rtmp->ip.c_str(), std::atoi(rtmp->port.c_str()));
  if (ret != 0) fr_error("connect to server failed. ip=%s, port=%s, ret=%d", rtmp->ip.c_str(), rtmp->port.c_str(), ret);
  return ret;
}

int fr_conn_plain_handshake(Context* rtmp) {
  fr_assert(rtmp != 0);
  fr_assert(rtmp->skt != 0);
  // The old client's reusable messages may still point at a buffer lent to its last send.
  fr_conn_detach_send_buffers(rtmp);
  delete rtmp->client;
  // A repeated handshake starts with a new client and drops the protocol state of the old one,
  // while the socket stream is kept.
  rtmp->client = new FrRtmpClient(rtmp->skt);
  const FrConnExchange exchange(rtmp);
  const int ret = rtmp->client->handshake_simple();
  if (ret != 0 && !fr_is_connection_closed_error(ret)) fr_error("simple handshake failed. ret=%d", ret);
  return ret;
}

int fr_conn_digest_handshake(Context* rtmp) {
  fr_assert(rtmp != 0);
  return ERROR_DIGEST_HANDSHAKE_UNAVAILABLE;
}

int fr_conn_set_connect_params(Context* rtmp, const char* tcUrl, const char* swfUrl, const char* pageUrl,
                               FrAmf0Object* args) {
  fr_assert(rtmp != 0);
  // The request is replaced as a whole, so a parameter passed as null does not keep the value of
  // an earlier call.
  delete rtmp->request;
  rtmp->request = new FrRequest();
  if (tcUrl) rtmp->request->tcUrl = tcUrl;
  if (swfUrl) rtmp->request->swfUrl = swfUrl;
  if (pageUrl) rtmp->request->pageUrl = pageUrl;
  if (args) {
    // The request's own args object is deleted because its pointer is about to be overwritten. The
    // request then holds the caller's object itself, not a copy.
    delete rtmp->request->args;
    rtmp->request->args = args;
  }
  return 0;
}

int fr_conn_send_connect(Context* rtmp) {
  fr_assert(rtmp != 0);
  fr_assert(rtmp->client);
  // The resolved address takes the host's place, but it shows up in the URL only for the default
  // vhost; any other vhost is written instead. The request is null here if no connect parameters
  // were set.
  const std::string tc_url = fr_build_tc_url(rtmp->ip, rtmp->vhost, rtmp->app, rtmp->port, rtmp->param);
  const FrConnExchange exchange(rtmp);
  return rtmp->client->connect_app(rtmp->app, tc_url, rtmp->request, true);
}

int fr_conn_send_connect_info(Context* rtmp, char fr_server_ip[128], char fr_server[128], char fr_primary[128],
                              char fr_authors[128], char fr_version[32], int* fr_id, int* fr_pid) {
  fr_assert(rtmp != 0);
  // The outputs are cleared first, so a failed connect leaves empty texts and zero ids.
  fr_server_ip[0] = '\0';
  fr_server[0] = '\0';
  fr_primary[0] = '\0';
  fr_authors[0] = '\0';
  fr_version[0] = '\0';
  *fr_id = 0;
  *fr_pid = 0;
  fr_assert(rtmp->client);

  const std::string tc_url = fr_build_tc_url(rtmp->ip, rtmp->vhost, rtmp->app, rtmp->port, rtmp->param);
  std::string server_ip, server, primary, authors, version;
  int id = 0;
  int pid = 0;
  const FrConnExchange exchange(rtmp);
  const int ret = rtmp->client->connect_app_with_identity(rtmp->app, tc_url, rtmp->request, true, server_ip, server,
                                                          primary, authors, version, id, pid);
  if (ret != 0) return ret;
  // The array parameters are really pointers, so sizeof could not supply these sizes; they must
  // match the declared 128 and 32.
  copy_text(fr_server_ip, 128, server_ip);
  copy_text(fr_server, 128, server);
  copy_text(fr_primary, 128, primary);
  copy_text(fr_authors, 128, authors);
  copy_text(fr_version, 32, version);
  *fr_id = id;
  *fr_pid = pid;
  return 0;
}

int fr_conn_begin_play(Context* rtmp) {
  fr_assert(rtmp != 0);
  fr_assert(rtmp->client);
  {
    // The braces end this exchange before the next one begins, so "createStream" and "play" each
    // start with the full receive time-out.
    const FrConnExchange exchange(rtmp);
    const int ret = rtmp->client->create_stream(rtmp->stream_id);
    if (ret != 0) return ret;
  }
  const FrConnExchange exchange(rtmp);
  return rtmp->client->play(rtmp->stream, rtmp->stream_id);
}

int fr_conn_begin_publish(Context* rtmp) {
  fr_assert(rtmp != 0);
  fr_assert(rtmp->client);
  // The publish sequence has one answer to wait for, that of its "createStream".
  const FrConnExchange exchange(rtmp);
  return rtmp->client->fmle_publish(rtmp->stream, rtmp->stream_id);
}

int fr_conn_receive_packet(Context* rtmp, char* type, int* timestamp, char** data, int* size) {
  fr_assert(rtmp != 0);
  *type = 0;
  *timestamp = 0;
  *data = nullptr;
  *size = 0;
  fr_assert(rtmp->client);
  const FrConnExchange exchange(rtmp);
  for (;;) {
    FrCommonMessage* msg = nullptr;
    // Queued parts go out before anything new is read, which keeps messages in order and means the
    // queue is empty when another aggregate arrives.
    if (!rtmp->pending_msgs.empty()) {
      msg = rtmp->pending_msgs.front();
      rtmp->pending_msgs.pop_front();
    } else {
      const int ret = rtmp->client->recv_message(&msg);
      if (ret != 0) return ret;
    }
    // Frees the message at the end of each pass, on the error returns too. A delivered payload
    // survives because fr_conn_message_to_packet has detached it.
    FrAutoFree(FrCommonMessage, msg);
    bool got_msg = false;
    const int ret = fr_conn_message_to_packet(rtmp, msg, type, timestamp, data, size, &got_msg);
    if (ret != 0) return ret;
    if (got_msg) return 0;
  }
}

int fr_conn_message_to_packet(Context* rtmp, FrCommonMessage* msg, char* type, int* timestamp, char** data, int* size,
                              bool* got_msg) {
  fr_assert(rtmp != 0);
  *got_msg = false;
  const FrMessageHeader& header = msg->header;
  // Only audio and video set the timestamp; for other types the caller sees the 0 stored by
  // fr_conn_receive_packet.
  if (header.is_type_audio() || header.is_type_video()) {
    *type = header.type_id;
    *timestamp = static_cast<int>(static_cast<uint32_t>(header.time_value));
  } else if (header.is_type_amf0_data() || header.is_type_amf3_data()) {
    *type = FR_MSG_AMF0_DATA;
  } else if (header.is_type_aggregate()) {
    // got_msg stays false, so the receive loop goes round again and picks up the first queued
    // part.
    return fr_conn_unpack_aggregate(rtmp, msg);
  } else {
    *type = header.type_id;
  }
  *data = msg->payload;
  *size = msg->size;
  // From here the payload belongs to the caller, and freeing the message must not release it.
  msg->payload = nullptr;
  *got_msg = true;
  return 0;
}

int fr_conn_unpack_aggregate(Context* rtmp, FrCommonMessage* msg) {
  fr_assert(rtmp != 0);
  // An aggregate without a body is not an error; it just adds no parts.
  if (msg->payload == nullptr || msg->size <= 0) return 0;
  FrStream stream;
  int ret = stream.attach(msg->payload, msg->size);
  if (ret != 0) return ret;

  const int64_t aggregate_time = static_cast<uint32_t>(msg->header.time_value);
  int64_t delta = -1;
  while (!stream.empty()) {
    // Set in advance for all the checks below. Parts queued before a bad one stay in pending_msgs.
    // Each part takes 11 header bytes, its data and 4 closing bytes, so 100 bytes of data occupy
    // 115.
    ret = ERROR_BAD_AGGREGATE;
    if (!stream.require(1)) {
      fr_error("invalid aggregate message type. ret=%d", ret);
      return ret;
    }
    const int8_t type = stream.read_int8();
    // A part that is an aggregate itself would be split again on delivery: nested a few bytes
    // deep, each level copying the rest of the body once more, a body of 16 MB would keep the
    // reader busy for hours.
    if (type == FR_MSG_AGGREGATE) {
      fr_error("invalid aggregate message type. ret=%d", ret);
      return ret;
    }
    if (!stream.require(3)) {
      fr_error("invalid aggregate message size. ret=%d", ret);
      return ret;
    }
    const int data_size = stream.read_int24_be();
    if (!stream.require(3)) {
      fr_error("invalid aggregate message time. ret=%d", ret);
      return ret;
    }
    int64_t time = stream.read_int24_be();
    if (!stream.require(1)) {
      fr_error("invalid aggregate message time(high). ret=%d", ret);
      return ret;
    }
    // The high byte of the time comes after the low three: low bytes 00 00 01 and high byte 01
    // give 0x01000001, or 16777217. The cast to unsigned stops a high byte of 0x80 or more from
    // being sign-extended.
    time |= static_cast<int64_t>(static_cast<uint8_t>(stream.read_int8())) << 24;
    time &= 0x7FFFFFFF;
    if (!stream.require(3)) {
      fr_error("invalid aggregate message stream_id. ret=%d", ret);
      return ret;
    }
    const int part_stream_id = stream.read_int24_be();
    if (!stream.require(data_size)) {
      fr_error("invalid aggregate message data. ret=%d", ret);
      return ret;
    }
    const char* data = stream.base_ptr() + stream.offset();
    stream.advance(data_size);
    if (!stream.require(4)) {
      fr_error("invalid aggregate message previous tag size. ret=%d", ret);
      return ret;
    }
    stream.advance(4);

    // The first part takes the aggregate's time, the others keep their distance from it.
    if (delta < 0) delta = aggregate_time - time;
    // With the aggregate at 1000 and parts at 400 and 440, delta is 600 and the parts get 1000 and
    // 1040.
    const int64_t part_time = time + delta;
    FrCommonMessage* part = new FrCommonMessage();
    part->header.type_id = type;
    part->header.payload_length = data_size;
    part->header.msg_stream_id = part_stream_id;
    part->header.time_delta = static_cast<int>(part_time);
    part->header.time_value = part_time;
    part->header.preferred_chunk_id = msg->header.preferred_chunk_id;
    part->size = data_size;
    if (data_size > 0) {
      // The data is copied because the aggregate's buffer is freed at the end of the receive pass,
      // while the part may wait in the queue for later calls.
      part->alloc_payload(data_size);
      std::memcpy(part->payload, data, static_cast<size_t>(data_size));
    }
    rtmp->pending_msgs.push_back(part);
  }
  return 0;
}

int fr_conn_read_command_name(Context* rtmp, char* name_out) {
  fr_assert(rtmp != 0);
  fr_assert(rtmp->client);
  const FrConnExchange exchange(rtmp);
  FrCommonMessage* msg = nullptr;
  // Reads straight from the client, so parts waiting in pending_msgs are left for
  // fr_conn_receive_packet. The message read here is used up, whether or not it decodes.
  int ret = rtmp->client->recv_message(&msg);
  if (ret != 0) return ret;
  FrAutoFree(FrCommonMessage, msg);
  FrPacket* packet = nullptr;
  ret = rtmp->client->decode_message(msg, &packet, name_out);
  FrAutoFree(FrPacket, packet);
  return ret;
}

}  // extern "C"
