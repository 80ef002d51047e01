// Login sequences of the media server's message protocol, versions 3.0 and 2.0, and the
// server's reply writers. The 3.0 login carries the password in the clear, as the server
// expects; nothing here logs it.
#include "share/net_protocol.h"

#include <cstring>

namespace {

const char kVersion3[] = "3.0";
const char kVersion2[] = "2.0";

struct VersionText {
  char text[NET_VERSION_TEXT_SIZE];
};

VersionText MakeVersion(const char* version) {
  VersionText v{};
  std::memcpy(v.text, version, std::strlen(version));
  return v;
}

int PortOf(const ConnectParam* param) { return static_cast<int>(param->nPort & 0xFFFFu); }

// The host's text fields need not be terminated.
struct HostText {
  char text[sizeof(ConnectParam::szHost) + 1];
};

HostText HostOf(const ConnectParam* param) {
  HostText host;
  Net_CopyText(host.text, sizeof(host.text), param->szHost, sizeof(param->szHost));
  return host;
}

void ApplyTimeouts(SOCKET sock, int timeoutMs) {
  if (timeoutMs <= 0) return;
  const DWORD ms = static_cast<DWORD>(timeoutMs);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
}

// The whole reply within timeoutMs, however the server paces its bytes: the socket's receive
// time-out bounds each receive only, so every wait is for the time left. A time-out of 0 or less
// sets no deadline: 0 wants the reply's first bytes there already, less waits without limit.
bool RecvReply(SOCKET sock, char* buffer, int length, int timeoutMs) {
  if (timeoutMs <= 0) return Net_WaitRecv(sock, timeoutMs) == 1 && Net_RecvAll(sock, buffer, length) == length;
  const DWORD start = GetTickCount();
  int received = 0;
  while (received < length) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= static_cast<DWORD>(timeoutMs)) return false;
    if (Net_WaitRecv(sock, timeoutMs - static_cast<int>(spent)) != 1) return false;
    const int n = recv(sock, buffer + received, length - received, 0);
    if (n <= 0) return false;
    received += n;
  }
  return true;
}

// One login request out in a single send, then a reply of exactly replyLength payload bytes
// with the reply type; whatever follows it stays on the socket.
bool Exchange(SOCKET sock, const void* request, DWORD requestLength, void* reply, DWORD replyLength, int timeoutMs) {
  char buffer[1024];
  const int requestTotal = Net_FrameMessage(buffer, NETMSG_LOGIN, request, requestLength);
  if (send(sock, buffer, requestTotal, 0) != requestTotal) return false;
  MsgHeader header;
  const int replyTotal = static_cast<int>(sizeof(header) + replyLength);
  if (!RecvReply(sock, buffer, replyTotal, timeoutMs)) return false;
  std::memcpy(&header, buffer, sizeof(header));
  if (header.sType != NETMSG_LOGIN_REPLY || header.dwLength != replyLength) return false;
  std::memcpy(reply, buffer + sizeof(header), replyLength);
  return true;
}

int LoginV3On(SOCKET sock, const ConnectParam* param, int timeoutMs, LoginInfo3* info, WORD* udpPort) {
  ApplyTimeouts(sock, timeoutMs);
  const VersionText version = MakeVersion(kVersion3);
  Net_CopyText(info->struStreamInfo.szStreamName, sizeof(info->struStreamInfo.szStreamName), param->szStream,
               sizeof(param->szStream));
  Net_CopyText(info->szUser, sizeof(info->szUser), param->szUser, sizeof(param->szUser));
  Net_CopyText(info->szPassword, sizeof(info->szPassword), param->szPassword, sizeof(param->szPassword));
  if (Net_SendVersion(sock, version.text) != 0) return NET_LOGIN_VERSION_FAILED;
  return Net_LoginV3(sock, info, udpPort, timeoutMs);
}

int LoginV2On(SOCKET sock, const ConnectParam* param, int timeoutMs, StreamInfo* info) {
  ApplyTimeouts(sock, timeoutMs);
  const VersionText version = MakeVersion(kVersion2);
  Net_CopyText(info->szStreamName, sizeof(info->szStreamName), param->szStream, sizeof(param->szStream));
  if (Net_SendVersion(sock, version.text) != 0) return NET_LOGIN_VERSION_FAILED;
  return Net_LoginV2(sock, info, timeoutMs);
}

