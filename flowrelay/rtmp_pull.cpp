/*
 * Plays an RTMP stream on a reader thread and gives its frames to the host in forms a decoder
 * takes directly, Annex-B for H.264 and ADTS for AAC. StartPull opens the connection and starts
 * the thread, where DoRead receives messages, Deliver demultiplexes them and GotVideoSample or
 * GotAudioSample rebuilds the frame and calls the host. Meanwhile the starting thread polls the
 * same demultiplexer for the configurations, so codec_lock_ guards its contents. Teardown has a
 * fixed order: shut the connection down, clear running_, join the reader, and only then free what
 * the reader uses.
 */
#include "flowrelay/rtmp_pull.h"

#include <mmsystem.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "flowrelay/local_time.h"
#include "flowrelay/media/auto_free.h"
#include "flowrelay/media/avc_aac_codec.h"
#include "flowrelay/rtmp_context.h"
#include "flowrelay/rtmp_media.h"
#include "flowrelay/rtmp_pull_work.h"

namespace {

// Never too small: GotAudioSample refuses frames above 8191 bytes with their header, which matters
// because this buffer cannot grow.
constexpr int kAudioPayloadSize = 8191 + 7;
// A starting size of 393216 bytes; larger access units make the buffer double.
constexpr int kVideoPayloadSize = 0x60000;
constexpr int kAdtsHeaderSize = 7;
// The ADTS length field has 13 bits and counts the header.
constexpr int kMaxAdtsFrame = 8191;
constexpr int kTimeoutMs = 500;
// Granted to the video and the audio wait separately, so a start can spend about 400 ms here in
// all.
constexpr long kInfoWaitMs = 200;
constexpr char kTypeAudio = 8;
constexpr char kTypeVideo = 9;
constexpr char kTypeData = 18;
constexpr int kVideoCodecAvc = 7;
const unsigned char kStartCode[4] = {0, 0, 0, 1};
// The one mark for "no reader". CreateThread reports failure with null instead, which StartPull
// converts to this value.
const HANDLE kNoThread = INVALID_HANDLE_VALUE;

void Report(const char* message) {
  std::printf("[%s] ", fr_format_local_time());
  std::printf("%s", message);
  std::printf("\n");
  std::fflush(stdout);
}

// Uses the object without owning it, so the object must outlive the thread; the destructor's join
// sees to that.
DWORD WINAPI PullThreadProc(LPVOID self) {
  static_cast<CRtmpPull*>(self)->DoRead();
  return 0;
}

// What the ADTS header of a pulled frame says, read from the demultiplexer under its lock.
struct AdtsFields {
  int profile;
  // Index into the standard table of sampling rates, where 4 stands for 44100 Hz.
  int rate_index;
  int channels;
};

}  // namespace

// A byte buffer for one frame on its way to the host. The video buffer grows to whatever access
// unit arrives; the audio one holds the largest ADTS frame.
class DemuxData {
 public:
  DemuxData(int capacity, bool growable)
      : data(new (std::nothrow) char[capacity]), used(0), capacity(data != nullptr ? capacity : 0), growable(growable) {}
  virtual ~DemuxData() { delete[] data; }
  DemuxData(const DemuxData&) = delete;
  DemuxData& operator=(const DemuxData&) = delete;

  // Room for len more bytes; false when the buffer cannot hold them.
  bool Reserve(int len) {
    if (len < 0) return false;
    // Added in 64 bits, since two large int values could overflow before the comparison.
    if (static_cast<int64_t>(used) + len <= capacity) return true;
    if (!growable) return false;
    // After a failed first allocation capacity is 0, and doubling 0 would never end, so growth
    // starts from 1. From 393216, a need of 400000 bytes leads to 786432.
    int64_t grown = capacity > 0 ? capacity : 1;
    while (grown < static_cast<int64_t>(used) + len) grown *= 2;
    if (grown > INT32_MAX) return false;
    // Allocated before the old block is given up, so a failure leaves the collected bytes as they
    // were. On success data moves, and pointers taken from it earlier are no longer valid.
    char* bigger = new (std::nothrow) char[static_cast<size_t>(grown)];
    if (bigger == nullptr) return false;
    if (used > 0) std::memcpy(bigger, data, static_cast<size_t>(used));
    delete[] data;
    data = bigger;
    capacity = static_cast<int>(grown);
    return true;
  }
  // len, or 0 with nothing copied when the bytes do not fit.
  int Append(const void* bytes, int len) {
    if (!Reserve(len)) return 0;
    if (len > 0) std::memcpy(data + used, bytes, static_cast<size_t>(len));
    used += len;
    return len;
  }
  // Keeps the memory, so a buffer that once grew serves later frames without a new allocation.
  void Reset() { used = 0; }

