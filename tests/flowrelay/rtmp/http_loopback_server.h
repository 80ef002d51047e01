// The least HTTP/1.1 connection code that serves real requests through a router on loopback: one
// request per connection, answered with "Connection: close", connections taken one at a time on
// a thread of its own. The path is percent-decoded as a connection layer hands it on; the URL
// and the query stay as received.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/rtmp/http_router.h"

namespace http_test {

class LoopbackServer {
 public:
  // Listens on a free port of 127.0.0.1; Port() is 0 when that failed.
  explicit LoopbackServer(IFrHttpServeMux* mux);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& target) const;
  // The router's result for each request served so far, in order.
  std::vector<int> Results();

 private:
  void Run();
  void ServeConnection(SOCKET s);

  IFrHttpServeMux* mux_;
  SOCKET listener_;
  int port_;
  std::atomic<bool> stop_;
  std::mutex lock_;
  std::vector<int> results_;
  std::thread thread_;
};

}  // namespace http_test
