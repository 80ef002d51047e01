#include "flowrelay/rtmp_push.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "flowrelay/media/error.h"
#include "flowrelay/rtmp_context.h"
#include "flowrelay/rtmp_media.h"
#include "platform/log/log_library.h"
#include "share/seh_guard.h"
#include "share/sps/aac_config.h"
#include "share/sps/annexb.h"

namespace {

constexpr int kVideoBufferSize = 2048000;
constexpr int kVideoBodyHeader = 5;
constexpr int kAudioBufferSize = 20480;
constexpr int kAdtsHeaderSize = 7;
// The 13-bit ADTS frame length counts the header too.
constexpr long kMaxAdtsFrame = 8191;
constexpr long kMaxVideoConfig = 512;
constexpr int kTimeoutMs = 2000;
constexpr char kTypeVideo = 9;
constexpr char kSoundFormatAac = 10;
// Messages one frame's probe reads at most: a server that talks without end cannot hold the
// host, and the rest waits for the next frame.
constexpr int kProbeMessages = 64;

// connected_: not connected or shut down, publishing, or broken: a send failed inside its
// message, a probe's read inside a chunk, or the server refused the publish. Frames then fail
// until EndPush, so that the host reconnects; after a Shutdown they return 0.
constexpr int kIdle = 0;
constexpr int kPublishing = 1;
constexpr int kBroken = 2;

// Orders a Shutdown, which may come from any thread, against the close that deletes the
// connection; held only to swap the handle out and to signal, never across a transfer.
std::mutex g_connection_lock;

// In 64 bits: the audio clock passes 2^31 ms after 24.8 days.
int64_t DoubleToIntRound(double value) { return static_cast<int64_t>(value + 0.5); }

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; a++, b++) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

void PutBe(unsigned char* at, unsigned value, int width) {
  for (int i = width - 1; i >= 0; i--, value >>= 8) at[i] = static_cast<unsigned char>(value & 0xFF);
}

// One unit of an Annex-B stretch as a 4-byte length and the unit, or nothing (0): stretches of
// 4 bytes or less, without a leading start code or with nothing after it, parameter sets and
// SEI, and units that do not fit the room.
int ConvertNalToAvc(const unsigned char* stretch, int length, unsigned char* out, int room) {
  if (length <= 4 || room <= 4) return 0;
  int start_code = 0;
  if (stretch[0] == 0 && stretch[1] == 0 && stretch[2] == 1) {
    start_code = 3;
  } else if (stretch[0] == 0 && stretch[1] == 0 && stretch[2] == 0 && stretch[3] == 1) {
    start_code = 4;
  } else {
    return 0;
  }
  const int unit_length = length - start_code;
  if (unit_length <= 0) return 0;
  const unsigned char* unit = stretch + start_code;
  const int nal_type = unit[0] & 0x1F;
  if (nal_type == 6 || nal_type == 7 || nal_type == 8) return 0;
  if (unit_length + 4 > room) return 0;
  PutBe(out, static_cast<unsigned>(unit_length), 4);
  std::memcpy(out + 4, unit, static_cast<size_t>(unit_length));
  return unit_length + 4;
}

// Every stretch from one start code to the next (or the end) through ConvertNalToAvc; the bytes
// written.
int ConvertAnnexbToAvc(const unsigned char* data, int length, unsigned char* out, int room) {
  const unsigned char* end = data + length;
  int written = 0;
  int start_code = 0;
  const BYTE* current = H264_FindStartCode(data, length, &start_code);
  while (current != nullptr) {
    const BYTE* from = current + 4;
    const BYTE* next = from < end ? H264_FindStartCode(from, static_cast<int>(end - from), &start_code) : nullptr;
    const BYTE* stretch_end = next != nullptr ? next : end;
    written += ConvertNalToAvc(current, static_cast<int>(stretch_end - current), out + written, room - written);
    current = next;
  }
  return written;
}

// The AVC sequence header from an Annex-B configuration (start code, SPS, start code, PPS) of
// at most 512 bytes: 0 or the send's error. A configuration without both sets sends nothing.
int SendAvcSequenceHeader(Context* rtmp, const unsigned char* config, long length) {
  int first = 0;
  if (length < 5 || H264_FindStartCode(config, static_cast<int>(length), &first) != config) return 0;
  int second_size = 0;
  const BYTE* second = H264_FindStartCode(config + 4, static_cast<int>(length) - 4, &second_size);
  if (second == nullptr) return 0;
  const unsigned char* sps = config + first;
  const int sps_length = static_cast<int>(second - sps);
  const unsigned char* pps = second + second_size;
  const int pps_length = static_cast<int>(config + length - pps);
  // The record copies profile, compatibility and level from the SPS.
  if (sps_length < 4 || pps_length < 1) return 0;

  unsigned char body[1024];
  const unsigned char head[] = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  std::memcpy(body, head, sizeof head);
  int n = sizeof head;
  PutBe(body + n, static_cast<unsigned>(sps_length), 2);
  std::memcpy(body + n + 2, sps, static_cast<size_t>(sps_length));
  n += 2 + sps_length;
  body[n++] = 0x01;
  PutBe(body + n, static_cast<unsigned>(pps_length), 2);
  std::memcpy(body + n + 2, pps, static_cast<size_t>(pps_length));
  n += 2 + pps_length;
  return fr_conn_send_av_packet(rtmp, kTypeVideo, 0, reinterpret_cast<char*>(body), n);
}