  // Must stay declared before capacity: members are initialized in this order, and capacity's
  // initializer tests data.
  char* data;
  int used;
  int capacity;

 private:
  bool growable;
};

namespace {

// Writes a header without CRC; frame_length includes these 7 bytes and must fit 13 bits. Profile
// 1, rate index 4, 2 channels and a length of 375 give FF F9 50 80 2E FF FC: the length is split
// into 0, 46 (2E) and 7, the last in the top bits of byte 5.
void AppendAdtsHeader(DemuxData* out, const AdtsFields& adts, int frame_length) {
  const unsigned length = static_cast<unsigned>(frame_length);
  const unsigned char header[kAdtsHeaderSize] = {
      0xFF,
      0xF9,
      static_cast<unsigned char>((adts.profile & 3) << 6 | (adts.rate_index & 15) << 2 | ((adts.channels >> 2) & 1)),
      static_cast<unsigned char>((adts.channels & 3) << 6 | ((length >> 11) & 3)),
      static_cast<unsigned char>((length >> 3) & 0xFF),
      static_cast<unsigned char>((length & 7) << 5 | 0x1F),
      0xFC,
  };
  out->Append(header, kAdtsHeaderSize);
}

}  // namespace

void CRtmpPullWork::BeginStart(CRtmpPull* self, PullDataCallback cb, void* user) {
  self->audio_info_len_ = 0;
  self->video_info_len_ = 0;
  self->callback_ = cb;
  self->user_data_ = user;
  // Has to be set before the thread exists, or DoRead could find 0 and leave at once.
  self->running_ = 1;
}

bool CRtmpPullWork::MakeCodec(CRtmpPull* self) {
  // A codec left by a failed start would leak; no reader can be using it.
  if (self->thread_ == kNoThread) {
    delete self->codec_;
    self->codec_ = nullptr;
  }
  // New for each start, so the waits cannot take the parameter sets of an earlier stream for those
  // of this one.
  self->codec_ = new (std::nothrow) FrAvcAacCodec();
  return self->codec_ != nullptr;
}

// Returns false to end the reader. Video that fails to demultiplex is skipped and reading goes on,
// whereas audio that fails or is not AAC stops it; message types other than the three are ignored.
bool CRtmpPullWork::Deliver(CRtmpPull* self, char type, int timestamp, char* data, int size) {
  CCriticalLock& lock = self->codec_lock_;
  FrAvcAacCodec* codec = self->codec_;
  if (type == kTypeVideo) {
    FrCodecSample sample;
    lock.Lock();
    const int ret = codec->demux_video(data, size, &sample);
    const int video_codec = codec->video_codec;
    // Released before the frame is passed on, so the host's callback runs without the lock and
    // cannot hold up the thread waiting in StartPull.
    lock.Unlock();
    if (ret != 0) return true;
    if (video_codec == kVideoCodecAvc) {
      self->GotVideoSample(static_cast<unsigned long>(timestamp), &sample);
    } else {
      Report("Don't support video format!");
    }
  } else if (type == kTypeAudio) {
    FrCodecSample sample;
    lock.Lock();
    const int ret = codec->demux_audio(data, size, &sample);
    const int audio_codec = codec->audio_codec;
    const int object_type = codec->aac_object_type;
    lock.Unlock();
    if (ret != 0 || audio_codec != FrCodecAudioAAC) return false;
    // Packet type 0 is the AudioSpecificConfig, which the demultiplexer keeps and _WaitAudioInfo
    // collects. With an object type of 0 there is no profile to write into an ADTS header, so the
    // frame is passed over.
    if (sample.aac_packet_type == 0 || object_type == 0) return true;
    self->GotAudioSample(static_cast<unsigned long>(timestamp), &sample);
  } else if (type == kTypeData) {
    if (!fr_packet_is_metadata(type, data, size)) {
      char message[64];
      std::snprintf(message, sizeof message, "drop message type=%#x, size=%dB", type, size);
      Report(message);
    }
  }
  return true;
}

