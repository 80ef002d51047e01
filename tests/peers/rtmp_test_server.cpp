/*
 * Serves RTMP to test clients over real loopback sockets, and records what each client did. Start
 * opens the listener and runs Accept on one thread, and Accept gives every client it takes on a
 * thread in Serve. Serve calls Run, which does the handshake and connect exchange and then hands
 * over to the script, Receive or Play. Each connection thread fills a private Session and copies
 * it under lock_ into its Connection, where the waiting and reading methods look. lock_ also
 * guards the script, the sources, the connection list and the stop flag.
 */
#include "peers/rtmp_test_server.h"

#include <chrono>
#include <cstring>

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/message.h"
#include "flowrelay/media/portability.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/rtmp_server.h"
#include "flowrelay/rtmp/rtmp_url.h"
#include "peers/loopback_listener.h"
#include "peers/loopback_transport.h"

namespace rtmp_test {

namespace {

// The stream id that every client is given.
constexpr int kStreamId = 1;

}  // namespace

// One per accepted client, kept until the server is destroyed, so finished sessions stay readable.
// fd repeats the handle that io adopted, so that Stop can shut the socket down from another
// thread. session is the copy tests read, under lock_.
struct TestServer::Connection {
  SOCKET fd = INVALID_SOCKET;
  LoopbackTransport io;
  std::thread thread;
  Session session;
};

TestServer::TestServer() { started_winsock_ = fr_socket_startup() == 0; }

TestServer::~TestServer() {
  // Sockets and threads must be gone before Winsock is released, and the release only balances a
  // start-up that succeeded.
  Stop();
  if (started_winsock_) fr_socket_cleanup();
}

int TestServer::Start(int port) {
  listener_ = ListenOnLoopback(&port_, true, port);
  if (listener_ == INVALID_SOCKET) return -1;
  // Started last, because Accept reads listener_ without the lock.
  acceptor_ = std::thread(&TestServer::Accept, this);
  return 0;
}

void TestServer::SetScript(Script script) {
  std::lock_guard<std::mutex> hold(lock_);
  script_ = std::move(script);
}

void TestServer::AddSource(const std::string& stream, const std::vector<Media>& media) {
  std::lock_guard<std::mutex> hold(lock_);
  sources_[stream] = media;
}

// Counts every finished connection since the server was made, so a test that ran one client and
// then another waits for 2, not for 1 twice. A count already reached returns true at once.
bool TestServer::WaitForDone(size_t sessions, int timeout_ms) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
    size_t done = 0;
    for (auto& c : connections_) done += c->session.done ? 1 : 0;
    return done >= sessions;
  });
}

// The publishing flag is not cleared when a session ends, so a publisher that has already left
// still satisfies this.
bool TestServer::WaitForPublishing(const std::string& stream, int timeout_ms) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
    for (auto& c : connections_) {
      if (c->session.publishing && c->session.stream == stream) return true;
    }
    return false;
  });
}

std::vector<Session> TestServer::Sessions() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Session> out;
  for (auto& c : connections_) out.push_back(c->session);
  return out;
}

void TestServer::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // Wakes the connections blocked in a receive where the system does; the others end with
    // their time-out.
    for (auto& c : connections_) {
      // Only shut down here, not closed: the handle belongs to io, which Serve closes under the
      // same lock, setting fd to INVALID_SOCKET. A handle that was closed, and perhaps reused, is
      // therefore never hit.
      if (c->fd != INVALID_SOCKET) shutdown(c->fd, SD_BOTH);
    }
  }
  // Once the acceptor has ended, the listener has no user left and connections_ no longer grows.
  // The joins below can then walk the list without the lock, which they must not hold because
  // Serve takes it before it ends.
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
  for (auto& c : connections_) {
    if (c->thread.joinable()) c->thread.join();
  }
}

// Polls so that Stop is seen within 50 ms: not every system wakes an accept for a close.
void TestServer::Accept() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) return;
    }
    // Rebuilt on each round because select overwrites the set. Winsock ignores select's first
    // argument.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener_, &readable);
    timeval wait{0, 50000};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    SOCKET fd = accept(listener_, nullptr, nullptr);
    if (fd == INVALID_SOCKET) continue;
    BOOL on = TRUE;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);

    std::lock_guard<std::mutex> hold(lock_);
    // Stop may have run since the check at the top of the loop. Its shutdown pass would have
    // missed this client, and its join would then wait for the client's time-out.
    if (stopping_) {
      closesocket(fd);
      return;
    }
    // Held by pointer, so that the address given to the thread stays valid when the vector grows.
    connections_.push_back(std::unique_ptr<Connection>(new Connection()));
    Connection* c = connections_.back().get();
    c->fd = fd;
    c->io.Adopt(fd);
    c->thread = std::thread(&TestServer::Serve, this, c);
  }
}

void TestServer::Serve(Connection* connection) {
  Session session;
  {
    // The inner scope destroys the server, which uses io, before io is closed below.
    FrRtmpServer server(&connection->io);
    server.set_recv_timeout(kServerTimeoutUs);
    server.set_send_timeout(kServerTimeoutUs);
    session.result = Run(&server, connection, &session);
  }
  session.done = true;
  std::lock_guard<std::mutex> hold(lock_);
  connection->io.Close();
  connection->fd = INVALID_SOCKET;
  // The last copy, and the one that brings over a publisher's media and commands: Receive does not
  // call Share, so tests see those only once done is set.
  connection->session = session;
  changed_.notify_all();
}

