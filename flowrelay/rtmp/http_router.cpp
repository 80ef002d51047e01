/*
 * Keeps a map from URL pattern to registration and picks a handler for each request. A request is
 * first checked for "..", then matched against the enabled patterns, then shown to the hijackers
 * in the order they were added, and a shared not-found handler fills in if nothing was chosen.
 * Registration also creates redirects for directory patterns, which a later explicit registration
 * may replace. Entries own their handlers, while hijackers are only borrowed.
 */
#include "flowrelay/rtmp/http_router.h"

#include <algorithm>

#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"

namespace {

// This handler belongs to no entry, so the router never deletes it and its entry pointer stays
// null.
IFrHttpHandler* not_found_handler() {
  // Created once, also when first lookups race, and kept for the life of the process.
  static FrHttpNotFoundHandler* const handler = new FrHttpNotFoundHandler();
  return handler;
}

bool ends_with_slash(const std::string& text) { return !text.empty() && text.back() == '/'; }

}  // namespace

std::string fr_http_pattern_path(const std::string& pattern) {
  // "example/live/" gives "/live/"; a pattern without any "/" gives an empty string.
  size_t pos = pattern.find('/');
  return pos == std::string::npos ? std::string() : pattern.substr(pos);
}

FrHttpMuxEntry::FrHttpMuxEntry() : is_explicit(false), handler(nullptr), enabled(true) {}

// Deleting an entry ends its handler too, so pointers handed out by find_handler are valid only
// while the entry is registered.
FrHttpMuxEntry::~FrHttpMuxEntry() { delete handler; }

IFrHttpMatchHijacker::IFrHttpMatchHijacker() = default;

IFrHttpMatchHijacker::~IFrHttpMatchHijacker() = default;

IFrHttpServeMux::IFrHttpServeMux() = default;

IFrHttpServeMux::~IFrHttpServeMux() = default;

FrHttpServeMux::FrHttpServeMux() = default;

FrHttpServeMux::~FrHttpServeMux() {
  // The handlers in vhosts are the same objects the entries own, so only the entries are deleted.
  // Hijackers stay with whoever added them.
  for (auto& entry : entries) delete entry.second;
  entries.clear();
  vhosts.clear();
  hijackers.clear();
}

int FrHttpServeMux::initialize() { return 0; }

void FrHttpServeMux::add_hijacker(IFrHttpMatchHijacker* h) {
  // Adding the same hijacker twice has no effect, so one removal is enough to detach it.
  if (std::find(hijackers.begin(), hijackers.end(), h) == hijackers.end()) hijackers.push_back(h);
}

void FrHttpServeMux::remove_hijacker(IFrHttpMatchHijacker* h) {
  auto it = std::find(hijackers.begin(), hijackers.end(), h);
  if (it != hijackers.end()) hijackers.erase(it);
}

int FrHttpServeMux::handle(std::string pattern, IFrHttpHandler* handler) {
  fr_assert(handler);

  int ret = 0;
  if (pattern.empty()) {
    ret = ERROR_HTTP_EMPTY_PATTERN;
    fr_error("http: empty pattern. ret=%d", ret);
    return ret;
  }
  // Only an explicit registration blocks a second one; a redirect the router added by itself gives
  // way below.
  auto held = entries.find(pattern);
  if (held != entries.end() && held->second->is_explicit) {
    ret = ERROR_HTTP_DUPLICATE_PATTERN;
    fr_error("http: multiple registrations for %s. ret=%d", pattern.c_str(), ret);
    return ret;
  }

  // "example/live/" records the host "example"; a pattern without "/" is recorded whole.
  if (pattern[0] != '/') vhosts[pattern.substr(0, pattern.find('/'))] = handler;

  FrHttpMuxEntry* entry = new FrHttpMuxEntry();
  entry->is_explicit = true;
  entry->handler = handler;
  entry->pattern = pattern;
  handler->entry = entry;
  if (held != entries.end()) {
    // Deletes the automatic redirect together with its handler. No key was inserted since the
    // lookup, so the slot can be reused.
    delete held->second;
    held->second = entry;
  } else {
    entries[pattern] = entry;
  }

  // "/dir/" also answers "/dir", with a redirect to the path the client must ask for: the
  // pattern's path part, since a host pattern's host is not part of any URL path. An explicit
  // registration of "/dir" stays in force.
  if (pattern != "/" && ends_with_slash(pattern)) {
    std::string shorter = pattern.substr(0, pattern.length() - 1);
    // Registering "/live/" adds "/live" here only if that key is free. Registered in the other
    // order, "/live" replaces the redirect through the branch above.
    if (entries.find(shorter) == entries.end()) {
      FrHttpMuxEntry* redirect = new FrHttpMuxEntry();
      redirect->is_explicit = false;
      redirect->handler = new FrHttpRedirectHandler(fr_http_pattern_path(pattern), 302);
      redirect->pattern = pattern;
      redirect->handler->entry = redirect;
      entries[shorter] = redirect;
    }
  }
  return ret;
}

