/*
 * Runs the server side of an RTMP session over a transport it does not own. After handshake and
 * connect_app, the connect reply is sent, and identify_client reads commands until they show
 * whether the peer plays or publishes and in which command style. The type it reports decides
 * which start method must follow, since each one expects just the messages that identification has
 * not yet consumed. Replies are built as packets and passed to FrProtocol, which sends and frees
 * them. Connection level messages travel on stream 0, while most status messages travel on the
 * stream given by the caller.
 */
#include "flowrelay/rtmp/rtmp_server.h"

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/portability.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/handshake.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/rtmp_url.h"

namespace {

// What the connect reply tells a client about this server.
constexpr const char* kServerSignature = "FR";
// The version is spelled out here and in kServerVersion, and its leading 2 again in
// kServerPrimary, so the three have to change together.
constexpr const char* kServerName = "flowrelay/2.0.268";
constexpr const char* kServerLicense = "Proprietary";
constexpr const char* kServerUrl = "https://flowrelay.example/";
constexpr const char* kServerVersion = "2.0.268";
constexpr const char* kServerSite = "https://flowrelay.example/";
constexpr const char* kServerEmail = "flowrelay@flowrelay.example";
constexpr const char* kServerCopyright = "Copyright (c) the flowrelay developers";
constexpr const char* kServerPrimary = "flowrelay/2";
constexpr const char* kServerAuthors = "the flowrelay developers";

constexpr const char* kClientId = "ASAICiss";

// RTMP user control events: the first tells the client that a stream has become usable, the second
// that its data has ended for now.
constexpr int16_t kEventStreamBegin = 0;
constexpr int16_t kEventStreamEof = 1;

// The caller owns the packet until it passes it to send_packet_then_free. command_name stays as
// the constructor sets it; new_fc_status is the helper that replaces it.
FrOnStatusCallPacket* new_status(const char* level, const char* code, const char* description) {
  FrOnStatusCallPacket* packet = new FrOnStatusCallPacket();
  packet->data->set("level", FrAmf0Any::new_string(level));
  packet->data->set("code", FrAmf0Any::new_string(code));
  packet->data->set("description", FrAmf0Any::new_string(description));
  return packet;
}

// The status of a stream that starts playing: NetStream.Play.Reset and NetStream.Play.Start.
FrOnStatusCallPacket* new_play_status(const char* code, const char* description) {
  FrOnStatusCallPacket* packet = new_status("status", code, description);
  packet->data->set("details", FrAmf0Any::new_string("stream"));
  packet->data->set("clientid", FrAmf0Any::new_string(kClientId));
  return packet;
}

FrOnStatusCallPacket* new_publish_status(const char* code, const char* description) {
  FrOnStatusCallPacket* packet = new_status("status", code, description);
  packet->data->set("clientid", FrAmf0Any::new_string(kClientId));
  return packet;
}

// "onFCPublish" and "onFCUnpublish" carry the code and the description only.
FrOnStatusCallPacket* new_fc_status(const char* command, const char* code, const char* description) {
  FrOnStatusCallPacket* packet = new FrOnStatusCallPacket();
  packet->command_name = command;
  packet->data->set("code", FrAmf0Any::new_string(code));
  packet->data->set("description", FrAmf0Any::new_string(description));
  return packet;
}

FrUserControlPacket* new_stream_event(int16_t event, int stream_id) {
  FrUserControlPacket* packet = new FrUserControlPacket();
  packet->event_type = event;
  packet->event_data = stream_id;
  return packet;
}

// These errors come from a session that is being stopped or a peer that has gone. Callers use this
// only to leave out the log line; the code itself is still returned.
bool is_quiet_send_error(int ret) { return fr_is_control_error(ret) || fr_is_connection_closed_error(ret); }

}  // namespace

// The handshake classes and the protocol share this one transport, so the handshake has to be
// finished before the first message is read through protocol. The destructor frees protocol and
// hs_bytes but not io.
FrRtmpServer::FrRtmpServer(IFrProtocolReaderWriter* io) : hs_bytes(nullptr), protocol(nullptr), io(io) {
  protocol = new FrProtocol(io);
  hs_bytes = new FrHandshakeBytes();
}

