/*
 * Forwards calls to the plug-in's message export and records what comes back through its
 * callbacks. Create stores the handle that later calls use, and SetCallbacks must run before
 * anything can be recorded. The callbacks append under m_lock from whichever thread the driver
 * uses, then wake the waiting methods. Readers get copies, so delivery may go on meanwhile.
 */
#include "plugin_host.h"

#include <chrono>
#include <cstdlib>

// With QX_BIN_DIR unset, "test" gives "./test/QXDriver" plus the module suffix.
std::string PluginHost::BuildPath(const std::string& build) {
  const char* bin = std::getenv("QX_BIN_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/" + build + "/QXDriver" + QX_MODULE_SUFFIX;
}

PluginHost::PluginHost(const std::string& path) {
  m_hModule = LoadLibraryA(path.c_str());
  // A module without the export stays loaded until the destructor, but IsLoaded is false and Send
  // fails.
  if (m_hModule != nullptr)
    m_pfnSend = reinterpret_cast<PFN_DULO_SendDriverMessage>(
        reinterpret_cast<void*>(GetProcAddress(m_hModule, "DULO_SendDriverMessage")));
}

PluginHost::~PluginHost() {
  // The driver's code lives in the module, so the object has to go before FreeLibrary.
  if (m_hDriver != nullptr) Destroy();
  if (m_hModule != nullptr) FreeLibrary(m_hModule);
}

int PluginHost::Send(void* hDriver, int nMsg, void* p1, void* p2) {
  return m_pfnSend != nullptr ? m_pfnSend(hDriver, nMsg, p1, p2) : DRVRET_FAIL;
}

// A second call would overwrite the handle without destroying the first object, so call Destroy in
// between.
int PluginHost::Create() {
  IDriverControl* driver = nullptr;
  int rc = Send(nullptr, DRVMSG_CREATE, &driver);
  m_hDriver = driver;
  return rc;
}

int PluginHost::Destroy() {
  int rc = Send(m_hDriver, DRVMSG_DESTROY);
  // Forgotten whatever rc says, so the destructor does not send a second destroy.
  m_hDriver = nullptr;
  return rc;
}

int PluginHost::CallValues(int nMsg, intptr_t p1, intptr_t p2) {
  return Call(nMsg, reinterpret_cast<void*>(p1), reinterpret_cast<void*>(p2));
}

std::string PluginHost::Description() {
  // The message carries no buffer size, so the text and its terminator must fit in 256 bytes.
  char text[256] = {};
  if (Send(nullptr, DRVMSG_GET_DESCRIPTION, text) != DRVRET_OK) return std::string();
  return text;
}

int PluginHost::SetCallbacks() {
  int rc = Call(DRVMSG_SET_SAMPLE_CALLBACK, reinterpret_cast<void*>(&PluginHost::OnSample), this);
  if (rc != DRVRET_OK) return rc;
  return Call(DRVMSG_SET_MESSAGE_CALLBACK, reinterpret_cast<void*>(&PluginHost::OnMessage), this);
}

int PluginHost::GetMediaType(int selector, CMediaType* out) {
  FreeMediaType(*out);
  out->InitMediaType();
  // The pointer is converted to the base type before it becomes an integer, since the cast back
  // cannot adjust it.
  return CallValues(DRVMSG_GET_MEDIA_TYPE, selector, reinterpret_cast<intptr_t>(static_cast<AM_MEDIA_TYPE*>(out)));
}

bool PluginHost::WaitForSamples(size_t count, DWORD timeoutMs) {
  std::unique_lock<std::mutex> hold(m_lock);
  // Counts everything since the last ClearRecorded, so samples that came before the wait satisfy
  // it too.
  return m_arrived.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_samples.size() >= count; });
}

bool PluginHost::WaitForMessages(int type, size_t count, DWORD timeoutMs) {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_arrived.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (const Message& m : m_messages) n += m.type == type;
    return n >= count;
  });
}

std::vector<PluginHost::Sample> PluginHost::Samples() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_samples;
}

std::vector<PluginHost::Message> PluginHost::Messages(int type) const {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<Message> of_type;
  for (const Message& m : m_messages)
    if (m.type == type) of_type.push_back(m);
  return of_type;
}

std::vector<PluginHost::Message> PluginHost::AllMessages() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_messages;
}

void PluginHost::ClearRecorded() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_samples.clear();
  m_messages.clear();
}

void PluginHost::OnSample(const SampleHeader* header, const BYTE* data, void* user) {
  PluginHost* self = static_cast<PluginHost*>(user);
  // Copied because the driver's buffer need not outlive the call, and before locking to keep the
  // lock short.
  Sample sample = {*header, {}, GetCurrentThreadId()};
  if (data != nullptr && header->nLength > 0) sample.data.assign(data, data + header->nLength);
  std::lock_guard<std::mutex> hold(self->m_lock);
  self->m_samples.push_back(std::move(sample));
  // Sample and message waiters share one condition variable, so all must wake and test their own
  // condition.
  self->m_arrived.notify_all();
}

void PluginHost::OnMessage(int type, const BYTE* payload, int length, void* user) {
  PluginHost* self = static_cast<PluginHost*>(user);
  Message message = {type, {}, GetCurrentThreadId()};
  if (payload != nullptr && length > 0) message.payload.assign(payload, payload + length);
  std::lock_guard<std::mutex> hold(self->m_lock);
  self->m_messages.push_back(std::move(message));
  self->m_arrived.notify_all();
}
