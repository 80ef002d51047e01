// An RTMP server for tests, built on this stack's server role, listening on 127.0.0.1 with a
// thread per connection. Each connection goes through the handshake, "connect" and the reply,
// then either a test's own script or the client's identification: a publisher's messages are
// kept, a player is sent the messages of a source the test gave under that stream name, then
// NetStream.Play.Stop. What each connection did is kept as a Session for the test to read.
#pragma once

#include <winsock2.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flowrelay/rtmp/request.h"

class FrRtmpServer;

namespace rtmp_test {

// How long a connection waits on its client for any one receive or send.
constexpr int64_t kServerTimeoutUs = 10000000;

struct Media {
  char type;  // 8 audio, 9 video, 18 data
  uint32_t timestamp;
  std::string body;
};

struct Session {
  std::string app;
  std::string tc_url;
  FrClientType type = FrClientUnknown;
  std::string stream;
  double duration = 0;
  // Set once the client has been told that its publish started.
  bool publishing = false;
  // A publisher's audio, video and data messages, in the order received.
  std::vector<Media> media;
  // Commands received after identification, by name.
  std::vector<std::string> commands;
  // What ended the connection: 0, or the error of the step that failed (1007 for a close).
  int result = 0;
  bool done = false;
};

class TestServer {
 public:
  // Runs after the connect reply instead of the identification, on the connection's thread;
  // its result ends the session.
  using Script = std::function<int(FrRtmpServer* server, Session* session)>;

  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Listens on port (0 for any free one); 0, or -1 when it cannot listen there.
  int Start(int port = 0);
  int Port() const { return port_; }
  void SetScript(Script script);
  void AddSource(const std::string& stream, const std::vector<Media>& media);

  // Wait up to timeout_ms; false when the time ran out.
  bool WaitForDone(size_t sessions, int timeout_ms);
  bool WaitForPublishing(const std::string& stream, int timeout_ms);
  std::vector<Session> Sessions();

  // Stops listening and waits for every connection to end.
  void Stop();

 private:
  struct Connection;

  void Accept();
  void Serve(Connection* connection);
  // The connection's steps fill a session of their own, which Share makes the tests' copy.
  int Run(FrRtmpServer* server, Connection* connection, Session* session);
  int Receive(FrRtmpServer* server, Session* session);
  int Play(FrRtmpServer* server, Session* session);
  void Share(Connection* connection, const Session& session);

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  bool started_winsock_ = false;
  std::thread acceptor_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;
  Script script_;
  std::map<std::string, std::vector<Media>> sources_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace rtmp_test