FrRtmpServer::~FrRtmpServer() {
  delete protocol;
  protocol = nullptr;
  delete hs_bytes;
  hs_bytes = nullptr;
}

void FrRtmpServer::set_auto_reply(bool enabled) { protocol->set_auto_reply(enabled); }

void FrRtmpServer::set_merged_read(bool enabled, IMergeReadHandler* handler) {
  protocol->set_merged_read(enabled, handler);
}

void FrRtmpServer::set_receive_buffer_size(int size) { protocol->set_receive_buffer_size(size); }

void FrRtmpServer::set_recv_timeout(int64_t timeout_us) { protocol->set_recv_timeout(timeout_us); }

int64_t FrRtmpServer::get_recv_timeout() { return protocol->get_recv_timeout(); }

void FrRtmpServer::set_send_timeout(int64_t timeout_us) { protocol->set_send_timeout(timeout_us); }

int64_t FrRtmpServer::get_send_timeout() { return protocol->get_send_timeout(); }

int64_t FrRtmpServer::get_recv_bytes() { return protocol->get_recv_bytes(); }

int64_t FrRtmpServer::get_send_bytes() { return protocol->get_send_bytes(); }

int FrRtmpServer::recv_message(FrCommonMessage** pmsg) { return protocol->recv_message(pmsg); }

int FrRtmpServer::decode_message(FrCommonMessage* msg, FrPacket** ppacket) {
  return protocol->decode_message(msg, ppacket, nullptr);
}

int FrRtmpServer::send_message_then_free(FrSharedPtrMessage* msg, int stream_id) {
  return protocol->send_message_then_free(msg, stream_id);
}

int FrRtmpServer::send_messages_then_free(FrSharedPtrMessage** msgs, int nb_msgs, int stream_id) {
  return protocol->send_messages_then_free(msgs, nb_msgs, stream_id);
}

int FrRtmpServer::send_packet_then_free(FrPacket* packet, int stream_id) {
  return protocol->send_packet_then_free(packet, stream_id);
}

int FrRtmpServer::handshake() {
  fr_assert(hs_bytes);

  FrComplexHandshake complex_handshake;
  // The digest handshake is tried first. Its success frees the blocks at once, so a second call of
  // handshake would fail the assertion above.
  int ret = complex_handshake.handshake_as_server(hs_bytes, io);
  if (ret == 0) {
    delete hs_bytes;
    hs_bytes = nullptr;
    return 0;
  }
  // Only "unavailable" means that the plain handshake may take over, working on the same hs_bytes.
  // Any other error ends the attempt. On this path the blocks stay until the destructor runs.
  if (ret != ERROR_COMPLEX_HANDSHAKE_UNAVAILABLE) return ret;

  FrSimpleHandshake simple_handshake;
  return simple_handshake.handshake_as_server(hs_bytes, io);
}

int FrRtmpServer::connect_app(FrRequest* req) {
  FrCommonMessage* msg = nullptr;
  FrConnectAppPacket* pkt = nullptr;
  int ret = expect_packet(&msg, &pkt);
  if (ret != 0) {
    fr_error("expect connect app message failed. ret=%d", ret);
    return ret;
  }
  // The guards free the message and the packet on every return below, so whatever req is to keep
  // must be copied out of them.
  FrAutoFree(FrCommonMessage, msg);
  FrAutoFree(FrConnectAppPacket, pkt);

  // The tcUrl is the one property a client must send, because schema, host, vhost, app, port and
  // param are all taken from it below.
  FrAmf0Any* prop = pkt->command_object->get_if_string("tcUrl");
  if (prop == nullptr) {
    ret = ERROR_REQUEST_NO_TCURL;
    fr_error("invalid request, must specifies the tcUrl. ret=%d", ret);
    return ret;
  }
  req->tcUrl = prop->as_string();

  // The optional properties overwrite req only when present, so an absent one leaves the value
  // that req already had.
  if ((prop = pkt->command_object->get_if_string("pageUrl")) != nullptr) req->pageUrl = prop->as_string();
  if ((prop = pkt->command_object->get_if_string("swfUrl")) != nullptr) req->swfUrl = prop->as_string();
  if ((prop = pkt->command_object->get_if_number("objectEncoding")) != nullptr) {
    req->objectEncoding = prop->as_number();
  }

  if (pkt->args) {
    // req may hold arguments from before, which it owns, so they are deleted first. The clone is
    // needed because pkt and its own args go away on return.
    delete req->args;
    req->args = pkt->args->clone()->as_object();
  }

  // The split must come before strip_names, which cleans the names in place. The stream name is
  // not set in this method; it becomes known in identify_client.
  fr_split_tc_url(req->tcUrl, req->schema, req->host, req->vhost, req->app, req->port, req->param);
  req->strip_names();
  return 0;
}