// The caller's ADTS data that cannot be read is refused before it goes out: the connection is
// still whole.
bool IsUnreadableAudio(int ret) {
  return ret == ERROR_RAW_NOT_ADTS || ret == ERROR_RAW_ADTS_SHORT || ret == ERROR_RAW_AAC_CONFIG;
}

// Rate and channels of a 2-byte AudioSpecificConfig, false when the AAC tables have none.
bool ReadAudioConfig(const unsigned char* config, long length, int* rate, short* channels) {
  if (length == 0) return true;
  if (length < 2 || config == nullptr) return false;
  return AAC_GetConfigInfo(config, static_cast<int>(length), rate, channels) != 0 && *rate > 0;
}

struct GuardSite {
  int line;
};

void CatchFault(EXCEPTION_POINTERS* info, void* site) {
  Log_CatchException(info, __FILE__, static_cast<GuardSite*>(site)->line);
}

// The method body runs inside a structured-exception guard; a fault (or a C++ exception, which
// this compiler does not raise through that guard) is recorded and ends the process.
template <class Body>
void RunPushGuarded(int line, const char* name, const void* data, long length, Body body) {
  GuardSite site = {line};
  bool completed = false;
  try {
    completed = RunGuarded([](void* context) { (*static_cast<Body*>(context))(); }, &body, &CatchFault, &site);
  } catch (...) {
    Log_CatchException(nullptr, __FILE__, line);
  }
  if (completed) return;
  Log_WriteData(GetCurrentThreadId(), name, data, static_cast<int>(length));
  std::exit(1);
}

}  // namespace

struct CRtmpPushWork {
  static long BeginPush(CRtmpPush* self, char* host, long port, char* app, char* stream, unsigned char* audioConfig,
                        long audioConfigLen, unsigned char* videoConfig, long videoConfigLen) {
    if (videoConfigLen < 0 || videoConfigLen > kMaxVideoConfig || (videoConfigLen > 0 && videoConfig == nullptr)) {
      return E_FAIL;
    }
    // Without a sampling rate the audio clock would divide by zero.
    int sample_rate = 0;
    short channels = 0;
    if (!ReadAudioConfig(audioConfig, audioConfigLen, &sample_rate, &channels)) return E_FAIL;
    if (host == nullptr || app == nullptr || stream == nullptr) return E_FAIL;

    self->last_audio_ts_ = 0;
    self->audio_frame_count_ = 0;
    self->connected_ = kIdle;
    self->reserved_ = 0;
    self->video_config_len_ = 0;
    self->sample_rate_ = 0;
    self->channels_ = 0;
    self->audio_frame_ms_ = 0;
    std::memset(self->audio_config_, 0, sizeof self->audio_config_);
    if (self->video_buffer_ == nullptr) {
      self->video_buffer_ = static_cast<unsigned char*>(std::malloc(kVideoBufferSize));
      if (self->video_buffer_ == nullptr) return E_FAIL;
    }
    std::snprintf(self->url_, sizeof self->url_, "rtmp://%s:%d/%s/%s", host, static_cast<int>(port), app, stream);

    Context* rtmp = fr_conn_open(self->url_);
    if (rtmp == nullptr) return -1;
    {
      // From here a Shutdown breaks the connect too.
      std::lock_guard<std::mutex> hold(g_connection_lock);
      self->rtmp_ = rtmp;
    }
    fr_conn_set_timeouts(self->rtmp_, kTimeoutMs, kTimeoutMs);
    if (fr_conn_open_transport(self->rtmp_) == 0 && fr_conn_send_connect(self->rtmp_) == 0 &&
        fr_conn_begin_publish(self->rtmp_) == 0) {
      if (videoConfigLen != 0) {
        SendAvcSequenceHeader(self->rtmp_, videoConfig, videoConfigLen);
        std::memcpy(self->video_config_, videoConfig, static_cast<size_t>(videoConfigLen));
        self->video_config_len_ = videoConfigLen;
      }
      if (audioConfigLen != 0) {
        const size_t n = audioConfigLen < 8 ? static_cast<size_t>(audioConfigLen) : 8;
        std::memcpy(self->audio_config_, audioConfig, n);
        self->sample_rate_ = sample_rate;
        self->channels_ = channels;
        self->audio_frame_ms_ = 1024000.0 / self->sample_rate_;
      }
      self->connected_ = kPublishing;
    }
    if (self->connected_ != kPublishing) CloseConnection(self);
    return self->connected_ == kPublishing ? 0 : -1;
  }

