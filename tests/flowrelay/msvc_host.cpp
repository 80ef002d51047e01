// A host program as Microsoft's compiler would build it: compiled for the Microsoft ABI from the
// exported headers, without a C run-time (its entry point calls kernel32 alone), linked by the
// decorated names of CRtmpPush and CRtmpPull. It places both objects in memory it reserves
// itself, plays stream "msvc" on the nginx of with_nginx_rtmp.sh and, on a thread of its own,
// publishes there the H.264 and AAC of with_ffmpeg_media.sh in real time. Every frame must come
// back, in order and intact, with the time stamps the publisher gives it. Exit code 0 when all
// checks pass; each failure is printed.
#include <windows.h>

#include <new>

#include "flowrelay/rtmp_pull.h"
#include "flowrelay/rtmp_push.h"

// What the host's own code relies on: it reserves the objects' memory and reads no field.
static_assert(sizeof(CRtmpPush) == 2120 && alignof(CRtmpPush) == 8, "CRtmpPush as the host reserves it");
static_assert(sizeof(CRtmpPull) == 1216 && alignof(CRtmpPull) == 4, "CRtmpPull as the host reserves it");

// The compiler's own calls for copying and clearing, which a C run-time would supply.
extern "C" void* memcpy(void* to, const void* from, SIZE_T n) {
  BYTE* t = static_cast<BYTE*>(to);
  const BYTE* f = static_cast<const BYTE*>(from);
  while (n--) *t++ = *f++;
  return to;
}
extern "C" void* memset(void* to, int value, SIZE_T n) {
  BYTE* t = static_cast<BYTE*>(to);
  while (n--) *t++ = static_cast<BYTE>(value);
  return to;
}

namespace {

const DWORD kMaxFrames = 4096;
// The first frame goes out this long after StartPull was called, when the player has asked for the
// stream and StartPull waits for its configuration (200 ms from the play request).
const DWORD kFirstFrameMs = 100;
const DWORD kSettleMs = 700;          // frames still in flight after the last send
const DWORD kPushTimeoutMs = 30000;

// Output without a C run-time.
struct Text {
  char data[600];
  DWORD used = 0;
  Text& operator<<(const char* s) {
    while (*s && used < sizeof(data)) data[used++] = *s++;
    return *this;
  }
  Text& operator<<(long v) {
    char digits[12];
    int n = 0;
    unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) *this << "-";
    while (n && used < sizeof(data)) data[used++] = digits[--n];
    return *this;
  }
  void Print() {
    *this << "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, used, &written, nullptr);
    used = 0;
  }
};

long g_failures = 0;

void Check(bool ok, const char* what, long value) {
  if (ok) return;
  ++g_failures;
  Text t;
  t << "FAILED: " << what << " (" << value << ")";
  t.Print();
}

[[noreturn]] void Stop(const char* what) {
  Text t;
  t << "FAILED: " << what;
  t.Print();
  ExitProcess(2);
}

void* Reserve(DWORD size) {
  void* p = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!p) Stop("VirtualAlloc");
  return p;
}

