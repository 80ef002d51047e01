/*
 * Runs a router behind a real loopback socket so that tests can use an ordinary HTTP client. The
 * constructor binds a free port and starts a thread, which accepts one connection at a time, reads
 * the request head, and passes a request and a writer to the router. The writer sends the status
 * line and headers lazily, so handlers may set headers until the first body byte. Each router
 * result is stored under a lock for the test thread to read.
 */
#include "flowrelay/rtmp/http_loopback_server.h"

#include <cctype>
#include <sstream>

#include "flowrelay/media/error.h"
#include "flowrelay/rtmp/http_test_support.h"

namespace http_test {
namespace {

// A request head larger than this is refused by closing the connection.
constexpr size_t kMaxHead = 16384;
// A DWORD of milliseconds is what Winsock expects for its socket timeout options.
constexpr DWORD kIoTimeoutMs = 10000;

// send may take fewer bytes than offered, so this repeats from where it stopped until all are sent
// or the connection fails.
bool SendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    int n = send(s, data, static_cast<int>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class Request : public IFrHttpMessage {
 public:
  Request(const std::string& target, const std::string& host) : url_(target), host_(host) {
    size_t mark = target.find('?');
    // Only the path is decoded, after the split, so an encoded "?" cannot start a query. For
    // "/a%20b?x=1" the path is "/a b" and the query "x=1".
    path_ = PercentDecode(target.substr(0, mark), false);
    if (mark != std::string::npos) query_ = target.substr(mark + 1);
  }

  std::string url() override { return url_; }
  std::string host() override { return host_; }
  std::string path() override { return path_; }
  std::string query() override { return query_; }
  std::string query_get(std::string key) override { return QueryValue(query_, key); }

 private:
  std::string url_;
  std::string host_;
  std::string path_;
  std::string query_;
};

// Sends the status line and the header map at the first write_header, write or finish.
class Writer : public IFrHttpResponseWriter {
 public:
  explicit Writer(SOCKET s) : s_(s), header_sent_(false) {}

  // Tells the connection code whether an error reply can still be sent.
  bool started() const { return header_sent_; }

  int finish_response() override {
    // A handler that wrote nothing still yields a complete, empty 200 response.
    if (!header_sent_) write_header(200);
    return 0;
  }
  FrHttpHeader* header() override { return &header_; }
  int write(char* data, int size) override {
    if (!header_sent_) write_header(200);
    return SendAll(s_, data, static_cast<size_t>(size)) ? 0 : ERROR_SOCKET_SEND;
  }
  void write_header(int status) override {
    // Only the first status counts; a second head would land in the middle of the body.
    if (header_sent_) return;
    header_sent_ = true;
    // Set here, after the handler's own headers, because the end of the connection marks the end
    // of the reply.
    header_.set("Connection", "close");
    std::stringstream head;
    head << "HTTP/1.1 " << status << " " << fr_http_status_text(status) << "\r\n";
    header_.write(head);
    head << "\r\n";
    std::string text = head.str();
    SendAll(s_, text.data(), text.size());
  }

 private:
  SOCKET s_;
  bool header_sent_;
  FrHttpHeader header_;
};

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

LoopbackServer::LoopbackServer(IFrHttpServeMux* mux) : mux_(mux), listener_(INVALID_SOCKET), port_(0), stop_(false) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Zeroed, so the port is 0 and the system picks a free one. getsockname then reads back the
  // number chosen.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = inet_addr("127.0.0.1");
  int size = sizeof addr;
  if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    // Leaves port_ at 0 and starts no thread; the destructor copes with both.
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since Run uses the listener at once.
  thread_ = std::thread(&LoopbackServer::Run, this);
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  // The thread has to end before the listener it polls is closed. The wait is up to 50 ms plus any
  // connection still being served.
  if (thread_.joinable()) thread_.join();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  WSACleanup();
}

std::string LoopbackServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<int> LoopbackServer::Results() {
  // Run's thread appends to the list while tests read it, so a copy is made under the lock.
  std::lock_guard<std::mutex> hold(lock_);
  return results_;
}

void LoopbackServer::Run() {
  while (!stop_) {
    // select overwrites the set, so it is rebuilt on each round.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener_, &readable);
    timeval wait = {0, 50000};
    // The 50 ms timeout lets the loop notice stop_ without a connection arriving. Windows ignores
    // the first argument.
    if (select(0, &readable, nullptr, nullptr, &wait) != 1) continue;
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    ServeConnection(s);
    shutdown(s, SD_SEND);
    closesocket(s);
  }
}

void LoopbackServer::ServeConnection(SOCKET s) {
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&kIoTimeoutMs), sizeof kIoTimeoutMs);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&kIoTimeoutMs), sizeof kIoTimeoutMs);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read, so a head can reach 16384 + 4096 bytes before it is refused.
    // Returning here, or on a failed read, sends no reply and records no result.
    if (head.size() > kMaxHead) return;
    int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }

  std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
  std::string line;
  std::getline(lines, line);
  std::istringstream request_line(line);
  std::string method;
  std::string target;
  request_line >> method >> target;
  std::string host;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    // Header names are compared without case. Lines other than Host are skipped, and if there are
    // several Host lines the last one wins.
    if (colon == std::string::npos || Lower(line.substr(0, colon)) != "host") continue;
    size_t value = line.find_first_not_of(' ', colon + 1);
    host = value == std::string::npos ? "" : line.substr(value);
    // Drops the port, so "example:8080" matches a pattern registered for "example".
    host = host.substr(0, host.find(':'));
  }

  Request r(target, host);
  Writer w(s);
  int ret = mux_->serve_http(&w, &r);
  // A refused request that got no reply is answered here, as a connection layer would.
  if (ret != 0 && !w.started()) fr_http_error(&w, ret == ERROR_HTTP_URL_NOT_CANONICAL ? 400 : 500);
  // The "not found" handler leaves the finish to its caller.
  w.finish_response();
  // Stored before Run closes the socket, so a client that reads to the end of the connection will
  // find its result.
  std::lock_guard<std::mutex> hold(lock_);
  results_.push_back(ret);
}

}  // namespace http_test