void Discard(SOCKET sock) {
  shutdown(sock, SD_BOTH);
  closesocket(sock);
}

HRESULT SendReply(SOCKET sock, const void* reply, DWORD length) {
  char buffer[sizeof(MsgHeader) + sizeof(LoginReply3)];
  const int total = Net_FrameMessage(buffer, NETMSG_LOGIN_REPLY, reply, length);
  return Net_SendAll(sock, buffer, total) == total ? S_OK : E_FAIL;
}

// A new connection to the server that param names, logged in by login(socket); the socket is
// closed when the login fails.
template <typename Login>
int ConnectThenLogin(const ConnectParam* param, int timeoutMs, SOCKET* sock, Login login) {
  SOCKET s;
  if (!Net_Connect(HostOf(param).text, PortOf(param), timeoutMs, &s)) return NET_LOGIN_CONNECT_FAILED;
  const int result = login(s);
  if (result != NET_LOGIN_OK) {
    Discard(s);
    *sock = INVALID_SOCKET;
    return result;
  }
  *sock = s;
  return NET_LOGIN_OK;
}

}  // namespace

int Net_SendVersion(SOCKET sock, const char* version) {
  char buffer[NET_VERSION_MSG_SIZE];
  const int total = Net_FrameMessage(buffer, NETMSG_VERSION, version, NET_VERSION_TEXT_SIZE);
  return send(sock, buffer, total, 0) == NET_VERSION_MSG_SIZE ? 0 : -1;
}

int Net_LoginV3(SOCKET sock, LoginInfo3* info, WORD* udpPort, int timeoutMs) {
  LoginReply3 reply;
  if (!Exchange(sock, info, sizeof(*info), &reply, sizeof(reply), timeoutMs)) return NET_LOGIN_V3_FAILED;
  if (reply.sStatus != 0) return NET_LOGIN_V3_FAILED;
  *udpPort = reply.wUdpPort;
  *info = reply.struInfo3;
  return NET_LOGIN_OK;
}

int Net_LoginV2(SOCKET sock, StreamInfo* info, int timeoutMs) {
  LoginReply2 reply;
  if (!Exchange(sock, info, sizeof(*info), &reply, sizeof(reply), timeoutMs)) return NET_LOGIN_V2_FAILED;
  if (reply.byStatus != 0) return NET_LOGIN_V2_FAILED;
  *info = reply.struStreamInfo;
  return NET_LOGIN_OK;
}

int Net_ConnectLoginV3(const ConnectParam* param, int timeoutMs, SOCKET* sock, LoginInfo3* info, WORD* udpPort) {
  *udpPort = static_cast<WORD>(PortOf(param));
  return ConnectThenLogin(param, timeoutMs, sock,
                          [&](SOCKET s) { return LoginV3On(s, param, timeoutMs, info, udpPort); });
}

int Net_ConnectLoginV2(const ConnectParam* param, int timeoutMs, SOCKET* sock, StreamInfo* info) {
  return ConnectThenLogin(param, timeoutMs, sock, [&](SOCKET s) { return LoginV2On(s, param, timeoutMs, info); });
}

int Net_LoginSocketV3(SOCKET sock, const ConnectParam* param, int timeoutMs, LoginInfo3* info, WORD* udpPort) {
  *udpPort = static_cast<WORD>(PortOf(param));
  if (!Net_ConnectSocket(sock, HostOf(param).text, PortOf(param), timeoutMs)) return NET_LOGIN_CONNECT_FAILED;
  return LoginV3On(sock, param, timeoutMs, info, udpPort);
}

int Net_LoginSocketV2(SOCKET sock, const ConnectParam* param, int timeoutMs, StreamInfo* info) {
  if (!Net_ConnectSocket(sock, HostOf(param).text, PortOf(param), timeoutMs)) return NET_LOGIN_CONNECT_FAILED;
  return LoginV2On(sock, param, timeoutMs, info);
}

HRESULT Net_SendLoginReplyV3(SOCKET sock, const void* reply) { return SendReply(sock, reply, sizeof(LoginReply3)); }

HRESULT Net_SendLoginReplyV2(SOCKET sock, const void* reply) { return SendReply(sock, reply, sizeof(LoginReply2)); }