int FrRtmpServer::send_window_ack_size(int window_size) {
  FrSetWindowAckSizePacket* pkt = new FrSetWindowAckSizePacket();
  pkt->ack_window_size = window_size;
  int ret = protocol->send_packet_then_free(pkt, 0);
  if (ret != 0) fr_error("send ack size message failed. ret=%d", ret);
  return ret;
}

int FrRtmpServer::send_peer_bandwidth(int bandwidth, int limit_type) {
  FrSetPeerBandwidthPacket* pkt = new FrSetPeerBandwidthPacket();
  pkt->bandwidth = bandwidth;
  // RTMP defines the limit types 0 (hard), 1 (soft) and 2 (dynamic), which all fit the single byte
  // sent.
  pkt->limit_type = static_cast<int8_t>(limit_type);
  int ret = protocol->send_packet_then_free(pkt, 0);
  if (ret != 0) fr_error("send set peer bandwidth message failed. ret=%d", ret);
  return ret;
}

int FrRtmpServer::respond_connect_app(FrRequest* req, const char* server_ip) {
  FrConnectAppResPacket* pkt = new FrConnectAppResPacket();

  pkt->props->set("fmsVer", FrAmf0Any::new_string("FMS/3,5,3,888"));
  pkt->props->set("capabilities", FrAmf0Any::new_number(127));
  pkt->props->set("mode", FrAmf0Any::new_number(1));

  pkt->info->set("level", FrAmf0Any::new_string("status"));
  pkt->info->set("code", FrAmf0Any::new_string("NetConnection.Connect.Success"));
  pkt->info->set("description", FrAmf0Any::new_string("Connection succeeded"));
  // Repeats the encoding the client asked for in "connect", so connect_app must have filled req
  // before this. It is 0 when the client named none and req was new.
  pkt->info->set("objectEncoding", FrAmf0Any::new_number(req->objectEncoding));

  // The array is attached to info first and filled afterwards through the same pointer.
  // FrRtmpClient::connect_app_with_identity looks up several of these keys by name, so renaming
  // one on this side alone leaves its output there unset.
  FrAmf0EcmaArray* data = FrAmf0Any::new_ecma_array();
  pkt->info->set("data", data);
  data->set("version", FrAmf0Any::new_string("3,5,3,888"));
  data->set("fr_sig", FrAmf0Any::new_string(kServerSignature));
  data->set("fr_server", FrAmf0Any::new_string(kServerName));
  data->set("fr_license", FrAmf0Any::new_string(kServerLicense));
  data->set("fr_role", FrAmf0Any::new_string("cluster"));
  data->set("fr_url", FrAmf0Any::new_string(kServerUrl));
  data->set("fr_version", FrAmf0Any::new_string(kServerVersion));
  data->set("fr_site", FrAmf0Any::new_string(kServerSite));
  data->set("fr_email", FrAmf0Any::new_string(kServerEmail));
  data->set("fr_copyright", FrAmf0Any::new_string(kServerCopyright));
  data->set("fr_primary", FrAmf0Any::new_string(kServerPrimary));
  data->set("fr_authors", FrAmf0Any::new_string(kServerAuthors));
  // With a null server_ip the key is left out altogether, and a FrRtmpClient at the other end then
  // keeps the value it had.
  if (server_ip) data->set("fr_server_ip", FrAmf0Any::new_string(server_ip));
  // The process id and the context id go out as AMF0 numbers, which are doubles; the client
  // converts them back and rejects what does not fit an int.
  data->set("fr_pid", FrAmf0Any::new_number(getpid()));
  data->set("fr_id", FrAmf0Any::new_number(fr_global_context->current_id()));

  int ret = protocol->send_packet_then_free(pkt, 0);
  if (ret != 0) fr_error("send connect app response message failed. ret=%d", ret);
  return ret;
}