  static long SendVideo(CRtmpPush* self, unsigned char* data, long len, long timestamp, int keyframe) {
    if (!fr_buffer_has_annexb_prefix(reinterpret_cast<char*>(data), static_cast<int>(len), nullptr)) return -1;
    const int state = self->connected_;
    if (state != kPublishing) return state == kIdle ? 0 : -1;

    bool started = false;
    if (!ReadServerMessages(self, &started) ||
        (started && SendAvcSequenceHeader(self->rtmp_, self->video_config_, self->video_config_len_) != 0)) {
      return Break(self);
    }

    unsigned char* body = self->video_buffer_;
    body[0] = keyframe ? 0x17 : 0x27;
    body[1] = 0x01;
    body[2] = body[3] = body[4] = 0x00;
    const int converted = ConvertAnnexbToAvc(data, static_cast<int>(len), body + kVideoBodyHeader,
                                             kVideoBufferSize - kVideoBodyHeader);
    const int stamp = self->last_audio_ts_ != 0 ? self->last_audio_ts_ : static_cast<int>(timestamp);
    const int ret = fr_conn_send_av_packet(self->rtmp_, kTypeVideo, stamp, reinterpret_cast<char*>(body),
                                           kVideoBodyHeader + converted);
    return ret == 0 ? 0 : Break(self);
  }

  // What the server said since the last frame, within one receive time-out: every message waiting
  // in the socket or already in the chunk reader's buffer. started tells of a status that is not
  // an error, after which the sequence header goes again. False when a read failed, which may
  // leave the reader inside a chunk, or when the server refused the publish.
  static bool ReadServerMessages(CRtmpPush* self, bool* started) {
    const FrConnExchange probe(self->rtmp_);
    for (int i = 0; i < kProbeMessages && fr_conn_wait_readable(self->rtmp_, 1) == 1; i++) {
      char command[128] = {0};
      char level[128] = {0};
      if (fr_conn_read_command_status(self->rtmp_, command, level) != 0) return false;
      if (!EqualsIgnoringCase(command, "onStatus")) continue;
      // A refused publish keeps the socket open and drops the media: the host must learn it.
      if (std::strcmp(level, "error") == 0) return false;
      *started = true;
    }
    return true;
  }

  // The connection cannot go on: it is shut down and the frame fails (-1). A Shutdown of the
  // host's meanwhile has the last word.
  static long Break(CRtmpPush* self) {
    int publishing = kPublishing;
    if (self->connected_.compare_exchange_strong(publishing, kBroken)) fr_conn_shutdown(self->rtmp_);
    return -1;
  }

  static long SendAudio(CRtmpPush* self, unsigned char* data, long len) {
    if (len < 0) return -1;
    unsigned char* frame = data;
    long frame_len = len;
    if (!fr_buffer_is_adts(reinterpret_cast<char*>(data), static_cast<int>(len))) {
      // The staging buffer would take 20473 bytes, but the header's length field ends at 8191.
      if (len + kAdtsHeaderSize > kMaxAdtsFrame) return -1;
      if (self->audio_buffer_ == nullptr) {
        self->audio_buffer_ = static_cast<unsigned char*>(std::malloc(kAudioBufferSize));
        if (self->audio_buffer_ == nullptr) return -1;
      }
      AAC_MakeAdtsHeader(self->audio_config_, static_cast<int>(len + kAdtsHeaderSize), self->adts_header_);
      std::memcpy(self->audio_buffer_, self->adts_header_, kAdtsHeaderSize);
      if (len > 0) std::memcpy(self->audio_buffer_ + kAdtsHeaderSize, data, static_cast<size_t>(len));
      frame = self->audio_buffer_;
      frame_len = len + kAdtsHeaderSize;
    }
    self->audio_frame_count_++;
    const int state = self->connected_;
    if (state != kPublishing) return state == kIdle ? 0 : -1;
    // The clock runs on the configuration's sampling rate: a push begun without one cannot stamp.
    if (self->sample_rate_ <= 0) return -1;

    // RTMP time stamps are 32 bits and wrap.
    const uint32_t stamp = static_cast<uint32_t>(DoubleToIntRound(self->audio_frame_count_ * self->audio_frame_ms_));
    self->last_audio_ts_ = static_cast<int>(stamp);
    const int ret = fr_conn_send_audio_frame(self->rtmp_, kSoundFormatAac, 0, 0, 0, reinterpret_cast<char*>(frame),
                                             static_cast<int>(frame_len), stamp);
    if (ret == 0) return 0;
    return IsUnreadableAudio(ret) ? -1 : Break(self);
  }

