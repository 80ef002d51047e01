#pragma once

#include <map>
#include <string>
#include <vector>

#include "flowrelay/rtmp/http_handler.h"

// One registration of the router; owns its handler.
class FrHttpMuxEntry {
 public:
  FrHttpMuxEntry();
  virtual ~FrHttpMuxEntry();

  FrHttpMuxEntry(const FrHttpMuxEntry&) = delete;
  FrHttpMuxEntry& operator=(const FrHttpMuxEntry&) = delete;

  // False for the redirect the router adds by itself from "/dir/" to "/dir".
  bool is_explicit;
  IFrHttpHandler* handler;
  std::string pattern;
  bool enabled;
};

// Shown each request after matching; may set or replace the chosen handler. A non-zero result
// aborts the lookup.
class IFrHttpMatchHijacker {
 public:
  IFrHttpMatchHijacker();
  virtual ~IFrHttpMatchHijacker();

  virtual int hijack(IFrHttpMessage* r, IFrHttpHandler** ph) = 0;
};

class IFrHttpServeMux {
 public:
  IFrHttpServeMux();
  virtual ~IFrHttpServeMux();

  virtual int serve_http(IFrHttpResponseWriter* w, IFrHttpMessage* r) = 0;
};

// Registers handlers under URL patterns and lets the longest matching one serve each request.
// A pattern ending in "/" matches every path below it; any other pattern only itself. A pattern
// that does not begin with "/" names a host before its path ("example/live/").
class FrHttpServeMux : public IFrHttpServeMux {
 public:
  FrHttpServeMux();
  ~FrHttpServeMux() override;

  FrHttpServeMux(const FrHttpServeMux&) = delete;
  FrHttpServeMux& operator=(const FrHttpServeMux&) = delete;

  int serve_http(IFrHttpResponseWriter* w, IFrHttpMessage* r) override;
  virtual int initialize();
  virtual void add_hijacker(IFrHttpMatchHijacker* h);
  virtual void remove_hijacker(IFrHttpMatchHijacker* h);
  // Takes ownership of handler on success; a refused registration leaves it with the caller.
  virtual int handle(std::string pattern, IFrHttpHandler* handler);
  virtual bool can_serve(IFrHttpMessage* r);
  virtual int find_handler(IFrHttpMessage* r, IFrHttpHandler** ph);
  virtual int match(IFrHttpMessage* r, IFrHttpHandler** ph);
  virtual bool path_match(std::string pattern, std::string path);

 private:
  std::map<std::string, FrHttpMuxEntry*> entries;
  // Only the keys matter: a request naming one of these hosts is matched with its host prefixed.
  std::map<std::string, IFrHttpHandler*> vhosts;
  std::vector<IFrHttpMatchHijacker*> hijackers;
};

// The part of a pattern from its first "/": the path a request for it carries.
std::string fr_http_pattern_path(const std::string& pattern);
