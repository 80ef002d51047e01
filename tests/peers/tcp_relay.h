// A TCP relay in the test process between one client and a server on 127.0.0.1, which the test
// can hold: while held it reads nothing more from the client, as a server that is slow to read
// would, while the server's bytes still pass. Its socket toward the client takes a small receive
// buffer, so that what the client sends meanwhile stays in the client's send queue. The end of
// either stream is passed on as its end; a reset ends the stream after what came before it.
// Every wait is bounded: the accept and each receive by 10 s, a hold by 30 s.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "peers/loopback_listener.h"

class TcpRelay {
 public:
  explicit TcpRelay(int server_port) : server_port_(server_port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ListenOnLoopback(&port_);
    // Accepted sockets take it over.
    const int small = 8192;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    thread_ = std::thread([this] { Run(); });
  }
  ~TcpRelay() {
    Release();
    if (thread_.joinable()) thread_.join();
    closesocket(listener_);
    WSACleanup();
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  void Hold() {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  void Run() {
    const SOCKET client = AcceptWithin(listener_, 10);
    SOCKET server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(server_port_));
    addr.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (client != INVALID_SOCKET && server != INVALID_SOCKET &&
        connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      for (SOCKET s : {client, server}) {
        const DWORD ms = 10000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
      }
      std::thread upstream([&] { Pump(client, server, true); });
      Pump(server, client, false);
      upstream.join();
    }
    if (client != INVALID_SOCKET) closesocket(client);
    if (server != INVALID_SOCKET) closesocket(server);
  }

  void Pump(SOCKET from, SOCKET to, bool holdable) {
    char buf[4096];
    for (;;) {
      if (holdable) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::seconds(30), [&] { return !held_; });
      }
      const int n = recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      int sent = 0;
      while (sent < n) {
        const int m = send(to, buf + sent, n - sent, 0);
        if (m <= 0) break;
        sent += m;
      }
      if (sent < n) break;
    }
    shutdown(to, SD_SEND);
  }

  int server_port_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
};
