/*
 * Holds the parameters of an RTMP connection request, copies them between requests and normalises
 * the names taken from the tcUrl. FrRequest owns its args object, so clone and update_from copy
 * that object deeply and each request deletes its own. The client kind helpers give a printable
 * name and tell publishers from players.
 */
#include "flowrelay/rtmp/request.h"

#include "flowrelay/media/text.h"
#include "flowrelay/rtmp/amf0.h"
#include "flowrelay/rtmp/rtmp_url.h"

std::string fr_client_type_name(FrClientType type) {
  switch (type) {
    case FrClientPlay:
      return "Play";
    case FrClientFmlePublish:
      return "fmle-publish";
    case FrClientFlashPublish:
      return "flash-publish";
    case FrClientHaivisionPublish:
      return "haivision-publish";
    default:
      return "Unknown";
  }
}

bool fr_client_type_is_publish(FrClientType type) { return type != FrClientPlay; }

// args starts null, so the destructor and update_from can delete it whether or not it was filled.
FrRequest::FrRequest() : objectEncoding(0), duration(-1.0), args(nullptr) {}

FrRequest::~FrRequest() { delete args; }

FrRequest* FrRequest::clone() {
  FrRequest* copy = new FrRequest();
  copy->spare_text = spare_text;
  copy->tcUrl = tcUrl;
  copy->pageUrl = pageUrl;
  copy->swfUrl = swfUrl;
  copy->objectEncoding = objectEncoding;
  copy->schema = schema;
  copy->vhost = vhost;
  copy->host = host;
  copy->port = port;
  copy->app = app;
  copy->param = param;
  copy->stream = stream;
  copy->duration = duration;
  if (args) copy->args = args->clone()->as_object();
  return copy;
}

void FrRequest::update_from(FrRequest* other) {
  // Its own args would be deleted before they are cloned.
  if (other == this) return;
  pageUrl = other->pageUrl;
  swfUrl = other->swfUrl;
  tcUrl = other->tcUrl;
  param = other->param;
  delete args;
  args = other->args ? other->args->clone()->as_object() : nullptr;
}

std::string FrRequest::stream_url() { return fr_build_stream_url(vhost, app, stream); }

void FrRequest::strip_names() {
  // Blanks go before the slashes are trimmed, because a blank at the end would shield a slash: app
  // "/live/ " becomes "/live/" and then "live".
  host = fr_erase_chars(host, "/ \n\r\t");
  vhost = fr_erase_chars(vhost, "/ \n\r\t");
  app = fr_erase_chars(app, " \n\r\t");
  stream = fr_erase_chars(stream, " \n\r\t");
  app = fr_trim_tail_chars(app, "/");
  stream = fr_trim_tail_chars(stream, "/");
  app = fr_trim_head_chars(app, "/");
  stream = fr_trim_head_chars(stream, "/");
}

FrRequest* FrRequest::set_http_schema() {
  schema = "http";
  return this;
}

FrResponse::FrResponse() : id(1) {}

FrResponse::~FrResponse() = default;