bool CRtmpPullWork::CaptureConfigurations(CRtmpPull* self, long wait_ms) {
  const int got_video = self->_WaitVideoInfo(self->video_info_, &self->video_info_len_, wait_ms);
  // The result is ignored on purpose: a stream without audio still counts as started, after the
  // full wait.
  self->_WaitAudioInfo(self->audio_info_, &self->audio_info_len_, wait_ms);
  return got_video != 0;
}

void CRtmpPullWork::JoinReader(CRtmpPull* self) {
  if (self->thread_ == kNoThread) return;
  // Has no time limit, so callers shut the connection down first to wake a reader blocked in a
  // receive. On the reader thread itself, as from the host's callback, this would wait forever.
  WaitForSingleObject(self->thread_, INFINITE);
  CloseHandle(self->thread_);
  self->thread_ = kNoThread;
}

void CRtmpPullWork::CloseConnection(CRtmpPull* self) {
  if (self->rtmp_ == nullptr) return;
  fr_conn_detach_send_buffers(self->rtmp_);
  fr_conn_close(self->rtmp_);
  // Makes a second call do nothing, so the destructor may follow StopPull.
  self->rtmp_ = nullptr;
}

CRtmpPull::CRtmpPull()
    : callback_(nullptr),
      user_data_(nullptr),
      codec_(nullptr),
      rtmp_(nullptr),
      audio_payload_(nullptr),
      video_payload_(nullptr),
      running_(0),
      thread_(kNoThread),
      audio_info_len_(0),
      video_info_len_(0),
      audio_info_(),
      video_info_() {
  audio_payload_ = new (std::nothrow) DemuxData(kAudioPayloadSize, false);
  if (audio_payload_ == nullptr || audio_payload_->data == nullptr) Report("audio_payload_ alloc failed");
  // If this allocation fails, the first Reserve tries again from capacity 0; the audio buffer
  // cannot grow, and GotAudioSample returns -1 without it.
  video_payload_ = new (std::nothrow) DemuxData(kVideoPayloadSize, true);
  if (video_payload_ == nullptr || video_payload_->data == nullptr) Report("video_payload_ alloc failed");
}

CRtmpPull::~CRtmpPull() {
  // As in StopPull: a reader inside a receive would otherwise hold the join until its time-out.
  if (rtmp_ != nullptr) fr_conn_shutdown(rtmp_);
  running_ = 0;
  CRtmpPullWork::JoinReader(this);
  CRtmpPullWork::CloseConnection(this);
  // The demultiplexer and both buffers go after the join, because the reader uses them up to its
  // last message.
  delete codec_;
  codec_ = nullptr;
  delete audio_payload_;
  audio_payload_ = nullptr;
  delete video_payload_;
  video_payload_ = nullptr;
}

CRtmpPull& CRtmpPull::operator=(const CRtmpPull& other) {
  // Assigning an object to itself would give memcpy overlapping ranges, which it does not allow.
  if (this == &other) return *this;
  callback_ = other.callback_;
  user_data_ = other.user_data_;
  audio_info_len_ = other.audio_info_len_;
  video_info_len_ = other.video_info_len_;
  std::memcpy(audio_info_, other.audio_info_, sizeof audio_info_);
  std::memcpy(video_info_, other.video_info_, sizeof video_info_);
  return *this;
}