// Nothing is returned: the connection is being refused anyway, so a failed send is only logged.
// The description goes to the client as given.
void FrRtmpServer::respond_connect_reject(FrRequest*, const char* description) {
  FrOnStatusCallPacket* pkt = new_status("error", "NetConnection.Connect.Rejected", description);
  int ret = protocol->send_packet_then_free(pkt, 0);
  if (ret != 0) fr_error("send connect app response rejected message failed. ret=%d", ret);
}

int FrRtmpServer::send_bw_done() {
  int ret = protocol->send_packet_then_free(new FrOnBWDonePacket(), 0);
  if (ret != 0) fr_error("send onBWDone message failed. ret=%d", ret);
  return ret;
}

// Returns the next AMF0 or AMF3 command, skipping everything else. On success the caller owns both
// the message and the packet; on failure both outputs are null.
int FrRtmpServer::recv_identify_command(FrCommonMessage** pmsg, FrPacket** ppacket) {
  *pmsg = nullptr;
  *ppacket = nullptr;
  for (;;) {
    FrCommonMessage* msg = nullptr;
    int ret = protocol->recv_message(&msg);
    if (ret != 0) {
      // A peer that closes while it is being identified is reported to the caller but not logged
      // as an error.
      if (!fr_is_connection_closed_error(ret)) fr_error("recv identify client message failed. ret=%d", ret);
      return ret;
    }
    FrAutoFree(FrCommonMessage, msg);

    const FrMessageHeader& h = msg->header;
    // Protocol control messages may arrive between commands at any time, so they are passed over
    // without a trace. Other non-command types, such as early media, are traced and skipped.
    if (h.is_type_acknowledgement() || h.is_type_set_chunk_size() || h.is_type_window_ack_size() ||
        h.is_type_user_control()) {
      continue;
    }
    if (!h.is_type_amf0_command() && !h.is_type_amf3_command()) {
      fr_trace("identify ignore messages except AMF0/AMF3 command message. type=%#x", h.type_id);
      continue;
    }

    FrPacket* pkt = nullptr;
    ret = protocol->decode_message(msg, &pkt, nullptr);
    if (ret != 0) {
      fr_error("identify decode message failed. ret=%d", ret);
      return ret;
    }
    *pmsg = msg;
    *ppacket = pkt;
    // Ownership has moved to the caller. The guard looks at msg when the scope ends, so without
    // this line it would free the message just handed out.
    msg = nullptr;
    return 0;
  }
}

int FrRtmpServer::identify_client(int stream_id, FrClientType& type, std::string& stream_name, double& duration) {
  // Stays unknown if reading fails before a deciding command arrives. stream_name is set only once
  // the kind is known, and duration only for a player.
  type = FrClientUnknown;
  for (;;) {
    FrCommonMessage* msg = nullptr;
    FrPacket* pkt = nullptr;
    int ret = recv_identify_command(&msg, &pkt);
    if (ret != 0) return ret;
    FrAutoFree(FrCommonMessage, msg);
    FrAutoFree(FrPacket, pkt);

    // The first deciding command selects the path: createStream needs a further look at what
    // follows, an FMLE start command means an FMLE publisher, and a direct play means a player.
    if (FrCreateStreamPacket* create = dynamic_cast<FrCreateStreamPacket*>(pkt)) {
      return identify_after_create_stream(create, stream_id, type, stream_name, duration);
    }
    if (FrFMLEStartPacket* release = dynamic_cast<FrFMLEStartPacket*>(pkt)) {
      return identify_fmle_publish(release, type, stream_name);
    }
    if (FrPlayPacket* play = dynamic_cast<FrPlayPacket*>(pkt)) {
      return identify_play(play, type, stream_name, duration);
    }
    if (FrCallPacket* call = dynamic_cast<FrCallPacket*>(pkt)) {
      // Any other call gets an empty result under its own transaction id, so a client that waits
      // for the answer can go on. The loop then reads the next command.
      FrCallResPacket* res = new FrCallResPacket(call->transaction_id);
      res->command_object = FrAmf0Any::new_null();
      res->response = FrAmf0Any::new_null();
      ret = protocol->send_packet_then_free(res, 0);
      if (ret != 0) {
        if (!is_quiet_send_error(ret)) fr_warn("response call failed. ret=%d", ret);
        return ret;
      }
      continue;
    }
    fr_trace("ignore AMF0/AMF3 command message.");
  }
}

