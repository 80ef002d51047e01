// The framed message protocol of the media server hubserver: wire records, message types and
// the free functions that send, receive and log in. Every multi-byte field is little-endian;
// text fields are fixed-size, NUL-terminated ANSI arrays.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are the wire bytes: little-endian only");

enum NetMsgType : int16_t {
  NETMSG_VERSION = 0,
  NETMSG_LOGIN = 1,
  NETMSG_LOGIN_REPLY = 2,
  NETMSG_AUDIO = 3,
  NETMSG_VIDEO = 4,
  NETMSG_RECV_REPORT = 5,
  NETMSG_KEY_FRAME = 9,
  NETMSG_PTZ = 10,
  NETMSG_PTZ_DATA = 11,
  NETMSG_USER_DATA = 101,
};

// Heads every message on TCP and every datagram on UDP; dwLength payload bytes follow.
struct MsgHeader {
  DWORD dwSeq;
  DWORD dwLength;
  int32_t nTimeStamp;
  int16_t sType;
  int16_t sFlags;
};

// What the host hands over to open a stream: server, credentials and stream name.
struct ConnectParam {
  char szHost[32];
  DWORD nPort;  // only the low 16 bits are used
  char szUser[32];
  char szPassword[32];
  char szStream[128];
};

struct StreamInfo {
  char szStreamName[128];
  int8_t cAudioCodec;  // -1 or an unknown code: no audio
  int8_t cVideoCodec;
  BYTE byAudioExtraLen;
  BYTE byVideoExtraLen;
  BYTE byAudioExtra[128];
  BYTE byVideoExtra[256];  // start code, SPS, start code, PPS
};

struct LoginInfo3 {
  char szUser[32];
  char szPassword[32];
  StreamInfo struStreamInfo;
};

struct LoginReply3 {
  int16_t sStatus;  // 0 accepted
  WORD wUdpPort;
  LoginInfo3 struInfo3;
};

struct LoginReply2 {
  BYTE byStatus;  // 0 accepted
  StreamInfo struStreamInfo;
};

// Reception report of the UDP mode, counts since the previous report.
struct RecvReport {
  char szStreamName[128];
  DWORD dwRecvCount;
  DWORD dwLostCount;
};

static_assert(sizeof(MsgHeader) == 16, "MsgHeader is 16 bytes");
static_assert(offsetof(MsgHeader, dwLength) == 4 && offsetof(MsgHeader, nTimeStamp) == 8 &&
                  offsetof(MsgHeader, sType) == 12 && offsetof(MsgHeader, sFlags) == 14,
              "MsgHeader layout");
static_assert(sizeof(ConnectParam) == 228, "ConnectParam is 228 bytes");
static_assert(offsetof(ConnectParam, nPort) == 32 && offsetof(ConnectParam, szUser) == 36 &&
                  offsetof(ConnectParam, szPassword) == 68 && offsetof(ConnectParam, szStream) == 100,
              "ConnectParam layout");
static_assert(sizeof(StreamInfo) == 516, "StreamInfo is 516 bytes");
static_assert(offsetof(StreamInfo, cAudioCodec) == 128 && offsetof(StreamInfo, cVideoCodec) == 129 &&
                  offsetof(StreamInfo, byAudioExtraLen) == 130 && offsetof(StreamInfo, byVideoExtraLen) == 131 &&
                  offsetof(StreamInfo, byAudioExtra) == 132 && offsetof(StreamInfo, byVideoExtra) == 260,
              "StreamInfo layout");
static_assert(sizeof(LoginInfo3) == 580, "LoginInfo3 is 580 bytes");
static_assert(offsetof(LoginInfo3, szPassword) == 32 && offsetof(LoginInfo3, struStreamInfo) == 64,
              "LoginInfo3 layout");
static_assert(sizeof(LoginReply3) == 584, "LoginReply3 is 584 bytes");
static_assert(offsetof(LoginReply3, wUdpPort) == 2 && offsetof(LoginReply3, struInfo3) == 4, "LoginReply3 layout");
static_assert(sizeof(LoginReply2) == 517, "LoginReply2 is 517 bytes");
static_assert(offsetof(LoginReply2, struStreamInfo) == 1, "LoginReply2 layout");
static_assert(sizeof(RecvReport) == 136, "RecvReport is 136 bytes");
static_assert(offsetof(RecvReport, dwRecvCount) == 128 && offsetof(RecvReport, dwLostCount) == 132,
              "RecvReport layout");