bool Same(const BYTE* a, const BYTE* b, DWORD n) {
  for (DWORD i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// FNV-1a, to compare frames that the callback sees once.
DWORD Hash(DWORD h, const BYTE* p, DWORD n) {
  for (DWORD i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
const DWORD kHashSeed = 2166136261u;
const BYTE kStartCode[4] = {0, 0, 0, 1};

// The imported constructors called as plain thiscall functions, to see what they return in EAX:
// code from Microsoft's compiler may use that value as the new object.
typedef CRtmpPush*(__thiscall* PushConstructor)(void* self);
typedef CRtmpPull*(__thiscall* PullConstructor)(void* self);
extern "C" const PushConstructor kPushConstructor __asm__("__imp_??0CRtmpPush@@QAE@XZ");
extern "C" const PullConstructor kPullConstructor __asm__("__imp_??0CRtmpPull@@QAE@XZ");

struct File {
  BYTE* data;
  DWORD size;
};

File ReadMedia(const char* name) {
  char path[600];
  DWORD n = GetEnvironmentVariableA("QX_MEDIA_DIR", path, 500);
  if (n == 0 || n >= 500) Stop("QX_MEDIA_DIR is not set");
  path[n++] = '/';
  while (*name) path[n++] = *name++;
  path[n] = 0;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Stop("cannot open the media");
  File f;
  f.size = GetFileSize(h, nullptr);
  f.data = static_cast<BYTE*>(Reserve(f.size + 1));
  DWORD read = 0;
  if (!ReadFile(h, f.data, f.size, &read, nullptr) || read != f.size) Stop("cannot read the media");
  CloseHandle(h);
  return f;
}

// One frame as sent, and what the player must hand back for it.
struct Frame {
  const BYTE* data;  // as sent: an Annex-B access unit or one ADTS frame
  DWORD size;
  int key;
  DWORD played_size;  // video: the kept units behind 00 00 00 01; audio: the raw frame
  DWORD played_hash;
  long timestamp;  // video: set when sent; audio: n x 1024000 / rate, rounded
};

struct Media {
  Frame* video;
  DWORD video_count;
  Frame* audio;
  DWORD audio_count;
  BYTE video_config[512];  // 00 00 00 01 SPS 00 00 00 01 PPS, as GetVideoInfo gives it
  DWORD video_config_size;
  BYTE audio_config[2];
  DWORD sample_rate;
};

// The next start code at or after `at`; its size in *code (3 or 4), or `size` when none.
DWORD NextStartCode(const BYTE* p, DWORD size, DWORD at, DWORD* code) {
  for (DWORD i = at; i + 3 <= size; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if (i > at && p[i - 1] == 0) {
        *code = 4;
        return i - 1;
      }
      *code = 3;
      return i;
    }
  }
  *code = 0;
  return size;
}

void SplitVideo(const File& f, Media* m) {
  m->video_count = 0;
  m->video_config_size = 0;
  const BYTE* sps = nullptr;
  DWORD sps_size = 0;
  DWORD code = 0;
  DWORD at = NextStartCode(f.data, f.size, 0, &code);
  Frame* cur = nullptr;
  bool cur_has_slice = false;
  while (at < f.size) {
    DWORD unit = at + code;
    DWORD next_code = 0;
    DWORD end = NextStartCode(f.data, f.size, unit, &next_code);
    const BYTE* nal = f.data + unit;
    DWORD nal_size = end - unit;
    int type = nal_size ? nal[0] & 0x1F : 0;
    bool slice = type == 1 || type == 5;
    // A new access unit: a delimiter, SEI or parameter set after a slice, or a slice whose
    // first_mb_in_slice is 0.
    bool starts = !cur || (cur_has_slice && (type == 6 || type == 7 || type == 8 || type == 9 ||
                                             (slice && nal_size > 1 && (nal[1] & 0x80))));
    if (starts) {
      if (m->video_count == kMaxFrames) Stop("too many video frames");
      cur = &m->video[m->video_count++];
      cur->data = f.data + at;
      cur->key = 0;
      cur->played_size = 0;
      cur->played_hash = kHashSeed;
      cur_has_slice = false;
    }
    cur->size = static_cast<DWORD>(f.data + end - cur->data);
    cur_has_slice = cur_has_slice || slice;
    if (type == 5) cur->key = 1;
    if (type == 7 && !sps) {
      sps = nal;
      sps_size = nal_size;
    }
    if (type == 8 && sps && !m->video_config_size) {
      if (8 + sps_size + nal_size > sizeof(m->video_config)) Stop("parameter sets too large");
      BYTE* c = m->video_config;
      memcpy(c, kStartCode, 4);
      memcpy(c + 4, sps, sps_size);
      memcpy(c + 4 + sps_size, kStartCode, 4);
      memcpy(c + 8 + sps_size, nal, nal_size);
      m->video_config_size = 8 + sps_size + nal_size;
    }
    if (nal_size && type != 6 && type != 7 && type != 8 && type != 9) {
      cur->played_hash = Hash(Hash(cur->played_hash, kStartCode, 4), nal, nal_size);
      cur->played_size += 4 + nal_size;
    }
    at = end;
    code = next_code;
  }
  if (!m->video_count || !m->video_config_size) Stop("no H.264 in video.h264");
}

void SplitAudio(const File& f, Media* m) {
  static const DWORD rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};
  m->audio_count = 0;
  for (DWORD at = 0; at + 7 <= f.size;) {
    const BYTE* h = f.data + at;
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) Stop("audio.aac is not ADTS");
    DWORD length = ((h[3] & 3u) << 11) | (static_cast<DWORD>(h[4]) << 3) | (h[5] >> 5);
    DWORD header = (h[1] & 1) ? 7 : 9;
    if (length <= header || at + length > f.size) Stop("cut ADTS frame");
    if (m->audio_count == 0) {
      DWORD profile = h[2] >> 6, rate_index = (h[2] >> 2) & 0xF;
      DWORD channels = ((h[2] & 1u) << 2) | (h[3] >> 6);
      if (rate_index >= 13) Stop("ADTS sampling rate");
      m->sample_rate = rates[rate_index];
      m->audio_config[0] = static_cast<BYTE>(((profile + 1) << 3) | (rate_index >> 1));
      m->audio_config[1] = static_cast<BYTE>(((rate_index & 1) << 7) | (channels << 3));
    }
    if (m->audio_count == kMaxFrames) Stop("too many audio frames");
    Frame* fr = &m->audio[m->audio_count++];
    fr->data = h;
    fr->size = length;
    fr->key = 1;
    fr->played_size = length - header;
    fr->played_hash = Hash(kHashSeed, h + header, length - header);
    // The n-th frame since BeginPush, n from 1, is stamped n x 1024000 / rate ms, rounded.
    DWORD n = m->audio_count;
    fr->timestamp = static_cast<long>((n * 2048000u + m->sample_rate) / (2 * m->sample_rate));
    at += length;
  }
  if (!m->audio_count) Stop("no ADTS in audio.aac");
}

// What the player delivers, recorded on its reader thread.
struct Played {
  long size;
  long timestamp;
  int key;
  DWORD hash;
  int header_ok;  // audio: FF F9 and a frame length of size
};

struct Playback {
  Played* video;
  volatile long video_count;
  Played* audio;
  volatile long audio_count;
  volatile long overflow;
};

void OnMedia(char type, unsigned char* data, long size, long timestamp, int keyframe, void* user) {
  Playback* pb = static_cast<Playback*>(user);
  bool video = type == 1;
  volatile long* count = video ? &pb->video_count : &pb->audio_count;
  if (*count == static_cast<long>(kMaxFrames)) {
    pb->overflow = 1;
    return;
  }
  Played* p = (video ? pb->video : pb->audio) + *count;
  p->size = size;
  p->timestamp = timestamp;
  p->key = keyframe;
  if (video) {
    p->hash = Hash(kHashSeed, data, static_cast<DWORD>(size));
    p->header_ok = 1;
  } else {
    DWORD length = size >= 7 ? ((data[3] & 3u) << 11) | (static_cast<DWORD>(data[4]) << 3) | (data[5] >> 5) : 0;
    p->header_ok = size >= 7 && data[0] == 0xFF && data[1] == 0xF9 && length == static_cast<DWORD>(size);
    p->hash = size >= 7 ? Hash(kHashSeed, data + 7, static_cast<DWORD>(size - 7)) : 0;
  }
  __atomic_store_n(count, *count + 1, __ATOMIC_RELEASE);
}

// The publisher, on a thread of the host.
struct Publisher {
  DWORD start;  // the tick count at which StartPull was called
  CRtmpPush* push;
  void* copy_memory;
  Media* media;
  char port[16];
  long begin_result;
  long failed_sends;
  long sent_bytes;
};

DWORD WINAPI Publish(LPVOID parameter) {
  Publisher* pub = static_cast<Publisher*>(parameter);
  Media* m = pub->media;
  long port = 0;
  for (const char* c = pub->port; *c >= '0' && *c <= '9'; ++c) port = port * 10 + (*c - '0');
  char host[] = "127.0.0.1", app[] = "live", stream[] = "msvc";
  pub->begin_result = pub->push->BeginPush(host, port, app, stream, m->audio_config, 2, m->video_config,
                                           static_cast<long>(m->video_config_size));
  if (pub->begin_result != 0) return 1;

  // A copy takes the configuration only: destroying it leaves this connection alone.
  CRtmpPush* copy = kPushConstructor(pub->copy_memory);
  Check(copy == pub->copy_memory, "the constructor returns its object", 0);
  *copy = *pub->push;
  copy->~CRtmpPush();

  // Video frame i is due at 40 i ms (25 fps), audio frame k at k x 1024000 / rate ms.
  DWORD start = pub->start + kFirstFrameMs;
  DWORD vi = 0, ai = 0;
  while (vi < m->video_count || ai < m->audio_count) {
    DWORD video_due = vi * 40;
    DWORD audio_due = (ai * 1024000u / m->sample_rate);
    bool video = vi < m->video_count && (ai == m->audio_count || video_due <= audio_due);
    DWORD due = video ? video_due : audio_due;
    long ahead = static_cast<long>(start + due - GetTickCount());
    if (ahead > 0) Sleep(static_cast<DWORD>(ahead));
    long result;
    if (video) {
      Frame* f = &m->video[vi];
      // Once audio flows, video goes out on the clock of the last audio frame.
      f->timestamp = ai ? m->audio[ai - 1].timestamp : static_cast<long>(video_due);
      result = pub->push->SendVideo(const_cast<BYTE*>(f->data), static_cast<long>(f->size),
                                    static_cast<long>(video_due), f->key);
      pub->sent_bytes += static_cast<long>(f->size);
      ++vi;
    } else {
      Frame* f = &m->audio[ai];
      result = pub->push->SendAudio(const_cast<BYTE*>(f->data), static_cast<long>(f->size), static_cast<long>(due));
      pub->sent_bytes += static_cast<long>(f->size);
      ++ai;
    }
    if (result != 0) ++pub->failed_sends;
  }
  return 0;
}

// The played frames must be the sent ones from the first on, in order: count them.
long MatchRun(const Frame* sent, DWORD sent_count, const Played* played, long played_count, bool video,
              const char* kind) {
  long matched = 0;
  for (long i = 0; i < played_count && static_cast<DWORD>(i) < sent_count; ++i) {
    const Frame& s = sent[i];
    const Played& p = played[i];
    bool ok = p.size == static_cast<long>(video ? s.played_size : s.played_size + 7) && p.hash == s.played_hash &&
              p.header_ok && p.timestamp == s.timestamp && p.key == s.key;
    if (!ok) {
      Text t;
      t << "FAILED: " << kind << " frame " << i << " played back as " << p.size << " bytes at " << p.timestamp
        << " ms, key " << static_cast<long>(p.key) << (p.hash == s.played_hash ? "" : ", other bytes")
        << "; sent " << static_cast<long>(video ? s.played_size : s.played_size + 7) << " bytes at "
        << s.timestamp << " ms, key " << static_cast<long>(s.key);
      t.Print();
      ++g_failures;
      break;
    }
    ++matched;
  }
  return matched;
}

}  // namespace

