#include "flowrelay/rtmp/http_file_server.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/file.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/text.h"
#include "flowrelay/rtmp/http_router.h"

namespace {

const std::map<std::string, std::string>& content_types() {
  // Built once, also when first requests race; never destroyed.
  static const std::map<std::string, std::string>* const table = new std::map<std::string, std::string>{
      {".ts", "video/MP2T"},
      {".flv", "video/x-flv"},
      {".m4v", "video/x-m4v"},
      {".3gpp", "video/3gpp"},
      {".3gp", "video/3gpp"},
      {".mp4", "video/mp4"},
      {".aac", "audio/x-aac"},
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/x-m4a"},
      {".ogg", "audio/ogg"},
      {".m3u8", "application/vnd.apple.mpegurl"},
      {".rss", "application/rss+xml"},
      {".json", "application/json"},
      {".swf", "application/x-shockwave-flash"},
      {".doc", "application/msword"},
      {".zip", "application/zip"},
      {".rar", "application/x-rar-compressed"},
      {".xml", "text/xml"},
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".ico", "image/x-icon"},
      {".png", "image/png"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
  };
  return *table;
}

// The decimal integer at the start of text: blanks skipped, an optional sign, up to the first
// non-digit; 0 when nothing is readable. Held at the int range.
int leading_int(const std::string& text) {
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
}

// Whether path names a regular file: a directory opens for reading on some systems and would
// announce a nonsense length.
bool is_regular_file(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
  return (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool is_device_name(std::string segment) {
  // Windows opens a device for these whatever the extension and trailing blanks.
  segment = segment.substr(0, segment.find('.'));
  segment = fr_trim_tail_chars(segment, " ");
  for (char& c : segment) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (segment == device) return true;
  }
  if (segment.size() < 4 || (segment.compare(0, 3, "COM") != 0 && segment.compare(0, 3, "LPT") != 0)) return false;
  // The superscript digits 1, 2 and 3 count as digits too: one byte in the ANSI code page, two
  // in UTF-8.
  const std::string number = segment.substr(3);
  static const char* const kDigits[] = {"\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  for (const char* digit : kDigits) {
    if (number == digit) return true;
  }
  return number.size() == 1 && number[0] >= '0' && number[0] <= '9';
}

bool is_parent_reference(const std::string& segment) {
  // Windows drops trailing dots and blanks of a name, so ".. " and "..." reach the parent too.
  return segment.find_first_not_of(". ") == std::string::npos && std::count(segment.begin(), segment.end(), '.') >= 2;
}

}  // namespace

std::string fr_http_content_type_of(const std::string& extension) {
  const std::map<std::string, std::string>& table = content_types();
  auto it = table.find(extension);
  return it == table.end() ? "application/octet-stream" : it->second;
}

bool fr_http_path_is_safe(const std::string& path) {
  if (path.find('\0') != std::string::npos || path.find(':') != std::string::npos) return false;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find_first_of("/\\", begin);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(begin, end - begin);
    if (is_parent_reference(segment) || is_device_name(segment)) return false;
    begin = end + 1;
  }
  return true;
}

FrHttpFileServer::FrHttpFileServer(std::string root_dir) : dir(root_dir) {}

FrHttpFileServer::~FrHttpFileServer() = default;

