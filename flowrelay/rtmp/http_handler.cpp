/*
 * Supplies the parts of the request, reply and handler interfaces that need no connection, plus
 * two ready handlers. A request owns the buffer it lends out for copying file data. The redirect
 * and 404 handlers both fill the header map before the status line and body go out, but only the
 * redirect also finishes the response.
 */
#include "flowrelay/rtmp/http_handler.h"

IFrHttpResponseWriter::IFrHttpResponseWriter() = default;

IFrHttpResponseWriter::~IFrHttpResponseWriter() = default;

IFrHttpResponseReader::IFrHttpResponseReader() = default;

IFrHttpResponseReader::~IFrHttpResponseReader() = default;

IFrHttpMessage::IFrHttpMessage() : buffer(new char[send_buffer_size]) {}

IFrHttpMessage::~IFrHttpMessage() { delete[] buffer; }

// Lent to the caller: the destructor frees it, so it must not be used after the message is gone.
char* IFrHttpMessage::send_buffer() { return buffer; }

IFrHttpHandler::IFrHttpHandler() : entry(nullptr) {}

IFrHttpHandler::~IFrHttpHandler() = default;

bool IFrHttpHandler::is_not_found() { return false; }

FrHttpRedirectHandler::FrHttpRedirectHandler(std::string url, int code) : url(url), code(code) {}

FrHttpRedirectHandler::~FrHttpRedirectHandler() = default;

int FrHttpRedirectHandler::serve_http(IFrHttpResponseWriter* w, IFrHttpMessage* r) {
  std::string location = url;
  std::string query = r->query();
  if (!query.empty()) location += "?" + query;

  std::string body = "Redirect to" + location;
  w->header()->set_content_type("text/plain; charset=utf-8");
  w->header()->set_content_length(static_cast<int64_t>(body.length()));
  w->header()->set("Location", location);
  // Sends the header map, so Location and the length must be set before it.
  w->write_header(code);
  w->write(const_cast<char*>(body.data()), static_cast<int>(body.length()));
  w->finish_response();
  return 0;
}

FrHttpNotFoundHandler::FrHttpNotFoundHandler() = default;

FrHttpNotFoundHandler::~FrHttpNotFoundHandler() = default;

bool FrHttpNotFoundHandler::is_not_found() { return true; }

int FrHttpNotFoundHandler::serve_http(IFrHttpResponseWriter* w, IFrHttpMessage*) { return fr_http_error(w, 404); }