void TestServer::Share(Connection* connection, const Session& session) {
  std::lock_guard<std::mutex> hold(lock_);
  connection->session = session;
  changed_.notify_all();
}

int TestServer::Run(FrRtmpServer* server, Connection* connection, Session* session) {
  int ret = server->handshake();
  if (ret != 0) return ret;
  FrRequest req;
  if ((ret = server->connect_app(&req)) != 0) return ret;
  session->app = req.app;
  session->tc_url = req.tcUrl;
  if ((ret = server->send_window_ack_size(2500000)) != 0) return ret;
  if ((ret = server->send_peer_bandwidth(2500000, 2)) != 0) return ret;
  if ((ret = server->send_chunk_size(4096)) != 0) return ret;
  if ((ret = server->respond_connect_app(&req, "127.0.0.1")) != 0) return ret;
  if ((ret = server->send_bw_done()) != 0) return ret;
  Share(connection, *session);

  Script script;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Copied, so that the script runs without the lock and other connections, the tests and Stop
    // are not held up by it.
    script = script_;
  }
  if (script) return script(server, session);

  if ((ret = server->identify_client(kStreamId, session->type, session->stream, session->duration)) != 0) return ret;
  Share(connection, *session);
  switch (session->type) {
    case FrClientPlay:
      if ((ret = server->start_play(kStreamId)) != 0) return ret;
      return Play(server, session);
    case FrClientFmlePublish:
      ret = server->start_fmle_publish(kStreamId);
      break;
    case FrClientHaivisionPublish:
      ret = server->start_haivision_publish(kStreamId);
      break;
    case FrClientFlashPublish:
      ret = server->start_flash_publish(kStreamId);
      break;
    default:
      return ERROR_UNKNOWN_REQUEST;
  }
  if (ret != 0) return ret;
  session->publishing = true;
  // Shared only after the start call succeeded, which is what wakes WaitForPublishing.
  Share(connection, *session);
  return Receive(server, session);
}

// Until the client deletes or closes its stream, or the connection ends.
int TestServer::Receive(FrRtmpServer* server, Session* session) {
  for (;;) {
    FrCommonMessage* msg = nullptr;
    int ret = server->recv_message(&msg);
    if (ret != 0) return ret;
    FrAutoFree(FrCommonMessage, msg);

    const FrMessageHeader& h = msg->header;
    if (h.is_type_audio() || h.is_type_video() || h.is_type_amf0_data()) {
      session->media.push_back(
          Media{h.type_id, static_cast<uint32_t>(h.time_value), std::string(msg->payload, msg->size)});
      continue;
    }
    if (!h.is_type_amf0_command() && !h.is_type_amf3_command()) continue;

    FrPacket* pkt = nullptr;
    if ((ret = server->decode_message(msg, &pkt)) != 0) return ret;
    FrAutoFree(FrPacket, pkt);
    if (FrFMLEStartPacket* unpublish = dynamic_cast<FrFMLEStartPacket*>(pkt)) {
      session->commands.push_back(unpublish->command_name);
      // FCUnpublish is answered but does not end the session; the loop goes on until deleteStream,
      // a close or a failed receive. Other names that arrive in this packet type are just
      // recorded.
      if (unpublish->command_name == "FCUnpublish" &&
          (ret = server->fmle_unpublish(kStreamId, unpublish->transaction_id)) != 0) {
        return ret;
      }
    } else if (FrCallPacket* call = dynamic_cast<FrCallPacket*>(pkt)) {
      session->commands.push_back(call->command_name);
      if (call->command_name == "deleteStream") return 0;
    } else if (dynamic_cast<FrCloseStreamPacket*>(pkt)) {
      session->commands.push_back("closeStream");
      return 0;
    }
  }
}

// Sends the source, then NetStream.Play.Stop, and waits for the client to close.
int TestServer::Play(FrRtmpServer* server, Session* session) {
  std::vector<Media> source;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A name without a source gets an empty entry here, so its player receives only the stop
    // status.
    source = sources_[session->stream];
  }
  for (const Media& m : source) {
    // Each message gets a heap buffer of its own, because the call below takes it over. Messages
    // go out one after another without pacing by their timestamps.
    char* data = new char[m.body.size()];
    std::memcpy(data, m.body.data(), m.body.size());
    FrSharedPtrMessage* msg = nullptr;
    int ret = fr_make_rtmp_message_or_free(m.type, m.timestamp, data, static_cast<int>(m.body.size()), kStreamId, &msg);
    if (ret == 0) ret = server->send_message_then_free(msg, kStreamId);
    if (ret != 0) return ret;
  }

  FrOnStatusCallPacket* stop = new FrOnStatusCallPacket();
  stop->data->set("level", FrAmf0Any::new_string("status"));
  stop->data->set("code", FrAmf0Any::new_string("NetStream.Play.Stop"));
  stop->data->set("description", FrAmf0Any::new_string("Stopped playing stream."));
  int ret = server->send_packet_then_free(stop, kStreamId);
  if (ret != 0) return ret;

  // Only a failed receive leaves this loop, so a play session never ends with result 0.
  for (;;) {
    FrCommonMessage* msg = nullptr;
    if ((ret = server->recv_message(&msg)) != 0) return ret;
    delete msg;
  }
}

}  // namespace rtmp_test
