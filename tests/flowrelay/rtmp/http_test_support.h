// In-memory HTTP writer and request for the handler and router tests: the writer keeps every call
// it sees, in order, so that tests can check what a handler did and in which order.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "flowrelay/rtmp/http_handler.h"

namespace http_test {

// %XX escapes decoded (and "+" as a blank when asked); a "%" without two hex digits stays.
inline std::string PercentDecode(const std::string& text, bool plus_is_space) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int high = text[i] == '%' && i + 2 < text.size() ? hex(text[i + 1]) : -1;
    int low = high >= 0 ? hex(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += plus_is_space && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The value of key among the "key=value" pairs of a query, decoded; empty when absent.
inline std::string QueryValue(const std::string& query, const std::string& key) {
  std::istringstream pairs(query);
  std::string pair;
  while (std::getline(pairs, pair, '&')) {
    size_t equals = pair.find('=');
    if (PercentDecode(pair.substr(0, equals), true) != key) continue;
    return equals == std::string::npos ? "" : PercentDecode(pair.substr(equals + 1), true);
  }
  return "";
}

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

// A request given by its parts.
class FakeMessage : public IFrHttpMessage {
 public:
  FakeMessage(std::string path, std::string query = "", std::string host = "localhost")
      : path_(path), query_(query), host_(host), url_(query.empty() ? path : path + "?" + query) {}

  std::string url() override { return url_; }
  std::string host() override { return host_; }
  std::string path() override { return path_; }
  std::string query() override { return query_; }
  std::string query_get(std::string key) override { return QueryValue(query_, key); }
  void set_url(std::string url) { url_ = url; }

 private:
  std::string path_;
  std::string query_;
  std::string host_;
  std::string url_;
};

}  // namespace http_test
