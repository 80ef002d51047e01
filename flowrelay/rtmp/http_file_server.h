#pragma once

#include <cstdint>
#include <string>

#include "flowrelay/rtmp/http_handler.h"

class FrFileReader;

// Serves the regular files below one directory, with a content type chosen by extension. The
// request path below the handler's pattern names the file: with the pattern /hls/ and the root
// /data, /hls/a/b.ts is /data/a/b.ts. It must be registered with a router, which sets its entry.
// A path that could leave the root or name a device is refused with a 400 reply.
class FrHttpFileServer : public IFrHttpHandler {
 public:
  explicit FrHttpFileServer(std::string root_dir);
  ~FrHttpFileServer() override;

  int serve_http(IFrHttpResponseWriter* w, IFrHttpMessage* r) override;

 protected:
  virtual int serve_file(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath);
  // "start" query parameter: a positive offset goes to serve_flv_stream.
  virtual int serve_flv_file(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath);
  // "range" (or "bytes") query parameter "start-end": a valid range goes to serve_mp4_stream.
  virtual int serve_mp4_file(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath);
  // Hooks for a derived class that serves part of a file; here both send the whole file.
  virtual int serve_flv_stream(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath, int offset);
  virtual int serve_mp4_stream(IFrHttpResponseWriter* w, IFrHttpMessage* r, std::string fullpath, int start,
                               int end);
  // Copies size bytes of the open file to the body through the message's send buffer.
  virtual int copy(IFrHttpResponseWriter* w, FrFileReader* fs, IFrHttpMessage* r, int64_t size);

 private:
  std::string dir;
};

// The content type of a file extension (with its dot, letter case significant);
// "application/octet-stream" for any other.
std::string fr_http_content_type_of(const std::string& extension);

// False for a request path that holds a NUL or ":", or a segment (between "/" or "\") that is
// ".." (or dots and blanks that Windows folds into it) or a Windows device name such as
// "con" or "com1.txt".
bool fr_http_path_is_safe(const std::string& path);