// Whole messages, header included.
constexpr int NET_VERSION_TEXT_SIZE = 32;
constexpr int NET_VERSION_MSG_SIZE = 48;
constexpr int NET_LOGIN3_MSG_SIZE = 596;
constexpr int NET_LOGIN3_REPLY_MSG_SIZE = 600;
constexpr int NET_LOGIN2_MSG_SIZE = 532;
constexpr int NET_LOGIN2_REPLY_MSG_SIZE = 533;
constexpr int NET_RECV_REPORT_MSG_SIZE = 152;

// Results of the login functions.
constexpr int NET_LOGIN_OK = 0;
constexpr int NET_LOGIN_VERSION_FAILED = -1;
constexpr int NET_LOGIN_V2_FAILED = -2;
constexpr int NET_LOGIN_V3_FAILED = -3;
constexpr int NET_LOGIN_CONNECT_FAILED = -100;

// Time-outs are in milliseconds; a negative one waits without limit.

int Net_SendAll(SOCKET sock, const void* data, int length);
int Net_RecvAll(SOCKET sock, void* buffer, int length);
// 1 readable, 0 time-out, -1 error; a zero time-out polls, a negative one waits without limit.
int Net_WaitReadable(SOCKET sock, int timeoutMs);
int Net_WaitRecv(SOCKET sock, int timeoutMs);
// 1 with one whole message (header, then payload) in the buffer, 0 time-out, -1 error.
int Net_RecvMessage(SOCKET sock, void* buffer, unsigned int size, int timeoutMs);
// 1 with the datagram's length, 0 time-out, -1 error; from may be null.
int Net_RecvFrom(SOCKET sock, void* buffer, int size, int timeoutMs, sockaddr_in* from, int* length);
// 1 with one whole message in the datagram, 0 time-out, -1 error or malformed.
int Net_RecvDatagram(SOCKET sock, void* buffer, int size, int timeoutMs, sockaddr_in* from);
int Net_SendRecvReport(SOCKET sock, const char* streamName, DWORD recvCount, DWORD lostCount, const sockaddr_in* to);
// Writes a zeroed header of the type with dwLength = length, the length payload bytes behind
// it (payload may be null for none to copy), and returns the message's whole size.
int Net_FrameMessage(void* out, int16_t type, const void* payload, DWORD length);
// Copies the text of src (at most srcSize bytes are read) cut to dstSize - 1 characters,
// NUL-terminated, and zero-fills the rest of dst.
void Net_CopyText(char* dst, size_t dstSize, const char* src, size_t srcSize);
// 1 when a NUL lies among the first min(srcLength, dstSize - 1) bytes: the text is copied.
int Str_CopyField(const char* src, DWORD srcLength, char* dst, DWORD dstSize);

int Net_Connect(const char* host, int port, int timeoutMs, SOCKET* sock);
int Net_ConnectSocket(SOCKET sock, const char* host, int port, int timeoutMs);
int Net_CreateSocket(SOCKET* sock, int bTcp, int bNoDelay);
// ipText receives at least 16 bytes.
int Net_GetPeerIp(SOCKET sock, char* ipText);

int Net_SendVersion(SOCKET sock, const char* version);
int Net_LoginV3(SOCKET sock, LoginInfo3* info, WORD* udpPort, int timeoutMs);
int Net_LoginV2(SOCKET sock, StreamInfo* info, int timeoutMs);
int Net_ConnectLoginV3(const ConnectParam* param, int timeoutMs, SOCKET* sock, LoginInfo3* info, WORD* udpPort);
int Net_ConnectLoginV2(const ConnectParam* param, int timeoutMs, SOCKET* sock, StreamInfo* info);
int Net_LoginSocketV3(SOCKET sock, const ConnectParam* param, int timeoutMs, LoginInfo3* info, WORD* udpPort);
int Net_LoginSocketV2(SOCKET sock, const ConnectParam* param, int timeoutMs, StreamInfo* info);
HRESULT Net_SendLoginReplyV3(SOCKET sock, const void* reply);
HRESULT Net_SendLoginReplyV2(SOCKET sock, const void* reply);

// The head of a media message, ready for dataLength bytes of media behind it.
int Net_BuildVideoHeader(void* buffer, int unused, const char* streamName, DWORD dataLength, int* headerLength);
int Net_BuildAudioHeader(void* buffer, int unused, const char* streamName, DWORD dataLength, int* headerLength);
