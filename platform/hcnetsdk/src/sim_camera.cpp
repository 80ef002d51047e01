// The simulated cameras: devices, logins, and live streams that each play a script of packets on
// a thread of their own, calling back without holding the lock.
#include "sim_camera.h"

#include "camera.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace simcam {
namespace {

using Clock = std::chrono::steady_clock;

// kRun is the answer when nothing is injected; only the other two are ever stored in
// State::injected.
enum Action { kRun, kFail, kThrow };

// The bytes are an owned copy, so the caller's buffer may go away once the script is set.
struct Packet {
  DWORD type;
  DWORD delay_ms;
  std::vector<BYTE> bytes;
};

// Streams share a script through a pointer to const. Setting a new one replaces the device's
// pointer only, and streams already running play on with the old one.
struct Script {
  std::vector<Packet> packets;
  bool loop = false;
};

// A device is known by its index in State::devices, which logins store, so entries must not be
// removed or reordered singly. SimCam_AddDevice fills the members by position, so their order
// matters.
struct Device {
  std::string host;
  WORD port;
  std::string user;
  std::string password;
  int channels;
  NET_DVR_COMPRESSIONCFG_V30 config;
  bool answer_key_frames = true;
  // The key is the channel and whether it is the sub stream.
  std::map<std::pair<LONG, bool>, std::shared_ptr<const Script>> scripts;
};

// Shared by the playing thread and the SDK calls; the fields that change are touched only under
// State::lock. The thread holds its own reference, so the object outlives its removal from
// State::streams.
struct Stream {
  LONG handle;
  LONG user;
  LONG channel;
  bool sub;
  std::shared_ptr<const Script> script;
  NET_DVR_ES_CALLBACK callback = nullptr;
  void* callback_user = nullptr;
  // Index of the packet to send next; it equals the packet count once the script has run out.
  size_t next = 0;
  int delivered = 0;
  DWORD frames = 0;
  bool stop = false;
  // Stays set until Play serves it, so a request made during a callback or before one is set is
  // not lost.
  bool key_frame_wanted = false;
  bool done = false;
  // Wakes this stream's thread alone, for a stop, a new callback or a key-frame request.
  std::condition_variable wake;
  std::thread thread;
};

// One mutex guards everything here and in the streams. It is not recursive, so no function may
// call another that locks it while holding it.
struct State {
  std::mutex lock;
  // Signalled after each delivery and at the end of a script, for SimCam_WaitScriptDone.
  std::condition_variable changed;
  std::vector<Device> devices;
  std::map<LONG, int> logins;
  std::map<LONG, std::shared_ptr<Stream>> streams;
  // Holds one action per function name, so a second injection before the call replaces the first.
  std::map<std::string, Action> injected;
  std::vector<std::string> calls;
  LONG next_login = 0;
  LONG next_stream = 0;
  // Kept by SimCam_Reset, so a login after a reset needs no new init call.
  int inits = 0;
};

// Never destroyed: a stream thread may outlive static destruction in a test that forgot a reset.
State& state() {
  static State* s = new State;
  return *s;
}

// A null argument matches nothing, not even an empty stored string.
bool Same(const char* a, const std::string& b) { return a != nullptr && b == a; }

// With the lock held: the device behind a login, or null.
Device* DeviceOf(State& st, LONG user) {
  // The pointer is good only while the lock is held, because adding a device may move the vector's
  // elements.
  auto it = st.logins.find(user);
  return it == st.logins.end() ? nullptr : &st.devices[it->second];
}

// With the lock held: the stream's next packet becomes its next key frame, if the script has one.
void JumpToKeyFrame(Stream& s) {
  // The search starts at the next packet itself and wraps only for a looping script. With 4
  // packets, next = 3 and a key frame at 1, it tries 3, 0, 1 and sets next to 1. Without looping
  // it stops after 3 and leaves next as it was.
  const auto& packets = s.script->packets;
  size_t n = packets.size();
  for (size_t i = 0; i < n; ++i) {
    size_t at = s.next + i;
    if (at >= n) {
      if (!s.script->loop) return;
      at -= n;
    }
    if (packets[at].type == NET_DVR_PACKET_VIDEO_KEY) {
      s.next = at;
      return;
    }
  }
}

// Body of a stream's thread. The lock is held throughout except inside the waits and around the
// callback, so every flag must be looked at again after either.
void Play(std::shared_ptr<Stream> s) {
  State& st = state();
  std::unique_lock<std::mutex> lock(st.lock);
  Clock::time_point start = Clock::now();
  const auto& packets = s->script->packets;
  while (!s->stop) {
    // An empty script counts as finished at once, even if it loops and has no callback; otherwise
    // the loop would index an empty vector.
    if (s->next >= packets.size()) {
      if (s->script->loop && !packets.empty()) {
        s->next = 0;
      } else {
        s->done = true;
        st.changed.notify_all();
        // The thread stays until it is told to stop. A key-frame request no longer has any effect
        // here.
        s->wake.wait(lock, [&] { return s->stop; });
        break;
      }
    }
    // Nothing is consumed while there is no callback, and the packet's delay starts only once one
    // is set.
    if (s->callback == nullptr) {
      s->wake.wait(lock, [&] { return s->stop || s->callback != nullptr; });
      continue;
    }
    // The delay runs from the return of the previous callback: with a delay of 40 ms and a
    // callback that takes 30 ms, packets start about 70 ms apart.
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(packets[s->next].delay_ms);
    s->wake.wait_until(lock, due, [&] { return s->stop || s->key_frame_wanted || s->callback == nullptr; });
    if (s->stop) break;
    // The callback was removed during the delay; next has not moved, so the same packet waits its
    // full delay again later.
    if (s->callback == nullptr) continue;
    // The request has already cut the delay short. If the script has no key frame ahead, the
    // packet that was due goes out early instead.
    if (s->key_frame_wanted) {
      s->key_frame_wanted = false;
      JumpToKeyFrame(*s);
    }
    // The reference stays valid while unlocked, since the stream holds the script and its packets
    // do not change.
    const Packet& p = packets[s->next++];
    NET_DVR_PACKET_INFO_EX info;
    std::memset(&info, 0, sizeof info);
    DWORD ms = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    info.dwTimeStamp = ms;
    // Audio packets do not advance the count and keep the 0 from memset: video, audio, video are
    // numbered 0, 0, 1.
    if (p.type != NET_DVR_PACKET_AUDIO) info.dwFrameNum = s->frames++;
    info.dwFrameRate = 25;
    info.dwPacketType = p.type;
    info.dwPacketSize = static_cast<DWORD>(p.bytes.size());
    // The buffer belongs to the script, not to this call; a callback that wrote to it would change
    // what other streams of the same script play.
    info.pPacketBuffer = p.bytes.empty() ? nullptr : const_cast<BYTE*>(p.bytes.data());
    // Both are copied under the lock, so a SetCallback made during the call cannot pair one
    // callback with another's user pointer.
    NET_DVR_ES_CALLBACK callback = s->callback;
    void* callback_user = s->callback_user;
    // The callback may itself call SDK functions, which take this lock and would deadlock if it
    // were still held.
    lock.unlock();
    callback(s->handle, &info, callback_user);
    lock.lock();
    // Counted after the callback returns, so a packet still being handled is not included.
    ++s->delivered;
    st.changed.notify_all();
  }
}

// A callback may stop its own stream, and a thread cannot join itself, so it is detached and ends
// when the callback returns. Callers must have set stop and released the lock, or the join would
// never finish.
void Finish(const std::shared_ptr<Stream>& s) {
  if (s->thread.get_id() == std::this_thread::get_id())
    s->thread.detach();
  else
    s->thread.join();
}

// Kept apart from Proceed so that the lock guard and the strings are gone before an exception is
// raised; a structured exception may skip destructors and leave the mutex locked.
Action BeginCall(const char* function, const char* arguments) {
  State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  std::string line = function;
  if (arguments[0] != '\0') line += std::string(" ") + arguments;
  st.calls.push_back(line);
  auto it = st.injected.find(function);
  if (it == st.injected.end()) return kRun;
  Action action = it->second;
  // Erasing makes the injection work once; the following call of the same function runs normally.
  st.injected.erase(it);
  return action;
}

}  // namespace