// A loop rather than a call per "createStream": a client that keeps creating streams must not
// be able to exhaust the stack.
int FrRtmpServer::identify_after_create_stream(FrCreateStreamPacket* request, int stream_id, FrClientType& type,
                                               std::string& stream_name, double& duration) {
  // Copied out because later rounds answer other requests, whose packets are freed at the end of
  // each inner pass.
  double transaction_id = request->transaction_id;
  for (;;) {
    // Each createStream gets the same stream_id and only the transaction id differs. With
    // stream_id 1, requests numbered 2 and then 3 are answered as (2, 1) and (3, 1).
    int ret = protocol->send_packet_then_free(new FrCreateStreamResPacket(transaction_id, stream_id), 0);
    if (ret != 0) {
      fr_error("send createStream response message failed. ret=%d", ret);
      return ret;
    }

    for (;;) {
      FrCommonMessage* msg = nullptr;
      FrPacket* pkt = nullptr;
      ret = recv_identify_command(&msg, &pkt);
      if (ret != 0) return ret;
      FrAutoFree(FrCommonMessage, msg);
      FrAutoFree(FrPacket, pkt);

      if (FrPlayPacket* play = dynamic_cast<FrPlayPacket*>(pkt)) {
        return identify_play(play, type, stream_name, duration);
      }
      if (FrPublishPacket* publish = dynamic_cast<FrPublishPacket*>(pkt)) {
        return identify_flash_publish(publish, type, stream_name);
      }
      if (FrCreateStreamPacket* create = dynamic_cast<FrCreateStreamPacket*>(pkt)) {
        transaction_id = create->transaction_id;
        // Leaves the inner loop only, so the outer one sends the answer for the new transaction id
        // and then reads on.
        break;
      }
      // The same packet type means an FMLE publisher when it comes before createStream, in
      // identify_client, and a Haivision one when it comes after, as here.
      if (FrFMLEStartPacket* fc_publish = dynamic_cast<FrFMLEStartPacket*>(pkt)) {
        return identify_haivision_publish(fc_publish, type, stream_name);
      }
      fr_trace("ignore AMF0/AMF3 command message.");
    }
  }
}

int FrRtmpServer::identify_fmle_publish(FrFMLEStartPacket* request, FrClientType& type, std::string& stream_name) {
  type = FrClientFmlePublish;
  stream_name = request->stream_name;
  // Only this first command is answered here. FCPublish, createStream and publish are still to
  // come, and start_fmle_publish reads them.
  int ret = protocol->send_packet_then_free(new FrFMLEStartResPacket(request->transaction_id), 0);
  if (ret != 0) fr_error("send releaseStream response message failed. ret=%d", ret);
  return ret;
}

int FrRtmpServer::identify_haivision_publish(FrFMLEStartPacket* request, FrClientType& type,
                                             std::string& stream_name) {
  type = FrClientHaivisionPublish;
  stream_name = request->stream_name;
  // createStream was answered before and FCPublish is answered here, so start_haivision_publish
  // has only "publish" left to wait for.
  int ret = protocol->send_packet_then_free(new FrFMLEStartResPacket(request->transaction_id), 0);
  if (ret != 0) fr_error("send FCPublish response message failed. ret=%d", ret);
  return ret;
}

// The "publish" command itself is consumed here and not yet answered; start_flash_publish sends
// the status for it later without reading anything.
int FrRtmpServer::identify_flash_publish(FrPublishPacket* request, FrClientType& type, std::string& stream_name) {
  type = FrClientFlashPublish;
  stream_name = request->stream_name;
  return 0;
}

int FrRtmpServer::identify_play(FrPlayPacket* request, FrClientType& type, std::string& stream_name,
                                double& duration) {
  type = FrClientPlay;
  stream_name = request->stream_name;
  duration = request->duration;
  return 0;
}