long CRtmpPull::StartPull(char* url, PullDataCallback cb, void* user) {
  CRtmpPullWork::BeginStart(this, cb, user);
  // Overwrites rtmp_, so an earlier pull must have been ended with StopPull first.
  rtmp_ = fr_conn_open(url);
  if (rtmp_ == nullptr) return E_FAIL;
  if (!CRtmpPullWork::MakeCodec(this)) return E_FAIL;
  fr_conn_set_timeouts(rtmp_, kTimeoutMs, kTimeoutMs);

  // Each step needs the one before it; the first failure skips the rest and goes straight to
  // closing the connection.
  if (fr_conn_open_transport(rtmp_) == 0 && fr_conn_send_connect(rtmp_) == 0 && fr_conn_begin_play(rtmp_) == 0) {
    thread_ = CreateThread(nullptr, 0, PullThreadProc, this, 0, nullptr);
    if (thread_ == nullptr) thread_ = kNoThread;
    if (thread_ != kNoThread) {
      // The reader is already running and feeds the demultiplexer that this call polls. Without a
      // video configuration the start is undone in the order StopPull uses, though callbacks may
      // have run by then.
      if (CRtmpPullWork::CaptureConfigurations(this, kInfoWaitMs)) return 0;
      fr_conn_shutdown(rtmp_);
      running_ = 0;
      CRtmpPullWork::JoinReader(this);
    }
  }
  CRtmpPullWork::CloseConnection(this);
  return -1;
}

// May be called with nothing playing: the steps check for a missing connection or thread, and
// deleting a null codec_ does nothing.
long CRtmpPull::StopPull() {
  if (rtmp_ != nullptr) fr_conn_shutdown(rtmp_);
  running_ = 0;
  CRtmpPullWork::JoinReader(this);
  delete codec_;
  codec_ = nullptr;
  CRtmpPullWork::CloseConnection(this);
  return 0;
}

void CRtmpPull::GetAudioInfo(unsigned char* buf, long* len) {
  // With nothing captured buf is left as it was and the length is 0, so callers must look at the
  // length first.
  if (audio_info_len_ != 0) std::memcpy(buf, audio_info_, static_cast<size_t>(audio_info_len_));
  *len = audio_info_len_;
}

void CRtmpPull::GetVideoInfo(unsigned char* buf, long* len) {
  if (video_info_len_ != 0) std::memcpy(buf, video_info_, static_cast<size_t>(video_info_len_));
  *len = video_info_len_;
}

void CRtmpPull::DoRead() {
  // Looked at between messages only; a receive in progress is ended by the shutdown or its
  // time-out, not by this flag.
  while (running_ != 0) {
    char type = 0;
    int timestamp = 0;
    char* data = nullptr;
    int size = 0;
    if (fr_conn_receive_packet(rtmp_, &type, &timestamp, &data, &size) != 0) break;
    // The packet belongs to this turn of the loop and is released at its end, also when the break
    // below is taken.
    FrAutoFreeA(char, data);
    if (!CRtmpPullWork::Deliver(this, type, timestamp, data, size)) break;
  }
}

int CRtmpPull::GotVideoSample(unsigned long timestamp, FrCodecSample* sample) {
  // FLV frame type 5 is a command frame without picture data. The next test drops the sequence
  // header, which the host gets through GetVideoInfo.
  if (sample->frame_type == 5) return 0;
  if (sample->frame_type == 1 && sample->avc_packet_type == 0) return 0;

  DemuxData* out = video_payload_;
  if (out == nullptr) return -1;
  int result = 0;
  for (int i = 0; i < sample->unit_count; i++) {
    const FrCodecSampleUnit& unit = sample->units[i];
    if (unit.data == nullptr || unit.length <= 0) {
      // Stops collecting but not delivering: the units gathered before the bad one still go to the
      // host. Deliver ignores the -1, so the reader carries on.
      result = -1;
      break;
    }
    const int nal_type = unit.data[0] & 0x1F;
    // Leaves out unspecified units (0), SEI (6), SPS (7), PPS (8) and delimiters (9). An SEI
    // followed by a 1000-byte IDR slice reaches the host as 1004 bytes.
    if (nal_type == 0 || nal_type == 6 || nal_type == 7 || nal_type == 8 || nal_type == 9) continue;
    // The start code and its unit go in together or not at all.
    if (!out->Reserve(static_cast<int>(sizeof kStartCode) + unit.length)) {
      result = -1;
      break;
    }
    out->Append(kStartCode, sizeof kStartCode);
    out->Append(unit.data, unit.length);
  }
  // Called once per sample even if the loop kept no unit; size is then 0.
  if (callback_ != nullptr) {
    callback_(1, reinterpret_cast<unsigned char*>(out->data), out->used, static_cast<long>(timestamp),
              sample->has_idr_unit ? 1 : 0, user_data_);
  }
  out->Reset();
  return result;
}

