/*
 * Holds the header map of a response and the helpers that turn a status code into a reply. An
 * error reply looks up the reason text, stores type and length in the writer's header map, then
 * sends the header and the text as body. Header values are kept as strings, so the typed accessors
 * for length and type convert to and from the same map that is later written out as lines.
 */
#include "flowrelay/rtmp/http_header.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "flowrelay/media/log.h"
#include "flowrelay/rtmp/http_handler.h"

namespace {

const std::map<int, std::string>& status_texts() {
  // Built once, also when first calls race; never destroyed, so that late callers at exit find it.
  static const std::map<int, std::string>* const table = new std::map<int, std::string>{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Large"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  return *table;
}

// Either character alone counts, not just the CR LF pair.
bool holds_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::string fr_http_status_text(int status) {
  const std::map<int, std::string>& table = status_texts();
  auto it = table.find(status);
  // A lookup that misses does not add an entry, so the shared table stays unchanged and can be
  // read from several threads.
  return it == table.end() ? "Status Unknown" : it->second;
}

bool fr_http_body_allowed(int status) {
  // The whole 1xx range is refused, including codes absent from the table such as 150.
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

std::string fr_http_detect_content_type(const char*, int) { return "application/octet-stream"; }

int fr_http_error(IFrHttpResponseWriter* w, int status) {
  return fr_http_error_text(w, status, fr_http_status_text(status));
}

// The order matters: type and length go into the map first, because write_header sends the map.
// The length counts bytes, not characters.
int fr_http_error_text(IFrHttpResponseWriter* w, int status, std::string text) {
  w->header()->set_content_type("text/plain; charset=utf-8");
  w->header()->set_content_length(static_cast<int64_t>(text.length()));
  w->write_header(status);
  w->write(const_cast<char*>(text.data()), static_cast<int>(text.length()));
  return 0;
}

FrHttpHeader::FrHttpHeader() = default;

FrHttpHeader::~FrHttpHeader() = default;

// An earlier value under the same spelling is replaced, so a name yields at most one line.
// "content-length" and "Content-Length" are two separate entries, and content_length() reads only
// the latter.
void FrHttpHeader::set(std::string key, std::string value) { headers[key] = value; }

std::string FrHttpHeader::get(std::string key) {
  auto it = headers.find(key);
  return it == headers.end() ? "" : it->second;
}

// Returns -1 when the header is absent or empty, which keeps that case apart from a length of 0.
int64_t FrHttpHeader::content_length() {
  std::string text = get("Content-Length");
  if (text.empty()) return -1;
  // Reads the leading number: "12.7" gives 12 and text without a number gives 0. A NaN fails the
  // comparison below and also ends as 0.
  double value = std::strtod(text.c_str(), nullptr);
  // Out of the int64 range the conversion is undefined; hold it at the ends.
  if (!(value > -9.2233720368547758e18)) return value < 0 ? INT64_MIN : 0;
  // The bound is 2^63, one above INT64_MAX, since a double cannot hold INT64_MAX itself; hence the
  // test includes equality.
  if (value >= 9.2233720368547758e18) return INT64_MAX;
  return static_cast<int64_t>(value);
}

void FrHttpHeader::set_content_length(int64_t size) {
  char text[64];
  // The longest int64 text has 20 characters with its sign, well within the array.
  std::snprintf(text, sizeof text, "%" PRId64, size);
  set("Content-Length", text);
}

std::string FrHttpHeader::content_type() { return get("Content-Type"); }

void FrHttpHeader::set_content_type(std::string type) { set("Content-Type", type); }

// Writes the header lines only; the blank line that ends an HTTP header block is not added here.
void FrHttpHeader::write(std::stringstream& out) {
  for (const auto& entry : headers) {
    if (holds_line_break(entry.first) || holds_line_break(entry.second)) {
      fr_warn("http: drop header %s, a CR or LF in it would split the response", entry.first.c_str());
      // Only this entry is skipped; it stays in the map and the rest are still written.
      continue;
    }
    out << entry.first << ": " << entry.second << "\r\n";
  }
}