int FrRtmpServer::send_chunk_size(int chunk_size) {
  FrSetChunkSizePacket* pkt = new FrSetChunkSizePacket();
  pkt->chunk_size = chunk_size;
  int ret = protocol->send_packet_then_free(pkt, 0);
  if (ret != 0) fr_error("send set chunk size message failed. ret=%d", ret);
  return ret;
}

int FrRtmpServer::start_play(int stream_id) {
  // The event goes on stream 0 and names the stream in its data; the four messages after it go on
  // the stream itself. The first failed send ends the sequence, and its code is returned.
  int ret = protocol->send_packet_then_free(new_stream_event(kEventStreamBegin, stream_id), 0);
  if (ret != 0) {
    fr_error("send PCUC(StreamBegin) message failed. ret=%d", ret);
    return ret;
  }

  // The reset goes before the start, so the client drops what it was playing before the new stream
  // begins.
  ret = protocol->send_packet_then_free(
      new_play_status("NetStream.Play.Reset", "Playing and resetting stream."), stream_id);
  if (ret != 0) {
    fr_error("send onStatus(NetStream.Play.Reset) message failed. ret=%d", ret);
    return ret;
  }

  ret = protocol->send_packet_then_free(new_play_status("NetStream.Play.Start", "Started playing stream."),
                                        stream_id);
  if (ret != 0) {
    fr_error("send onStatus(NetStream.Play.Start) message failed. ret=%d", ret);
    return ret;
  }

  // Lets a Flash player read the raw audio and video samples of the stream, which it otherwise
  // denies to scripts.
  FrSampleAccessPacket* access = new FrSampleAccessPacket();
  access->audio_sample_access = true;
  access->video_sample_access = true;
  ret = protocol->send_packet_then_free(access, stream_id);
  if (ret != 0) {
    fr_error("send |RtmpSampleAccess(true, true) message failed. ret=%d", ret);
    return ret;
  }

  FrOnStatusDataPacket* data_start = new FrOnStatusDataPacket();
  data_start->data->set("code", FrAmf0Any::new_string("NetStream.Data.Start"));
  ret = protocol->send_packet_then_free(data_start, stream_id);
  if (ret != 0) fr_error("send onStatus(NetStream.Data.Start) message failed. ret=%d", ret);
  return ret;
}

int FrRtmpServer::respond_play_pause(int stream_id, bool is_pause) {
  int ret = 0;
  // Both branches send the status first, on the stream, and then a user control event on stream 0:
  // end of stream for a pause, stream begin for a resume.
  if (is_pause) {
    ret = protocol->send_packet_then_free(new_status("status", "NetStream.Pause.Notify", "Paused stream."),
                                          stream_id);
    if (ret != 0) {
      fr_error("send onStatus(NetStream.Pause.Notify) message failed. ret=%d", ret);
      return ret;
    }
    ret = protocol->send_packet_then_free(new_stream_event(kEventStreamEof, stream_id), 0);
    if (ret != 0) fr_error("send PCUC(StreamEOF) message failed. ret=%d", ret);
    return ret;
  }

  ret = protocol->send_packet_then_free(new_status("status", "NetStream.Unpause.Notify", "Unpaused stream."),
                                        stream_id);
  if (ret != 0) {
    fr_error("send onStatus(NetStream.Unpause.Notify) message failed. ret=%d", ret);
    return ret;
  }
  ret = protocol->send_packet_then_free(new_stream_event(kEventStreamBegin, stream_id), 0);
  if (ret != 0) fr_error("send PCUC(StreanBegin) message failed. ret=%d", ret);
  return ret;
}

