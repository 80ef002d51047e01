// In-memory HTTP writer and request for the handler and router tests: the writer keeps every call
// it sees, in order, so that tests can check what a handler did and in which order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "flowrelay/rtmp/http_handler.h"

namespace http_test {

// A header map that also notes each set in the writer's call list.
class RecordingHeader : public FrHttpHeader {
 public:
  explicit RecordingHeader(std::vector<std::string>* calls) : calls_(calls) {}
  void set(std::string key, std::string value) override {
    calls_->push_back("set " + key + ": " + value);
    FrHttpHeader::set(key, value);
  }

 private:
  std::vector<std::string>* calls_;
};

class RecordingWriter : public IFrHttpResponseWriter {
 public:
  RecordingWriter() : header_(&calls) {}

  int finish_response() override {
    calls.push_back("finish");
    return finish_result;
  }
  FrHttpHeader* header() override { return &header_; }
  int write(char* data, int size) override {
    calls.push_back("write " + std::to_string(size));
    writes.push_back(size);
    body.append(data, static_cast<size_t>(size));
    return write_result;
  }
  void write_header(int status) override { calls.push_back("status " + std::to_string(status)); }

  std::vector<std::string> calls;
  std::vector<int> writes;
  std::string body;
  int write_result = 0;
  int finish_result = 0;

 private:
  RecordingHeader header_;
};

// A request given by its parts; query_get reads "key=value" pairs of the query as they stand.
class FakeMessage : public IFrHttpMessage {
 public:
  FakeMessage(std::string path, std::string query = "", std::string host = "localhost")
      : path_(path), query_(query), host_(host), url_(query.empty() ? path : path + "?" + query) {}

  std::string url() override { return url_; }
  std::string host() override { return host_; }
  std::string path() override { return path_; }
  std::string query() override { return query_; }
  std::string query_get(std::string key) override {
    size_t begin = 0;
    while (begin <= query_.size()) {
      size_t end = query_.find('&', begin);
      if (end == std::string::npos) end = query_.size();
      std::string pair = query_.substr(begin, end - begin);
      size_t equals = pair.find('=');
      if (pair.substr(0, equals) == key) return equals == std::string::npos ? "" : pair.substr(equals + 1);
      begin = end + 1;
    }
    return "";
  }
  void set_url(std::string url) { url_ = url; }

 private:
  std::string path_;
  std::string query_;
  std::string host_;
  std::string url_;
};

}  // namespace http_test