  static void Shutdown(CRtmpPush* self) {
    self->connected_ = kIdle;
    std::lock_guard<std::mutex> hold(g_connection_lock);
    if (self->rtmp_ != nullptr) fr_conn_shutdown(self->rtmp_);
  }

  static void CloseConnection(CRtmpPush* self) {
    Context* rtmp = nullptr;
    {
      std::lock_guard<std::mutex> hold(g_connection_lock);
      rtmp = self->rtmp_;
      self->rtmp_ = nullptr;
    }
    if (rtmp == nullptr) return;
    fr_conn_detach_send_buffers(rtmp);
    fr_conn_close(rtmp);
  }

  // The host reserves memory for the object from this layout.
  static_assert(sizeof(void*) != 4 ||
                      (offsetof(CRtmpPush, rtmp_) == 4 && offsetof(CRtmpPush, connected_) == 8 &&
                       offsetof(CRtmpPush, video_config_) == 12 && offsetof(CRtmpPush, video_config_len_) == 1036 &&
                       offsetof(CRtmpPush, audio_frame_count_) == 1040 &&
                       offsetof(CRtmpPush, audio_frame_ms_) == 1048 && offsetof(CRtmpPush, audio_config_) == 1056 &&
                       offsetof(CRtmpPush, adts_header_) == 1064 && offsetof(CRtmpPush, audio_buffer_) == 1072 &&
                       offsetof(CRtmpPush, sample_rate_) == 1076 && offsetof(CRtmpPush, channels_) == 1080 &&
                       offsetof(CRtmpPush, video_buffer_) == 1084 && offsetof(CRtmpPush, url_) == 1088 &&
                       offsetof(CRtmpPush, reserved_) == 2112),
                "CRtmpPush fields at the host's offsets");
};

CRtmpPush::CRtmpPush()
    : last_audio_ts_(0),
      rtmp_(nullptr),
      connected_(0),
      video_config_(),
      video_config_len_(0),
      audio_frame_count_(0),
      audio_frame_ms_(0),
      audio_config_(),
      adts_header_(),
      audio_buffer_(nullptr),
      sample_rate_(0),
      channels_(0),
      video_buffer_(nullptr),
      url_(),
      reserved_(0) {}

CRtmpPush::~CRtmpPush() {
  EndPush();
  std::free(audio_buffer_);
  audio_buffer_ = nullptr;
  std::free(video_buffer_);
  video_buffer_ = nullptr;
}

CRtmpPush& CRtmpPush::operator=(const CRtmpPush& other) {
  if (this == &other) return *this;
  last_audio_ts_ = other.last_audio_ts_;
  std::memcpy(video_config_, other.video_config_, sizeof video_config_);
  video_config_len_ = other.video_config_len_;
  audio_frame_count_ = other.audio_frame_count_;
  audio_frame_ms_ = other.audio_frame_ms_;
  std::memcpy(audio_config_, other.audio_config_, sizeof audio_config_);
  std::memcpy(adts_header_, other.adts_header_, sizeof adts_header_);
  sample_rate_ = other.sample_rate_;
  channels_ = other.channels_;
  std::memcpy(url_, other.url_, sizeof url_);
  reserved_ = other.reserved_;
  return *this;
}

long CRtmpPush::BeginPush(char* host, long port, char* app, char* stream, unsigned char* audioConfig,
                          long audioConfigLen, unsigned char* videoConfig, long videoConfigLen) {
  long result = -1;
  RunPushGuarded(__LINE__, "BeginPush", nullptr, 0, [&] {
    result = CRtmpPushWork::BeginPush(this, host, port, app, stream, audioConfig, audioConfigLen, videoConfig,
                                      videoConfigLen);
  });
  return result;
}

void CRtmpPush::Shutdown() {
  RunPushGuarded(__LINE__, "Shutdown", nullptr, 0, [&] { CRtmpPushWork::Shutdown(this); });
}

long CRtmpPush::EndPush() {
  RunPushGuarded(__LINE__, "EndPush", nullptr, 0, [&] {
    connected_ = kIdle;
    CRtmpPushWork::CloseConnection(this);
  });
  return 0;
}

long CRtmpPush::SendVideo(unsigned char* data, long len, long timestamp, int keyframe) {
  long result = -1;
  RunPushGuarded(__LINE__, "RtmpPushVideo", data, len,
                 [&] { result = CRtmpPushWork::SendVideo(this, data, len, timestamp, keyframe); });
  return result;
}

long CRtmpPush::SendAudio(unsigned char* data, long len, long) {
  long result = -1;
  RunPushGuarded(__LINE__, "RtmpPushAudio", data, len, [&] { result = CRtmpPushWork::SendAudio(this, data, len); });
  return result;
}