extern "C" void mainCRTStartup() {
  Media* m = static_cast<Media*>(Reserve(sizeof(Media)));
  m->video = static_cast<Frame*>(Reserve(kMaxFrames * sizeof(Frame)));
  m->audio = static_cast<Frame*>(Reserve(kMaxFrames * sizeof(Frame)));
  SplitVideo(ReadMedia("video.h264"), m);
  SplitAudio(ReadMedia("audio.aac"), m);

  // The host's own memory for both objects, a copy of each, and the configurations.
  BYTE* objects = static_cast<BYTE*>(Reserve(5 * 4096));
  CRtmpPush* push = new (objects) CRtmpPush;
  CRtmpPull* pull = new (objects + 4096) CRtmpPull;

  Publisher* pub = static_cast<Publisher*>(Reserve(sizeof(Publisher)));
  pub->push = push;
  pub->copy_memory = objects + 2 * 4096;
  pub->media = m;
  DWORD n = GetEnvironmentVariableA("QX_RTMP_PORT", pub->port, sizeof(pub->port));
  if (n == 0 || n >= sizeof(pub->port)) Stop("QX_RTMP_PORT is not set");
  pub->begin_result = -99;

  Playback* pb = static_cast<Playback*>(Reserve(sizeof(Playback)));
  pb->video = static_cast<Played*>(Reserve(kMaxFrames * sizeof(Played)));
  pb->audio = static_cast<Played*>(Reserve(kMaxFrames * sizeof(Played)));

  pub->start = GetTickCount();
  HANDLE publisher = CreateThread(nullptr, 0, Publish, pub, 0, nullptr);
  if (!publisher) Stop("CreateThread");
  char url[64] = "rtmp://127.0.0.1:";
  DWORD u = 17;
  for (const char* c = pub->port; *c; ++c) url[u++] = *c;
  for (const char* c = "/live/msvc"; *c; ++c) url[u++] = *c;
  url[u] = 0;
  long started = pull->StartPull(url, OnMedia, pb);
  Check(started == 0, "StartPull", started);

  BYTE* info = objects + 4 * 4096;
  long info_len = -1;
  pull->GetVideoInfo(info, &info_len);
  Check(info_len == static_cast<long>(m->video_config_size) && Same(info, m->video_config, m->video_config_size),
        "GetVideoInfo gives the parameter sets sent", info_len);
  info_len = -1;
  pull->GetAudioInfo(info, &info_len);
  Check(info_len == 2 && Same(info, m->audio_config, 2), "GetAudioInfo gives the AudioSpecificConfig sent",
        info_len);

  // A copy takes the callback and what StartPull captured, never the connection or the reader.
  CRtmpPull* copy = kPullConstructor(objects + 3 * 4096);
  Check(copy == reinterpret_cast<CRtmpPull*>(objects + 3 * 4096), "the constructor returns its object", 0);
  *copy = *pull;
  info_len = -1;
  copy->GetVideoInfo(info, &info_len);
  Check(info_len == static_cast<long>(m->video_config_size) && Same(info, m->video_config, m->video_config_size),
        "the copy's video configuration", info_len);
  copy->~CRtmpPull();

  DWORD waited = WaitForSingleObject(publisher, kPushTimeoutMs);
  Check(waited == WAIT_OBJECT_0, "the publisher ends", static_cast<long>(waited));
  CloseHandle(publisher);
  Check(pub->begin_result == 0, "BeginPush", pub->begin_result);
  Check(pub->failed_sends == 0, "failed sends", pub->failed_sends);

  // The last frames are still on their way: wait until nothing more arrives.
  long seen = -1;
  DWORD quiet_since = GetTickCount();
  for (int i = 0; i < 100; ++i) {
    long now = __atomic_load_n(&pb->video_count, __ATOMIC_ACQUIRE) + __atomic_load_n(&pb->audio_count, __ATOMIC_ACQUIRE);
    if (now != seen) {
      seen = now;
      quiet_since = GetTickCount();
    } else if (GetTickCount() - quiet_since > kSettleMs) {
      break;
    }
    Sleep(50);
  }
  push->EndPush();
  Check(pull->StopPull() == 0, "StopPull", 0);
  pull->~CRtmpPull();
  push->~CRtmpPush();

  Check(!pb->overflow, "more frames than sent", 0);
  long video_played = pb->video_count, audio_played = pb->audio_count;
  long video_ok = MatchRun(m->video, m->video_count, pb->video, video_played, true, "video");
  long audio_ok = MatchRun(m->audio, m->audio_count, pb->audio, audio_played, false, "audio");
  Check(video_played == static_cast<long>(m->video_count), "video frames played back", video_played);
  Check(audio_played == static_cast<long>(m->audio_count), "audio frames played back", audio_played);

  Text t;
  t << "msvc_host: sent " << static_cast<long>(m->video_count) << " video and " << static_cast<long>(m->audio_count)
    << " audio frames (" << pub->sent_bytes << " bytes); played back " << video_ok << " and " << audio_ok
    << " equal to them, with their time stamps; " << g_failures << " failures";
  t.Print();
  ExitProcess(g_failures ? 1 : 0);
}
