#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

class IFrHttpResponseWriter;

// The reason text of a status code; "Status Unknown" for a code the table does not hold.
std::string fr_http_status_text(int status);

// Whether a reply with this status may carry a body (not 1xx, 204 or 304).
bool fr_http_body_allowed(int status);

// The content type assumed for a body of undetermined type; it does not look at the bytes.
std::string fr_http_detect_content_type(const char* data, int size);

// A plain-text error reply with the status's reason text as its body. The writer's results are
// ignored, the result is 0, and the response is not finished.
int fr_http_error(IFrHttpResponseWriter* w, int status);
int fr_http_error_text(IFrHttpResponseWriter* w, int status, std::string text);

// The header map of a response. Names are kept exactly as spelled and ordered byte-wise.
class FrHttpHeader {
 public:
  FrHttpHeader();
  virtual ~FrHttpHeader();

  virtual void set(std::string key, std::string value);
  virtual std::string get(std::string key);
  virtual int64_t content_length();
  virtual void set_content_length(int64_t size);
  virtual std::string content_type();
  virtual void set_content_type(std::string type);
  // One "name: value\r\n" line per entry in map order. An entry whose name or value holds a CR
  // or LF would let a value forge further header lines or a body: it is left out and logged.
  virtual void write(std::stringstream& out);

 private:
  std::map<std::string, std::string> headers;
};