int CRtmpPull::GotAudioSample(unsigned long timestamp, FrCodecSample* sample) {
  codec_lock_.Lock();
  // The three values are copied under one lock, so they describe the same configuration.
  const AdtsFields adts = {fr_aac_object_type_to_profile(codec_->aac_object_type), codec_->aac_rate_index,
                           codec_->aac_channel_config};
  codec_lock_.Unlock();

  DemuxData* out = audio_payload_;
  if (out == nullptr || out->data == nullptr) return -1;
  for (int i = 0; i < sample->unit_count; i++) {
    const FrCodecSampleUnit& unit = sample->units[i];
    // The largest payload is 8184 bytes, since 8184 + 7 = 8191. Returning here leaves nothing
    // behind in the buffer, which was reset after the previous unit.
    if (unit.data == nullptr || unit.length < 1 || unit.length + kAdtsHeaderSize > kMaxAdtsFrame) return -1;
    AppendAdtsHeader(out, adts, unit.length + kAdtsHeaderSize);
    out->Append(unit.data, unit.length);
    if (callback_ != nullptr) {
      callback_(0, reinterpret_cast<unsigned char*>(out->data), out->used, static_cast<long>(timestamp), 1, user_data_);
    }
    out->Reset();
  }
  return 0;
}

// Polls about once a millisecond and gives up the lock before sleeping, or the reader could never
// store the configuration being waited for. Returns 1 when it was copied, 0 on time-out or when it
// is too large, in which case waiting longer would not help.
int CRtmpPull::_WaitVideoInfo(unsigned char* buf, long* len, long timeoutMs) {
  const DWORD start = timeGetTime();
  // Looked at once however short the time-out.
  for (;;) {
    codec_lock_.Lock();
    // A sequence header without both parameter sets is no configuration: the wait goes on.
    if (codec_->has_avc_config() && codec_->sps_length > 0 && codec_->pps_length > 0) {
      // The 8 added below are the two start codes. An SPS of 20 bytes and a PPS of 4 take 32: the
      // SPS at 4, the second start code at 24 and the PPS at 28.
      const long total = static_cast<long>(codec_->sps_length) + codec_->pps_length;
      // A configuration too large for video_info_ is not captured.
      const bool fits = total + 8 <= static_cast<long>(sizeof video_info_);
      *len = 0;
      if (fits) {
        unsigned char* p = buf;
        std::memcpy(p, kStartCode, 4);
        std::memcpy(p + 4, codec_->sps_data, codec_->sps_length);
        p += 4 + codec_->sps_length;
        std::memcpy(p, kStartCode, 4);
        std::memcpy(p + 4, codec_->pps_data, codec_->pps_length);
        *len = total + 8;
      }
      codec_lock_.Unlock();
      return fits ? 1 : 0;
    }
    codec_lock_.Unlock();
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // is 32 ms.
    if (static_cast<int32_t>(timeGetTime() - start) >= timeoutMs) return 0;
    Sleep(1);
  }
}

// Works like _WaitVideoInfo, but copies the AudioSpecificConfig as it is, without start codes. On
// time-out *len is not written and keeps the 0 from BeginStart.
int CRtmpPull::_WaitAudioInfo(unsigned char* buf, long* len, long timeoutMs) {
  const DWORD start = timeGetTime();
  for (;;) {
    codec_lock_.Lock();
    if (codec_->has_aac_config()) {
      const long length = codec_->aac_config_length;
      const bool fits = length <= static_cast<long>(sizeof audio_info_);
      *len = 0;
      if (fits) {
        std::memcpy(buf, codec_->aac_config_data, static_cast<size_t>(length));
        *len = length;
      }
      codec_lock_.Unlock();
      return fits ? 1 : 0;
    }
    codec_lock_.Unlock();
    if (static_cast<int32_t>(timeGetTime() - start) >= timeoutMs) return 0;
    Sleep(1);
  }
}