bool FrHttpServeMux::can_serve(IFrHttpMessage* r) {
  IFrHttpHandler* h = nullptr;
  if (find_handler(r, &h) != 0) return false;
  fr_assert(h);
  // A lookup that finds nothing still succeeds with the not-found handler, so that handler has to
  // be told apart here.
  return !h->is_not_found();
}

int FrHttpServeMux::serve_http(IFrHttpResponseWriter* w, IFrHttpMessage* r) {
  int ret = 0;
  IFrHttpHandler* h = nullptr;
  if ((ret = find_handler(r, &h)) != 0) {
    fr_error("find handler failed. ret=%d", ret);
    return ret;
  }
  fr_assert(h);
  if ((ret = h->serve_http(w, r)) != 0) {
    if (!fr_is_connection_closed_error(ret)) fr_error("handler serve http failed. ret=%d", ret);
    return ret;
  }
  return ret;
}

int FrHttpServeMux::find_handler(IFrHttpMessage* r, IFrHttpHandler** ph) {
  *ph = nullptr;

  int ret = 0;
  std::string url = r->url();
  // Tests the URL as received, query included, before any matching; "/a..b" is refused as well.
  if (url.find("..") != std::string::npos) {
    ret = ERROR_HTTP_URL_NOT_CANONICAL;
    fr_error("htt url not canonical, url=%s. ret=%d", url.c_str(), ret);
    return ret;
  }
  if ((ret = match(r, ph)) != 0) {
    fr_error("http match handler failed. ret=%d", ret);
    return ret;
  }
  // Each hijacker sees the choice left by the ones before it, which is null when no pattern
  // matched.
  for (IFrHttpMatchHijacker* hijacker : hijackers) {
    if ((ret = hijacker->hijack(r, ph)) != 0) {
      fr_error("hijacker match failed. ret=%d", ret);
      return ret;
    }
  }
  // Comes after the hijackers, so that they can tell "no match" from a real handler.
  if (*ph == nullptr) *ph = not_found_handler();
  return ret;
}

int FrHttpServeMux::match(IFrHttpMessage* r, IFrHttpHandler** ph) {
  *ph = nullptr;

  std::string path = r->path();
  if (!vhosts.empty()) {
    std::string host = r->host();
    // Host "example" and path "/live/a" become "example/live/a", which the pattern "example/live/"
    // matches and "/live/" does not.
    if (vhosts.find(host) != vhosts.end()) path = host + path;
  }

  // The longest key wins; of keys of equal length the first in map order.
  const std::string* taken_key = nullptr;
  for (const auto& it : entries) {
    if (!it.second->enabled || !path_match(it.first, path)) continue;
    if (taken_key == nullptr || it.first.length() > taken_key->length()) {
      taken_key = &it.first;
      *ph = it.second->handler;
    }
  }
  return 0;
}

bool FrHttpServeMux::path_match(std::string pattern, std::string path) {
  if (pattern.empty()) return false;
  if (!ends_with_slash(pattern)) return pattern == path;
  // The slash is part of the comparison: "/live/" matches "/live/a" but neither "/live" nor
  // "/lively". A path shorter than the pattern compares unequal.
  return path.compare(0, pattern.length(), pattern) == 0;
}
