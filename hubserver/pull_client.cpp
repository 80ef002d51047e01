/*
 * Connect logs in with version 3.0, then 2.0, and on success starts the worker threads: one takes
 * framed messages from TCP, and in UDP mode with a nonzero port two more pass datagrams through
 * the ring buffer. Both paths meet in ProcessMessage, which runs the sample or the message
 * callback under the callback lock. Requests are framed in a local buffer and leave over the TCP
 * socket under the send lock. m_bStop ends every loop; Disconnect sets it, shuts the sockets down,
 * joins the threads and only then closes the sockets.
 */
#include "hubserver/pull_client.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include <mmsystem.h>

#include "share/fatal_guard.h"

namespace {

constexpr int kRingSize = 10240;
constexpr unsigned int kTcpBufferSize = 2 * 1024 * 1024;
constexpr int kMessageSize = 1280;
// What one message holds beside its header: 1280 - 16 = 1264 bytes.
constexpr int kPtzDataMax = kMessageSize - static_cast<int>(sizeof(MsgHeader));
constexpr DWORD kReportIntervalMs = 100;
constexpr int kPollMs = 1;

}  // namespace

CPullClient::CPullClient()
    : m_bRecvTcp(1),
      m_bStop(0),
      m_sockUdp(INVALID_SOCKET),
      m_sockTcp(INVALID_SOCKET),
      m_UdpPeer(),
      m_hTcpThread(INVALID_HANDLE_VALUE),
      m_hUdpRecvThread(INVALID_HANDLE_VALUE),
      m_hUdpDispatchThread(INVALID_HANDLE_VALUE),
      m_RingBuffer(kRingSize),
      m_StreamInfo(),
      m_nPtzSpeed(PTZ_SPEED_NORMAL),
      m_pfnSample(nullptr),
      m_pfnMessage(nullptr),
      m_pSampleUser(nullptr),
      m_pMessageUser(nullptr),
      m_bDeliver(0),
      m_bUdpMode(0),
      m_ConnectParam(),
      m_nTimeout(500) {
  // Winsock counts the startups of a process, so each client pairs its own with the WSACleanup in
  // the destructor.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

CPullClient::~CPullClient() {
  // Comes before WSACleanup, because the threads and sockets it ends still need Winsock.
  Disconnect();
  WSACleanup();
}

void CPullClient::CloseSocket(SOCKET* sock) {
  if (*sock == INVALID_SOCKET) return;
  shutdown(*sock, SD_BOTH);
  closesocket(*sock);
  *sock = INVALID_SOCKET;
}

int CPullClient::Connect(const ConnectParam* param) {
  // A second connection must not begin while the first one's threads still run.
  Disconnect();
  std::memcpy(&m_ConnectParam, param, sizeof(m_ConnectParam));
  // Each connection begins with samples held back. StartDeliver has to follow Connect, since an
  // earlier call is undone here.
  m_bDeliver = 0;

  // The low 16 bits of nPort, so 70000 gives 4464. The version 3.0 login gets the variable's
  // address and may replace the value.
  WORD udpPort = static_cast<WORD>(param->nPort & 0xFFFF);
  LoginInfo3 info3;
  std::memset(&info3, 0, sizeof(info3));
  // Logged in on a local socket: senders on other host threads see it only once it is usable.
  SOCKET sockTcp = INVALID_SOCKET;
  int result = Net_ConnectLoginV3(param, m_nTimeout, &sockTcp, &info3, &udpPort);
  if (result == NET_LOGIN_OK) {
    m_StreamInfo = info3.struStreamInfo;
  } else {
    // Any version-3.0 failure, a refused password included, falls back to version 2.0, which
    // carries no credentials: whether to serve it is the server's policy.
    result = Net_ConnectLoginV2(param, m_nTimeout, &sockTcp, &m_StreamInfo);
  }
  // A failed login leaves no socket behind, and Disconnect has closed the previous ones.
  if (result != NET_LOGIN_OK) return result;
  // Cleared before the socket is published: a sender's failure from then on must stick.
  m_bStop = 0;
  // SendWhole tests m_sockTcp under this same lock, so a sender sees either no socket or one
  // already logged in.
  m_SendLock.Lock();
  m_sockTcp = sockTcp;
  m_SendLock.Unlock();

  if (m_bUdpMode && udpPort != 0) {
    m_sockUdp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // The host's field need not be terminated.
    char host[sizeof(m_ConnectParam.szHost) + 1];
    Net_CopyText(host, sizeof(host), m_ConnectParam.szHost, sizeof(m_ConnectParam.szHost));
    // Every byte counts, the padding in sin_zero included: UdpRecvLoop compares whole addresses
    // with memcmp.
    std::memset(&m_UdpPeer, 0, sizeof(m_UdpPeer));
    m_UdpPeer.sin_family = AF_INET;
    m_UdpPeer.sin_port = htons(udpPort);
    m_UdpPeer.sin_addr.s_addr = inet_addr(host);
    m_hUdpRecvThread = CreateThread(nullptr, 0, UdpRecvThread, this, 0, nullptr);
    // CreateThread reports failure with NULL, while the members mark no thread with
    // INVALID_HANDLE_VALUE, which is what Disconnect tests.
    if (m_hUdpRecvThread == nullptr) m_hUdpRecvThread = INVALID_HANDLE_VALUE;
    m_hUdpDispatchThread = CreateThread(nullptr, 0, UdpDispatchThread, this, 0, nullptr);
    if (m_hUdpDispatchThread == nullptr) m_hUdpDispatchThread = INVALID_HANDLE_VALUE;
  }
  if (m_bRecvTcp) {
    m_RingBuffer.Reset(1);
    m_hTcpThread = CreateThread(nullptr, 0, TcpRecvThread, this, 0, nullptr);
    if (m_hTcpThread == nullptr) m_hTcpThread = INVALID_HANDLE_VALUE;
  }
  return 0;
}

int CPullClient::Disconnect() {
  // The flag is set before the shutdowns, so a loop woken by one finds it set. The sockets are
  // closed only after the joins: Windows may reuse a closed handle's value while a loop still
  // reads from it.
  m_bStop = 1;
  StopDeliver();
  if (m_sockTcp != INVALID_SOCKET) shutdown(m_sockTcp, SD_BOTH);
  if (m_sockUdp != INVALID_SOCKET) shutdown(m_sockUdp, SD_BOTH);
  for (HANDLE* thread : {&m_hTcpThread, &m_hUdpRecvThread, &m_hUdpDispatchThread}) {
    if (*thread == INVALID_HANDLE_VALUE) continue;
    WaitForSingleObject(*thread, INFINITE);
    CloseHandle(*thread);
    *thread = INVALID_HANDLE_VALUE;
  }
  // Senders on other host threads test the socket under the send lock.
  m_SendLock.Lock();
  CloseSocket(&m_sockTcp);
  CloseSocket(&m_sockUdp);
  m_SendLock.Unlock();
  return 0;
}

void CPullClient::SetSampleCallback(SampleCallback callback, void* user) {
  // ProcessMessage holds this lock throughout a callback. Function and user pointer therefore
  // change as a pair, and once this returns to another thread the old callback is no longer
  // running.
  m_CallbackLock.Lock();
  m_pfnSample = callback;
  m_pSampleUser = user;
  m_CallbackLock.Unlock();
}

void CPullClient::SetMessageCallback(MessageCallback callback, void* user) {
  m_CallbackLock.Lock();
  m_pfnMessage = callback;
  m_pMessageUser = user;
  m_CallbackLock.Unlock();
}

int CPullClient::StartDeliver() {
  m_bDeliver = 1;
  return 0;
}

int CPullClient::StopDeliver() {
  // Does not wait: a callback already under way finishes after this returns.
  m_bDeliver = 0;
  return 0;
}

DWORD WINAPI CPullClient::TcpRecvThread(LPVOID client) {
  // CreateThread takes a plain function, so the client travels as the thread parameter and is cast
  // back before its member loop runs.
  RunFatalGuarded(__FILE__, __LINE__, [](void* self) { static_cast<CPullClient*>(self)->TcpRecvLoop(); }, client);
  return 0;
}

DWORD WINAPI CPullClient::UdpRecvThread(LPVOID client) {
  RunFatalGuarded(__FILE__, __LINE__, [](void* self) { static_cast<CPullClient*>(self)->UdpRecvLoop(); }, client);
  return 0;
}

DWORD WINAPI CPullClient::UdpDispatchThread(LPVOID client) {
  RunFatalGuarded(__FILE__, __LINE__, [](void* self) { static_cast<CPullClient*>(self)->UdpDispatchLoop(); }, client);
  return 0;
}

void CPullClient::TcpRecvLoop() {
  // On the heap, as 2 MB exceeds the 1 MB stack a Windows thread has by default.
  BYTE* buffer = new (std::nothrow) BYTE[kTcpBufferSize];
  if (buffer == nullptr) return;
  while (m_bStop == 0) {
    int r = Net_RecvMessage(m_sockTcp, buffer, kTcpBufferSize, kPollMs);
    // 0 is a poll that brought no message and 1 is a message in the buffer; any other result ends
    // the connection's loop.
    if (r == 0) continue;
    if (r != 1) break;
    MsgHeader header;
    std::memcpy(&header, buffer, sizeof(header));
    ProcessMessage(m_sockTcp, &header, buffer + sizeof(header));
  }
  // Ends the UDP loops too when the TCP side is gone. The handles stay for Disconnect to join and
  // close.
  m_bStop = 1;
  delete[] buffer;
}

void CPullClient::UdpRecvLoop() {
  BYTE pBuff[kMessageSize];
  sockaddr_in PeerAddr;
  DWORD lastReport = timeGetTime();
  DWORD received = 0;
  DWORD lost = 0;
  DWORD previous = 0;
  while (m_bStop == 0) {
    DWORD now = timeGetTime();
    // Unsigned subtraction keeps the interval right when timeGetTime wraps to 0 after about 49.7
    // days. A report covers only the time since the last one, hence the counters restart.
    if (now - lastReport > kReportIntervalMs) {
      Net_SendRecvReport(m_sockUdp, m_StreamInfo.szStreamName, received, lost, &m_UdpPeer);
      lastReport = now;
      received = 0;
      lost = 0;
    }
    // Cleared so that sin_zero matches the zeros in m_UdpPeer; leftover bytes could make the
    // comparison below reject the server's own datagrams.
    std::memset(&PeerAddr, 0, sizeof(PeerAddr));
    if (Net_RecvDatagram(m_sockUdp, pBuff, sizeof(pBuff), kPollMs, &PeerAddr) != 1) continue;
    if (std::memcmp(&PeerAddr, &m_UdpPeer, sizeof(PeerAddr)) != 0) continue;
    MsgHeader header;
    std::memcpy(&header, pBuff, sizeof(header));
    // 0 means no datagram yet. A first number of 500 sets previous to 499, so joining in
    // mid-sequence counts no loss.
    if (previous == 0) previous = header.dwSeq - 1;
    // After 10, number 13 gives a difference of 3 and adds 2 for the missing 11 and 12.
    if (header.dwSeq - previous != 1) lost += header.dwSeq - previous - 1;
    previous = header.dwSeq;
    ++received;
    // Net_RecvDatagram vouched that the datagram is exactly this long.
    m_RingBuffer.Write(pBuff, static_cast<int>(header.dwLength + sizeof(header)), 1);
  }
}

// Runs the callbacks for UDP messages apart from UdpRecvLoop, so that a slow callback does not
// keep the socket from being read.
void CPullClient::UdpDispatchLoop() {
  BYTE szBuff[kMessageSize];
  while (m_bStop == 0) {
    bool taken = false;
    MsgHeader header;
    // One hold of the lock spans both reads, so the header and the payload it measures belong to
    // the same datagram.
    m_RingBuffer.Lock();
    if (m_RingBuffer.GetDataSize(0) > 0) {
      // The ring holds whole datagrams only, each at most kMessageSize bytes.
      m_RingBuffer.Read(szBuff, sizeof(header), 0);
      std::memcpy(&header, szBuff, sizeof(header));
      m_RingBuffer.Read(szBuff + sizeof(header), static_cast<int>(header.dwLength), 0);
      taken = true;
    }
    // Released before ProcessMessage, or the callback would run with the ring locked.
    m_RingBuffer.Unlock();
    if (taken) {
      ProcessMessage(INVALID_SOCKET, &header, szBuff + sizeof(header));
    } else {
      Sleep(kPollMs);
    }
  }
}

// A media payload is the stream's name with its terminating zero, then the sample. With dwLength
// 100 and the name cam1, the name takes 5 bytes and the sample 95.
int CPullClient::ProcessMessage(SOCKET origin, const MsgHeader* header, const BYTE* payload) {
  if (header->sType == NETMSG_AUDIO || header->sType == NETMSG_VIDEO) {
    // In UDP mode audio comes over UDP only; video is taken from both.
    if (header->sType == NETMSG_AUDIO && origin != INVALID_SOCKET && m_bUdpMode) return 0;
    char szStreamName[128];
    if (!Str_CopyField(reinterpret_cast<const char*>(payload), header->dwLength, szStreamName,
                       sizeof(szStreamName)))
      return E_FAIL;
    const DWORD nameLength = static_cast<DWORD>(std::strlen(szStreamName)) + 1;
    // A 4-byte payload holding just cam1 without its zero needs 5 and is refused; the unsigned
    // subtraction for nLength would otherwise wrap.
    if (header->dwLength < nameLength) return E_FAIL;
    m_CallbackLock.Lock();
    // With delivery off or no callback set the sample is dropped, and the result is still 0.
    if (m_bDeliver && m_pfnSample != nullptr) {
      SampleHeader Header{};
      Header.nDataType = header->sType == NETMSG_AUDIO ? SAMPLE_KIND_AUDIO : SAMPLE_KIND_VIDEO;
      Header.nLength = static_cast<int32_t>(header->dwLength - nameLength);
      Header.llTimeStamp = header->nTimeStamp;
      Header.nFlags = header->sFlags;
      // The data pointer leads into the receiving loop's buffer, which the next message
      // overwrites, so the callback must copy what it keeps.
      m_pfnSample(&Header, payload + nameLength, m_pSampleUser);
    }
    m_CallbackLock.Unlock();
    return 0;
  }
  m_CallbackLock.Lock();
  // Other messages do not depend on m_bDeliver and arrive even while samples are held back.
  if (m_pfnMessage != nullptr)
    m_pfnMessage(header->sType, payload, static_cast<int>(header->dwLength), m_pMessageUser);
  m_CallbackLock.Unlock();
  return 0;
}

bool CPullClient::SendWhole(const void* data, int length) {
  if (m_sockTcp == INVALID_SOCKET) return false;
  if (send(m_sockTcp, static_cast<const char*>(data), length, 0) == length) return true;
  // A message cut short (the send time-out, a failed send) cannot be mended on a stream: the
  // next one would be read inside its promised payload. The connection ends here, as if the
  // server had closed it, so nothing more goes out on a broken framing.
  shutdown(m_sockTcp, SD_BOTH);
  // The socket is not closed here because the receive loop may still be using it; that is left to
  // Disconnect.
  m_bStop = 1;
  return false;
}

int CPullClient::RequestKeyFrame() {
  BYTE Buff[kMessageSize] = {};
  const int length = Net_FrameMessage(Buff, NETMSG_KEY_FRAME, nullptr, 0);
  m_SendLock.Lock();
  bool sent = SendWhole(Buff, length);
  m_SendLock.Unlock();
  return sent ? 0 : E_FAIL;
}

int CPullClient::SendPtzControl(int command, int param, int reserved) {
  BYTE Buff[kMessageSize] = {};
  // Sixteen bytes in wire order, with the speed last given to SetPtzSpeed in second place.
  const int32_t body[4] = {command, static_cast<int32_t>(m_nPtzSpeed.load()), param, reserved};
  const int length = Net_FrameMessage(Buff, NETMSG_PTZ, body, sizeof(body));
  m_SendLock.Lock();
  bool sent = SendWhole(Buff, length);
  m_SendLock.Unlock();
  return sent ? 0 : E_FAIL;
}

int CPullClient::SendPtzData(const BYTE* data, int length) {
  // 1264 bytes just fill Buff after the header, 1265 would run past it. A null pointer is accepted
  // only with length 0.
  if (length < 0 || length > kPtzDataMax || (data == nullptr && length > 0)) return E_FAIL;
  BYTE Buff[kMessageSize] = {};
  const int total = Net_FrameMessage(Buff, NETMSG_PTZ_DATA, data, static_cast<DWORD>(length));
  m_SendLock.Lock();
  bool sent = SendWhole(Buff, total);
  m_SendLock.Unlock();
  return sent ? 0 : E_FAIL;
}

int CPullClient::SetPtzSpeed(uint32_t value) {
  // Sends nothing; the next SendPtzControl carries the value.
  m_nPtzSpeed = value;
  return 0;
}

int CPullClient::SendUserMessage(const BYTE* data, int length) {
  if (length < 0 || (data == nullptr && length > 0)) return E_FAIL;
  BYTE Buff[sizeof(MsgHeader)];
  // Only the header is built, announcing length bytes. The data go straight from the caller's
  // memory, so the 1280-byte limit does not apply.
  Net_FrameMessage(Buff, NETMSG_USER_DATA, nullptr, static_cast<DWORD>(length));
  // The header and its data go out in one hold of the lock, never split by another sender.
  m_SendLock.Lock();
  bool sent = SendWhole(Buff, sizeof(Buff)) && (length == 0 || SendWhole(data, length));
  m_SendLock.Unlock();
  return sent ? 0 : E_FAIL;
}

int CPullClient::SendCommand28Record(const BYTE* record) {
  BYTE szBuff[512] = {};
  szBuff[0] = 28;
  // Counts the whole command and not the record alone: 1 byte for the 28, 4 for this length, 16
  // for the record.
  const uint32_t length = 21;
  std::memcpy(szBuff + 1, &length, sizeof(length));
  std::memcpy(szBuff + 5, record, 16);
  return SendUserMessage(szBuff, static_cast<int>(length));
}

// Reads two values from p. With 1 and 0x12345, record[1] becomes 2 and bytes 12 and 13 hold
// 0x2345, low byte first.
int CPullClient::SendCommand28(const int32_t* p) {
  BYTE record[16] = {};
  record[1] = p[0] == 1 ? 2 : 0;
  const uint16_t low = static_cast<uint16_t>(p[1] & 0xFFFF);
  std::memcpy(record + 12, &low, sizeof(low));
  return SendCommand28Record(record);
}

// Reads three values from p. A first value of 0x100 gives record[0] = 2 and record[2] = 0; a first
// value of 3 gives 1 and 3.
int CPullClient::SendCommand28Ex(const int32_t* p) {
  BYTE record[16] = {};
  record[0] = p[0] == 0x100 ? 2 : 1;
  record[2] = static_cast<BYTE>(p[0] & 0xFF);
  std::memcpy(record + 4, &p[1], sizeof(int32_t));
  std::memcpy(record + 8, &p[2], sizeof(int32_t));
  return SendCommand28Record(record);
}