bool Proceed(const char* function, const char* arguments) {
  Action action = BeginCall(function, arguments);
  if (action == kThrow) RaiseException(SIMCAM_EXCEPTION_CODE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return action == kRun;
}

void CountInit() {
  State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  ++st.inits;
}

LONG Login(const char* host, WORD port, const char* user, const char* password, NET_DVR_DEVICEINFO_V30* info) {
  State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  // A login needs an init call that got past its injection, and somewhere to put the device
  // information.
  if (st.inits == 0 || info == nullptr) return -1;
  for (size_t i = 0; i < st.devices.size(); ++i) {
    const Device& d = st.devices[i];
    if (!Same(host, d.host) || port != d.port) continue;
    // The first device with this address and port decides; wrong credentials end the search rather
    // than trying later entries.
    if (!Same(user, d.user) || !Same(password, d.password)) return -1;
    std::memset(info, 0, sizeof *info);
    // The serial number carries the device's index: the first one added is SIMCAM0000.
    std::snprintf(reinterpret_cast<char*>(info->sSerialNumber), sizeof info->sSerialNumber, "SIMCAM%04u",
                  static_cast<unsigned>(i));
    info->byChanNum = static_cast<BYTE>(d.channels);
    info->byStartChan = 1;
    LONG id = st.next_login++;
    st.logins[id] = static_cast<int>(i);
    return id;
  }
  return -1;
}

bool Logout(LONG user) {
  State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  // Streams opened with the login play on, but key-frame requests through it fail from here on.
  return st.logins.erase(user) == 1;
}

bool ReadConfig(LONG user, LONG channel, NET_DVR_COMPRESSIONCFG_V30* out) {
  State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  Device* d = DeviceOf(st, user);
  if (d == nullptr || channel < 1 || channel > d->channels) return false;
  *out = d->config;
  // Set after the copy, so the reported size is right whatever the test put in its configuration.
  out->dwSize = sizeof *out;
  return true;
}

LONG StartStream(LONG user, LONG channel, LONG link_mode) {
  State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  Device* d = DeviceOf(st, user);
  if (d == nullptr || channel < 1 || channel > d->channels) return -1;
  auto s = std::make_shared<Stream>();
  s->handle = st.next_stream++;
  s->user = user;
  s->channel = channel;
  // Only this bit of the link mode matters; the others are ignored.
  s->sub = (static_cast<DWORD>(link_mode) & NET_DVR_LINK_SUB_STREAM) != 0;
  auto it = d->scripts.find(std::make_pair(channel, s->sub));
  // A channel without a script still opens: it gets an empty one, delivers nothing and is done at
  // once.
  s->script = it != d->scripts.end() ? it->second : std::make_shared<const Script>();
  // The new thread blocks on the lock held here, so it cannot run before its handle is in the map
  // and its thread member is set.
  s->thread = std::thread(Play, s);
  st.streams[s->handle] = s;
  return s->handle;
}

bool StopStream(LONG handle) {
  State& st = state();
  std::shared_ptr<Stream> s;
  {
    std::lock_guard<std::mutex> lock(st.lock);
    auto it = st.streams.find(handle);
    if (it == st.streams.end()) return false;
    s = it->second;
    // Removing the entry under the lock lets only one of two competing calls go on to Finish; the
    // other returns false.
    st.streams.erase(it);
    s->stop = true;
    s->wake.notify_all();
  }
  // Runs unlocked because Play needs the lock to end. Once it returns no callback is running,
  // unless the stop came from that callback.
  Finish(s);
  return true;
}

bool SetCallback(LONG handle, NET_DVR_ES_CALLBACK callback, void* user) {
  State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  auto it = st.streams.find(handle);
  if (it == st.streams.end()) return false;
  // A null callback pauses the stream at its current packet.
  it->second->callback = callback;
  it->second->callback_user = user;
  it->second->wake.notify_all();
  return true;
}

bool RequestKeyFrame(LONG user, LONG channel, bool sub) {
  State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  Device* d = DeviceOf(st, user);
  if (d == nullptr || channel < 1 || channel > d->channels) return false;
  // The request still succeeds, so a caller sees an accepted request that brings no early key
  // frame.
  if (!d->answer_key_frames) return true;
  for (auto& entry : st.streams) {
    Stream& s = *entry.second;
    // Streams of the same channel opened through another login are not affected.
    if (s.user == user && s.channel == channel && s.sub == sub) {
      s.key_frame_wanted = true;
      s.wake.notify_all();
    }
  }
  return true;
}

bool HasStream(LONG handle) {
  State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  return st.streams.count(handle) == 1;
}

}  // namespace simcam

