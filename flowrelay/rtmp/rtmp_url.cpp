/*
 * Splits and rebuilds RTMP URLs, fills and compares byte blocks, wraps media data into outgoing
 * messages and sends gather-write lists in batches. Splitting runs in two stages: fr_split_tc_url
 * cuts off schema, host and port, then fr_resolve_vhost_app_param parts the application from its
 * query and looks there for a vhost. The builders go the other way and leave out the default port
 * and vhost.
 */
#include "flowrelay/rtmp/rtmp_url.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "flowrelay/media/error.h"
#include "flowrelay/media/text.h"
#include "flowrelay/media/log.h"
#include "flowrelay/media/portability.h"
#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/transport.h"

namespace {

// The most gather-write entries handed to the transport at once.
constexpr int kMaxIovsPerWrite = 1024;

// The handshake's bytes only need to be arbitrary, so a second seeding by a racing thread does
// no harm; the flag is atomic only to keep the race defined.
std::atomic<bool> random_seeded{false};

}  // namespace

void fr_fill_random_bytes(char* bytes, int size) {
  if (!random_seeded.exchange(true, std::memory_order_relaxed)) {
    std::srand(0);
    fr_trace("srand initialized the random.");
  }
  // The remainder runs from 0 to 225, which gives 15 to 240, so a zero byte never occurs.
  for (int i = 0; i < size; i++) bytes[i] = static_cast<char>(15 + std::rand() % 226);
}

bool fr_bytes_equal(void* a, void* b, int size) {
  // Null pointers are settled before size is looked at: two are equal and one alone is different,
  // even for size 0.
  if (a == nullptr && b == nullptr) return true;
  if (a == nullptr || b == nullptr) return false;
  if (size <= 0) return true;
  return std::memcmp(a, b, size) == 0;
}

void fr_split_tc_url(std::string tc_url, std::string& schema, std::string& host, std::string& vhost,
                     std::string& app, std::string& port, std::string& param) {
  std::string url = tc_url;
  size_t pos = std::string::npos;

  if ((pos = url.find("://")) != std::string::npos) {
    schema = url.substr(0, pos);
    url = url.substr(pos + 3);
  }
  if ((pos = url.find("/")) != std::string::npos) {
    host = url.substr(0, pos);
    url = url.substr(pos + 1);
  }

  // Unlike schema and host, port never keeps an old value: it falls back to the default.
  port = FR_RTMP_DEFAULT_PORT;
  if ((pos = host.find(":")) != std::string::npos) {
    port = host.substr(pos + 1);
    host = host.substr(0, pos);
  }

  app = url;
  vhost = host;
  fr_resolve_vhost_app_param(vhost, app, param);

  if (param == std::string("?vhost=") + FR_RTMP_DEFAULT_VHOST) param = "";
}

void fr_resolve_vhost_app_param(std::string& vhost, std::string& app, std::string& param) {
  size_t pos = std::string::npos;
  // Taken before the replacements below, so param keeps the query as it was written, question mark
  // included.
  if ((pos = app.find("?")) != std::string::npos) param = app.substr(pos);

  // Older encoders pass the vhost as app,vhost,name or app...vhost...name.
  app = fr_replace_all(app, ",", "?");
  app = fr_replace_all(app, "...", "?");
  // "&&" has to go before "&", or it would become two separators instead of one.
  app = fr_replace_all(app, "&&", "?");
  app = fr_replace_all(app, "&", "?");
  app = fr_replace_all(app, "=", "?");

  if (fr_has_suffix(app, "/_definst_")) app = fr_erase_last_match(app, "/_definst_");

  if ((pos = app.find("?")) == std::string::npos) return;
  std::string query = app.substr(pos + 1);
  app = app.substr(0, pos);

  if ((pos = query.find("vhost?")) != std::string::npos) {
    // Skips the 6 characters of "vhost?": "vhost?a.com?token?1" leaves "a.com?token?1", which the
    // cut at the next question mark turns into a.com.
    query = query.substr(pos + 6);
    if (!query.empty()) vhost = query;
    if ((pos = vhost.find("?")) != std::string::npos) vhost = vhost.substr(0, pos);
  }
}

std::string fr_build_tc_url(std::string host, std::string vhost, std::string app, std::string port,
                            std::string param) {
  std::string tc_url = "rtmp://";
  tc_url += vhost == FR_RTMP_DEFAULT_VHOST ? host : vhost;
  if (port != FR_RTMP_DEFAULT_PORT) tc_url += ":" + port;
  // param is appended as it is, so it must bring its own question mark.
  tc_url += "/" + app + param;
  return tc_url;
}

std::string fr_build_stream_url(std::string vhost, std::string app, std::string stream) {
  std::string url;
  if (vhost != FR_RTMP_DEFAULT_VHOST) url += vhost;
  url += "/" + app + "/" + stream;
  return url;
}

int fr_make_rtmp_message(char type, uint32_t timestamp, char* data, int size, int stream_id,
                         FrSharedPtrMessage** pmsg) {
  *pmsg = nullptr;
  int ret = 0;

  FrMessageHeader header;
  if (type == FR_MSG_AUDIO) {
    header.set_as_audio(size, timestamp, stream_id);
  } else if (type == FR_MSG_VIDEO) {
    header.set_as_video(size, timestamp, stream_id);
  } else if (type == FR_MSG_AMF0_DATA) {
    header.set_as_script_data(size, stream_id);
  } else {
    ret = ERROR_UNKNOWN_TAG_TYPE;
    fr_error("rtmp unknown tag type=%#x. ret=%d", type, ret);
    return ret;
  }

  FrSharedPtrMessage* msg = new FrSharedPtrMessage();
  if ((ret = msg->wrap_payload(&header, data, size)) != 0) {
    // Only the message is deleted here; data stays with the caller, and
    // fr_make_rtmp_message_or_free relies on that when it frees the array.
    delete msg;
    return ret;
  }
  *pmsg = msg;
  return 0;
}

int fr_make_rtmp_message_or_free(char type, uint32_t timestamp, char* data, int size, int stream_id,
                                 FrSharedPtrMessage** pmsg) {
  int ret = fr_make_rtmp_message(type, timestamp, data, size, stream_id, pmsg);
  if (ret != 0) delete[] data;
  return ret;
}

int fr_write_iovecs_in_batches(IFrProtocolReaderWriter* io, const iovec* iovs, int count, int64_t* nwrite) {
  int ret = 0;
  if (count < kMaxIovsPerWrite) {
    ret = io->writev(iovs, count, nwrite);
  } else {
    // 2500 entries go out as 1024, 1024 and 452. The first failing batch ends the loop, after the
    // earlier ones have been sent.
    for (int done = 0; done < count && ret == 0; done += kMaxIovsPerWrite) {
      ret = io->writev(iovs + done, std::min(kMaxIovsPerWrite, count - done), nwrite);
    }
  }
  if (ret != 0 && !fr_is_connection_closed_error(ret)) fr_error("send with writev failed. ret=%d", ret);
  return ret;
}
