// A scripted RTMP server on a free loopback port, in the test process, for the servers that
// nginx will not play: one that says nothing, closes in the middle of the handshake, never
// answers "connect", stops reading, drips its answer or chatters instead of answering. Its
// thread accepts one connection and runs the test's script over it. A script sends its answers
// as prepared chunk bytes, at once or at its own pace: a client reads an answer only after it
// has sent the request. Every wait is bounded: the accept by 10 s, each receive by 10 s.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "flowrelay/rtmp/handshake.h"
#include "peers/loopback_listener.h"

class ScriptConnection {
 public:
  explicit ScriptConnection(SOCKET fd) : fd_(fd) {
    const DWORD ms = 10000;
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  }
  ~ScriptConnection() { Close(); }
  ScriptConnection(const ScriptConnection&) = delete;
  ScriptConnection& operator=(const ScriptConnection&) = delete;

  bool ReadExactly(size_t n, std::string* out = nullptr) {
    std::string got(n, '\0');
    size_t at = 0;
    while (at < n) {
      const int r = recv(fd_, &got[at], static_cast<int>(n - at), 0);
      if (r <= 0) return false;
      at += static_cast<size_t>(r);
      received_ += r;
    }
    if (out) *out = got;
    return true;
  }
  bool Send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const int n = send(fd_, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
      sent_ += n;
    }
    return true;
  }
  // The plain handshake as the server; S2 echoes C1.
  bool Handshake() {
    std::string c0c1;
    if (!ReadExactly(FR_HANDSHAKE_C0C1_SIZE, &c0c1)) return false;
    std::string s0s1s2(FR_HANDSHAKE_S0S1S2_SIZE, '\x20');
    s0s1s2[0] = '\x03';
    s0s1s2.replace(1 + 1536, 1536, c0c1, 1, 1536);
    return Send(s0s1s2) && ReadExactly(FR_HANDSHAKE_C2_SIZE);
  }
  // A server that is always about to finish: the bytes one at a time, every interval_ms, for at
  // most seconds. False when a send failed (the client went) or the time ran out first.
  bool Drip(const std::string& bytes, int interval_ms = 50, int seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (char byte : bytes) {
      if (std::chrono::steady_clock::now() >= until || !Send(std::string(1, byte))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    return true;
  }
  // A server that keeps talking and never answers: opening once, then repeated every
  // interval_ms, dropping what the client sends meanwhile, until a send fails or seconds pass.
  void Chatter(const std::string& opening, const std::string& repeated, int interval_ms, int seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    if (!Send(opening)) return;
    while (std::chrono::steady_clock::now() < until && Send(repeated)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
      DrainWaiting();
    }
  }
  // Reads until the client closes, fails or stays silent for 10 s.
  void Drain() {
    char buf[65536];
    int n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) received_ += n;
  }
  // Drops what the client has sent so far without waiting for more.
  void DrainWaiting() {
    char buf[65536];
    for (;;) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fd_, &readable);
      timeval none = {0, 0};
      if (select(0, &readable, nullptr, nullptr, &none) != 1) return;
      const int n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return;
      received_ += n;
    }
  }
  void Close() {
    if (fd_ != INVALID_SOCKET) closesocket(fd_);
    fd_ = INVALID_SOCKET;
  }
  // Bytes that went each way on this connection so far.
  int64_t received() const { return received_; }
  int64_t sent() const { return sent_; }

 private:
  SOCKET fd_;
  int64_t received_ = 0;
  int64_t sent_ = 0;
};

class ScriptServer {
 public:
  using Script = std::function<void(ScriptConnection&)>;

  // Starts listening and, on the server's thread, waits for the one connection.
  explicit ScriptServer(Script script) : script_(std::move(script)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptServer() {
    Join();
    closesocket(listener_);
    WSACleanup();
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& app_and_stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + app_and_stream;
  }
  // Waits for the script to end; true when a client came and the script ran to its end.
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return finished_;
  }

 private:
  void Run() {
    for (int i = 0; i < 200; i++) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(listener_, &readable);
      timeval wait = {0, 50000};
      if (select(0, &readable, nullptr, nullptr, &wait) == 1) {
        ScriptConnection connection(accept(listener_, nullptr, nullptr));
        script_(connection);
        finished_ = true;
        return;
      }
    }
  }

  Script script_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};