int FrHttpFileServer::serve_http(IFrHttpResponseWriter* w, IFrHttpMessage* r) {
  std::string upath = r->path();
  if (fr_has_suffix(upath, "/")) upath += "index.html";

  fr_assert(entry);
  const std::string& pattern = entry->pattern;

  // The request path carries no host, so a host pattern is compared by its path part.
  std::string pattern_path = fr_http_pattern_path(pattern);
  std::string below = !pattern_path.empty() && upath.length() > pattern_path.length()
                          ? upath.substr(pattern_path.length())
                          : upath;

  // Checked where it names the file: a hijacker may hand over a path that does not begin with
  // the pattern, and a cut through one of its segments could leave a ".." behind.
  int ret = 0;
  if (!fr_http_path_is_safe(below)) {
    ret = ERROR_HTTP_URL_NOT_CANONICAL;
    fr_error("http check path=%s, pattern=%s failed. ret=%d", upath.c_str(), pattern.c_str(), ret);
    fr_http_error(w, 400);
    return ret;
  }
  std::string fullpath = dir + "/" + below;

  if (!is_regular_file(fullpath)) {
    fr_warn("http miss file=%s, pattern=%s, upath=%s", fullpath.c_str(), pattern.c_str(), upath.c_str());
    FrHttpNotFoundHandler not_found;
    return not_found.serve_http(w, r);
  }
  fr_trace("http match file=%s, pattern=%s, upath=%s", fullpath.c_str(), pattern.c_str(), upath.c_str());

  if (fr_has_suffix(fullpath, ".flv") || fr_has_suffix(fullpath, ".fhv")) return serve_flv_file(w, r, fullpath);
  if (fr_has_suffix(fullpath, ".mp4")) return serve_mp4_file(w, r, fullpath);
  return serve_file(w, r, fullpath);
}

int FrHttpFileServer::serve_file(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath) {
  int ret = 0;
  FrFileReader fs;
  if ((ret = fs.open_read(fullpath)) != 0) {
    fr_warn("open file %s failed, ret=%d", fullpath.c_str(), ret);
    return ret;
  }

  // From the open file: another may have been renamed onto the path since it was opened.
  const int64_t length = fs.open_file_size();
  if (length < 0) {
    ret = ERROR_FILE_OPEN;
    fr_warn("open file %s failed, ret=%d", fullpath.c_str(), ret);
    return ret;
  }
  w->header()->set_content_length(length);

  size_t dot = fullpath.rfind('.');
  w->header()->set_content_type(fr_http_content_type_of(dot == std::string::npos ? fullpath : fullpath.substr(dot)));

  if ((ret = copy(w, &fs, r, length)) != 0) {
    if (!fr_is_connection_closed_error(ret)) {
      fr_error("read file=%s size=%lld failed, ret=%d", fullpath.c_str(), static_cast<long long>(length), ret);
    }
    return ret;
  }
  return w->finish_response();
}

int FrHttpFileServer::serve_flv_file(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath) {
  std::string start = r->query_get("start");
  if (start.empty()) return serve_file(w, r, fullpath);
  int offset = leading_int(start);
  if (offset <= 0) return serve_file(w, r, fullpath);
  return serve_flv_stream(w, r, fullpath, offset);
}

int FrHttpFileServer::serve_mp4_file(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath) {
  std::string range = r->query_get("range");
  if (range.empty()) range = r->query_get("bytes");
  size_t pos = range.find('-');
  if (range.empty() || pos == std::string::npos) return serve_file(w, r, fullpath);

  int start = pos > 0 ? leading_int(range.substr(0, pos)) : 0;
  int end = pos + 1 < range.length() ? leading_int(range.substr(pos + 1)) : -1;
  if (start < 0 || (end != -1 && start > end)) return serve_file(w, r, fullpath);
  return serve_mp4_stream(w, r, fullpath, start, end);
}

int FrHttpFileServer::serve_flv_stream(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath, int) {
  return serve_file(w, r, fullpath);
}

int FrHttpFileServer::serve_mp4_stream(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath, int, int) {
  return serve_file(w, r, fullpath);
}

int FrHttpFileServer::copy(IFrHttpResponseWriter* w, FrFileReader* fs, IFrHttpMessage* r, int64_t size) {
  int ret = 0;
  char* buf = r->send_buffer();
  int64_t left = size;
  while (left > 0) {
    int64_t nread = 0;
    int count = static_cast<int>(std::min<int64_t>(left, IFrHttpMessage::send_buffer_size));
    if ((ret = fs->read_bytes(buf, count, &nread)) != 0) return ret;
    left -= nread;
    if ((ret = w->write(buf, static_cast<int>(nread))) != 0) return ret;
  }
  return ret;
}
