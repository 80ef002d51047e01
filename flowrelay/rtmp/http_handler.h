#pragma once

#include <string>

#include "flowrelay/rtmp/http_header.h"

class FrHttpMuxEntry;

// The reply under construction, as the connection that carries it implements it.
class IFrHttpResponseWriter {
 public:
  IFrHttpResponseWriter();
  virtual ~IFrHttpResponseWriter();

  // Ends the reply after its body.
  virtual int finish_response() = 0;
  // The reply's header map, filled before write_header.
  virtual FrHttpHeader* header() = 0;
  // Appends body bytes; a writer whose header is not yet sent sends a success status first.
  virtual int write(char* data, int size) = 0;
  // Sends the status line and the header map.
  virtual void write_header(int status) = 0;
};

// The body of a reply as a client would read it; the serving side has no use for it.
class IFrHttpResponseReader {
 public:
  IFrHttpResponseReader();
  virtual ~IFrHttpResponseReader();

  virtual bool eof() = 0;
  virtual int read(char* data, int size, int* nread) = 0;
};

// One received request.
class IFrHttpMessage {
 public:
  IFrHttpMessage();
  virtual ~IFrHttpMessage();

  IFrHttpMessage(const IFrHttpMessage&) = delete;
  IFrHttpMessage& operator=(const IFrHttpMessage&) = delete;

  // The message's own buffer of send_buffer_size bytes, through which file data is copied.
  virtual char* send_buffer();
  // The request URL as received.
  virtual std::string url() = 0;
  // The host the request names.
  virtual std::string host() = 0;
  // The URL path, percent-decoded.
  virtual std::string path() = 0;
  // The query string without "?", empty when there is none.
  virtual std::string query() = 0;
  // The value of one query parameter, empty when absent.
  virtual std::string query_get(std::string key) = 0;

  static constexpr int send_buffer_size = 4096;

 private:
  char* buffer;
};

class IFrHttpHandler {
 public:
  IFrHttpHandler();
  virtual ~IFrHttpHandler();

  virtual bool is_not_found();
  virtual int serve_http(IFrHttpResponseWriter* w, IFrHttpMessage* r) = 0;

  // The router entry that holds this handler; null until the router registers it.
  FrHttpMuxEntry* entry;
};

// Answers every request with a redirect to url, the request's query appended.
class FrHttpRedirectHandler : public IFrHttpHandler {
 public:
  FrHttpRedirectHandler(std::string url, int code);
  ~FrHttpRedirectHandler() override;

  int serve_http(IFrHttpResponseWriter* w, IFrHttpMessage* r) override;

 private:
  std::string url;
  int code;
};

// A 404 reply with the body "Not Found"; the response is left for the caller to finish.
class FrHttpNotFoundHandler : public IFrHttpHandler {
 public:
  FrHttpNotFoundHandler();
  ~FrHttpNotFoundHandler() override;

  bool is_not_found() override;
  int serve_http(IFrHttpResponseWriter* w, IFrHttpMessage* r) override;
};