// Carries on where identify_fmle_publish stopped, with releaseStream already answered. It reads
// and answers FCPublish, then createStream, then leaves "publish" to await_publish. The order is
// fixed, because each step waits for one packet type.
int FrRtmpServer::start_fmle_publish(int stream_id) {
  double fc_publish_tid = 0;
  {
    FrCommonMessage* msg = nullptr;
    FrFMLEStartPacket* pkt = nullptr;
    int ret = expect_packet(&msg, &pkt);
    if (ret != 0) {
      fr_error("recv FCPublish message failed. ret=%d", ret);
      return ret;
    }
    FrAutoFree(FrCommonMessage, msg);
    FrAutoFree(FrFMLEStartPacket, pkt);
    // The transaction id is copied out because the guards free the packet at the end of this
    // block, before the answer is built.
    fc_publish_tid = pkt->transaction_id;
  }
  int ret = protocol->send_packet_then_free(new FrFMLEStartResPacket(fc_publish_tid), 0);
  if (ret != 0) {
    fr_error("send FCPublish response message failed. ret=%d", ret);
    return ret;
  }

  double create_stream_tid = 0;
  {
    FrCommonMessage* msg = nullptr;
    FrCreateStreamPacket* pkt = nullptr;
    ret = expect_packet(&msg, &pkt);
    if (ret != 0) {
      fr_error("recv createStream message failed. ret=%d", ret);
      return ret;
    }
    FrAutoFree(FrCommonMessage, msg);
    FrAutoFree(FrCreateStreamPacket, pkt);
    create_stream_tid = pkt->transaction_id;
  }
  // This answer gives the client the stream id on which its "publish" is then sent.
  ret = protocol->send_packet_then_free(new FrCreateStreamResPacket(create_stream_tid, stream_id), 0);
  if (ret != 0) {
    fr_error("send createStream response message failed. ret=%d", ret);
    return ret;
  }

  return await_publish(stream_id);
}

int FrRtmpServer::start_haivision_publish(int stream_id) { return await_publish(stream_id); }

// Waits for "publish" and confirms it twice, first with onFCPublish and then with onStatus. The
// packet's content is not used, since the stream name was already taken during identification.
int FrRtmpServer::await_publish(int stream_id) {
  {
    FrCommonMessage* msg = nullptr;
    FrPublishPacket* pkt = nullptr;
    int ret = expect_packet(&msg, &pkt);
    if (ret != 0) {
      fr_error("recv publish message failed. ret=%d", ret);
      return ret;
    }
    FrAutoFree(FrCommonMessage, msg);
    FrAutoFree(FrPublishPacket, pkt);
  }

  int ret = protocol->send_packet_then_free(
      new_fc_status("onFCPublish", "NetStream.Publish.Start", "Started publishing stream."), stream_id);
  if (ret != 0) {
    fr_error("send onFCPublish(NetStream.Publish.Start) message failed. ret=%d", ret);
    return ret;
  }
  return send_publish_start(stream_id);
}

// Sends onFCUnpublish, the answer to the client's FCUnpublish call and the final onStatus, in that
// order. unpublish_tid must be the transaction id of that call, so that the client can match the
// answer.
int FrRtmpServer::fmle_unpublish(int stream_id, double unpublish_tid) {
  int ret = protocol->send_packet_then_free(
      new_fc_status("onFCUnpublish", "NetStream.Unpublish.Success", "Stop publishing stream."), stream_id);
  if (ret != 0) {
    // A publisher may close its connection while it is unpublishing, so such errors are returned
    // without a log line, here and in the two steps below.
    if (!is_quiet_send_error(ret)) fr_error("send onFCUnpublish(NetStream.unpublish.Success) message failed. ret=%d", ret);
    return ret;
  }

  ret = protocol->send_packet_then_free(new FrFMLEStartResPacket(unpublish_tid), stream_id);
  if (ret != 0) {
    if (!is_quiet_send_error(ret)) fr_error("send FCUnpublish response message failed. ret=%d", ret);
    return ret;
  }

  ret = protocol->send_packet_then_free(
      new_publish_status("NetStream.Unpublish.Success", "Stream is now unpublished"), stream_id);
  if (ret != 0) {
    if (!is_quiet_send_error(ret)) fr_error("send onStatus(NetStream.Unpublish.Success) message failed. ret=%d", ret);
    return ret;
  }
  return 0;
}

// Does not wait for "publish" as the other two start methods do, because identify_client has
// already read it; another wait would block for a command that has already come.
int FrRtmpServer::start_flash_publish(int stream_id) { return send_publish_start(stream_id); }

// The last step for all three kinds of publisher: once this status has gone out, the client may
// begin to send media.
int FrRtmpServer::send_publish_start(int stream_id) {
  int ret = protocol->send_packet_then_free(
      new_publish_status("NetStream.Publish.Start", "Started publishing stream."), stream_id);
  if (ret != 0) fr_error("send onStatus(NetStream.Publish.Start) message failed. ret=%d", ret);
  return ret;
}
