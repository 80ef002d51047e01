// An RTMP server in the test process that takes one publisher on a free loopback port (or a
// number of them, one after another): it answers "connect", "createStream" and "publish" as
// nginx does (the publish with the status the test chooses), then keeps every audio, video and
// data message it receives, in order, until the client closes. Or it stops reading after the
// publish, until the test releases it, and may meanwhile say something that the client has not
// asked for. Every wait is bounded: the accept by 10 s, each receive by 10 s, a stop by 30 s.
// Unlike the server role's test server (rtmp_test_server.h), it says nothing but these answers,
// so that the one status after the publish is the first message a publisher's probe meets.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/chunk_protocol.h"
#include "flowrelay/rtmp/handshake.h"
#include "flowrelay/rtmp/packet.h"
#include "flowrelay/rtmp/server_replies.h"
#include "peers/loopback_listener.h"
#include "peers/loopback_transport.h"

struct IngestOptions {
  // The onStatus answer to "publish".
  std::string level = "status";
  std::string code = "NetStream.Publish.Start";
  bool stop_reading_after_publish = false;
  // Chunk bytes written with the status, before it.
  std::string before_status;
  // The status goes out in two parts this far apart, the first ending inside the message.
  int split_status_ms = 0;
  // Publishers it takes one after another, each served as the first; their messages join.
  int connections = 1;
};

class IngestServer {
  // Keeps what it receives.
  class KeepingTransport : public LoopbackTransport {
   public:
    explicit KeepingTransport(std::string* kept) : kept_(kept) {}
    int read(void* buf, size_t size, int64_t* nread) override {
      int64_t n = 0;
      const int ret = LoopbackTransport::read(buf, size, &n);
      if (ret == 0) kept_->append(static_cast<const char*>(buf), static_cast<size_t>(n));
      if (nread) *nread = n;
      return ret;
    }

   private:
    std::string* kept_;
  };

 public:
  struct Message {
    int type;
    int64_t timestamp;
    int stream_id;
    std::string body;
  };
  using Options = IngestOptions;

  explicit IngestServer(Options options = Options()) : options_(std::move(options)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~IngestServer() {
    Release();
    if (thread_.joinable()) thread_.join();
    closesocket(listener_);
    WSACleanup();
  }
  IngestServer(const IngestServer&) = delete;
  IngestServer& operator=(const IngestServer&) = delete;

  int port() const { return port_; }
  // Lets a server that stopped reading go on reading.
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }
  // While the server has stopped reading: sends n calls ("onBWDone") to the client and returns
  // true once they are out.
  bool SendCalls(int n) {
    std::unique_lock<std::mutex> hold(lock_);
    calls_to_send_ = n;
    calls_sent_ = false;
    changed_.notify_all();
    return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return calls_sent_ || gone_; }) && calls_sent_;
  }
  // Waits until the client has gone and every message is in.
  std::vector<Message> Finish() {
    if (thread_.joinable()) thread_.join();
    return Messages();
  }
  // Every byte the clients sent, the handshakes too, as they came; once Finish has returned.
  const std::string& ReceivedBytes() const { return received_; }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
  }
  // True once n media or data messages are in, within ms.
  bool WaitForMessages(size_t n, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return messages_.size() >= n || gone_; }) &&
           messages_.size() >= n;
  }
  // True once the client has gone, within ms.
  bool WaitGone(int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return gone_; });
  }
  // True once the publish was answered (its first part, when split), within ms.
  bool WaitPublished(int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return published_ || gone_; }) && published_;
  }

 private:
  void Run() {
    for (int i = 0; i < options_.connections; i++) {
      const SOCKET client = AcceptWithin(listener_, 10);
      if (client == INVALID_SOCKET) break;
      Serve(client);
    }
    std::lock_guard<std::mutex> hold(lock_);
    gone_ = true;
    changed_.notify_all();
  }

  void Serve(SOCKET fd) {
    KeepingTransport io(&received_);
    io.Adopt(fd);
    io.set_recv_timeout(10 * 1000 * 1000);
    io.set_send_timeout(10 * 1000 * 1000);
    FrHandshakeBytes hs;
    FrSimpleHandshake handshake;
    if (handshake.handshake_as_server(&hs, &io) != 0) return;
    FrProtocol protocol(&io);
    for (;;) {
      FrCommonMessage* msg = nullptr;
      if (protocol.recv_message(&msg) != 0) return;
      FrAutoFree(FrCommonMessage, msg);
      const int type = msg->header.type_id;
      if (type == FR_MSG_AUDIO || type == FR_MSG_VIDEO || type == FR_MSG_AMF0_DATA) {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.push_back({type, msg->header.time_value, msg->header.msg_stream_id,
                             std::string(msg->payload != nullptr ? msg->payload : "", static_cast<size_t>(msg->size))});
        changed_.notify_all();
        continue;
      }
      if (type != FR_MSG_AMF0_COMMAND) continue;
      FrPacket* packet = nullptr;
      char name[128] = {0};
      protocol.decode_message(msg, &packet, name);
      FrAutoFree(FrPacket, packet);
      if (!Answer(&io, name, packet)) return;
    }
  }

  bool Answer(LoopbackTransport* io, const std::string& name, FrPacket* packet) {
    using namespace server_replies;
    std::string reply;
    std::string rest;
    if (name == "connect") {
      reply = Msg(20, ConnectResult(Null()));
    } else if (name == "createStream") {
      FrCreateStreamPacket* create = dynamic_cast<FrCreateStreamPacket*>(packet);
      reply = Msg(20, Result(create != nullptr ? create->transaction_id : 0, Num(1)));
    } else if (name == "publish") {
      const std::string status = Msg(
          20, Cat({Str("onStatus"), Num(0), Null(), Object({{"level", Str(options_.level)}, {"code", Str(options_.code)}})}),
          1);
      const size_t first = options_.split_status_ms > 0 ? status.size() / 2 : status.size();
      reply = options_.before_status + status.substr(0, first);
      rest = status.substr(first);
    }
    if (!reply.empty() && io->write(&reply[0], reply.size(), nullptr) != 0) return false;
    if (name != "publish") return true;
    std::unique_lock<std::mutex> hold(lock_);
    published_ = true;
    changed_.notify_all();
    if (!rest.empty()) {
      hold.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.split_status_ms));
      if (io->write(&rest[0], rest.size(), nullptr) != 0) return false;
      hold.lock();
    }
    if (!options_.stop_reading_after_publish) return true;
    while (changed_.wait_for(hold, std::chrono::seconds(30), [&] { return released_ || calls_to_send_ > 0; }) &&
           !released_) {
      std::string calls;
      for (; calls_to_send_ > 0; calls_to_send_--) calls += Msg(20, Cat({Str("onBWDone"), Num(0), Null()}));
      hold.unlock();
      const bool sent = io->write(&calls[0], calls.size(), nullptr) == 0;
      hold.lock();
      calls_sent_ = sent;
      changed_.notify_all();
      if (!sent) return false;
    }
    return true;
  }

  Options options_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  std::string received_;
  bool published_ = false;
  bool released_ = false;
  int calls_to_send_ = 0;
  bool calls_sent_ = false;
  bool gone_ = false;
};