using simcam::state;

void SimCam_Reset(void) {
  simcam::State& st = state();
  std::map<LONG, std::shared_ptr<simcam::Stream>> streams;
  {
    std::lock_guard<std::mutex> lock(st.lock);
    // Emptying the map first means a StopStream running at the same time cannot finish a stream
    // twice.
    streams.swap(st.streams);
    for (auto& entry : streams) {
      entry.second->stop = true;
      entry.second->wake.notify_all();
    }
  }
  for (auto& entry : streams) simcam::Finish(entry.second);
  // Cleared only after the streams are finished, so calls logged by joined callbacks are wiped
  // too.
  std::lock_guard<std::mutex> lock(st.lock);
  st.devices.clear();
  st.logins.clear();
  st.injected.clear();
  st.calls.clear();
  // Numbering starts again at 0, so a handle kept from before a reset may name a new stream.
  st.next_login = 0;
  st.next_stream = 0;
}

int SimCam_AddDevice(const char* host, WORD port, const char* user, const char* password, int channels,
                     const NET_DVR_COMPRESSIONCFG_V30* config) {
  if (host == nullptr || user == nullptr || password == nullptr || config == nullptr || channels < 1) return -1;
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  simcam::Device d{host, port, user, password, channels, *config, true, {}};
  st.devices.push_back(std::move(d));
  return static_cast<int>(st.devices.size()) - 1;
}

