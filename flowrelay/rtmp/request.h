#pragma once

#include <cstdint>
#include <string>

class FrAmf0Object;

// The kind of client that the server role identifies.
enum FrClientType : int {
  FrClientUnknown = 0,
  FrClientPlay = 1,
  FrClientFmlePublish = 2,
  FrClientFlashPublish = 3,
  FrClientHaivisionPublish = 4,
};

std::string fr_client_type_name(FrClientType type);
// Every kind but play, the unknown one included.
bool fr_client_type_is_publish(FrClientType type);

// The parameters of one RTMP connection request: what "connect" carries or a client supplies,
// and the names taken out of its tcUrl.
class FrRequest {
 public:
  // Set by nothing here; copied by clone.
  std::string spare_text;
  std::string tcUrl;
  std::string pageUrl;
  std::string swfUrl;
  double objectEncoding;
  std::string schema;
  std::string vhost;
  std::string host;
  // As text.
  std::string port;
  std::string app;
  // The query part of the tcUrl.
  std::string param;
  std::string stream;
  // Changed by nothing here; copied by clone.
  double duration;
  // The optional arguments object of "connect", owned; NULL when there is none.
  FrAmf0Object* args;

  FrRequest();
  virtual ~FrRequest();
  FrRequest(const FrRequest&) = delete;
  FrRequest& operator=(const FrRequest&) = delete;

  // A new request of the same fields and a copy of args, owned by the caller.
  virtual FrRequest* clone();
  // Takes the URLs, param and a copy of args of other; the names stay.
  virtual void update_from(FrRequest* other);
  virtual std::string stream_url();
  // Host and vhost lose every slash and blank; app and stream their blanks and the slashes at
  // either end, not those inside.
  virtual void strip_names();
  virtual FrRequest* set_http_schema();
};

// Nothing in the system makes one.
class FrResponse {
 public:
  int32_t id;

  FrResponse();
  virtual ~FrResponse();
};