BOOL SimCam_SetScript(int device, LONG channel, BOOL sub, const SimCamPacket* packets, int count, BOOL loop) {
  if (count < 0 || (count > 0 && packets == nullptr)) return FALSE;
  // Built before taking the lock, so copying large packets does not hold up running streams.
  auto script = std::make_shared<simcam::Script>();
  script->loop = loop != FALSE;
  for (int i = 0; i < count; ++i) {
    const SimCamPacket& p = packets[i];
    std::vector<BYTE> bytes;
    // Null data gives an empty packet whatever dwSize says, and the callback then sees size 0 and
    // a null buffer.
    if (p.pData != nullptr) bytes.assign(p.pData, p.pData + p.dwSize);
    script->packets.push_back(simcam::Packet{p.dwType, p.dwDelayMs, std::move(bytes)});
  }
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  if (device < 0 || device >= static_cast<int>(st.devices.size())) return FALSE;
  st.devices[device].scripts[std::make_pair(channel, sub != FALSE)] = script;
  return TRUE;
}

BOOL SimCam_SetAnswerKeyFrames(int device, BOOL answer) {
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  if (device < 0 || device >= static_cast<int>(st.devices.size())) return FALSE;
  st.devices[device].answer_key_frames = answer != FALSE;
  return TRUE;
}

void SimCam_FailNext(const char* function) {
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  // The name is not checked: a misspelt one stays here unused until the next reset.
  st.injected[function] = simcam::kFail;
}

void SimCam_ThrowNext(const char* function) {
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  st.injected[function] = simcam::kThrow;
}

int SimCam_CallCount(void) {
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  return static_cast<int>(st.calls.size());
}

BOOL SimCam_GetCall(int index, char* out, int size) {
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  if (index < 0 || index >= static_cast<int>(st.calls.size()) || out == nullptr || size <= 0) return FALSE;
  // A small buffer gets a shortened, terminated text: size 4 turns "NET_DVR_Init" into "NET".
  std::snprintf(out, static_cast<size_t>(size), "%s", st.calls[index].c_str());
  return TRUE;
}

int SimCam_InitCount(void) {
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  return st.inits;
}

int SimCam_OpenLogins(void) {
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  return static_cast<int>(st.logins.size());
}

int SimCam_OpenStreams(void) {
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  return static_cast<int>(st.streams.size());
}

int SimCam_Delivered(LONG realHandle) {
  simcam::State& st = state();
  std::lock_guard<std::mutex> lock(st.lock);
  auto it = st.streams.find(realHandle);
  return it == st.streams.end() ? -1 : it->second->delivered;
}

BOOL SimCam_WaitScriptDone(LONG realHandle, DWORD timeoutMs) {
  simcam::State& st = state();
  std::unique_lock<std::mutex> lock(st.lock);
  auto it = st.streams.find(realHandle);
  if (it == st.streams.end()) return FALSE;
  // Keeps the stream alive if another thread stops it, and so removes it from the map, during the
  // wait.
  std::shared_ptr<simcam::Stream> s = it->second;
  // A stream stopped before its script ended gives FALSE; one that had already finished gives TRUE
  // without waiting.
  return st.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s->done || s->stop; }) &&
                 s->done
             ? TRUE
             : FALSE;
}
