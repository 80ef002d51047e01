// Framing of the media server's message protocol: bulk transfer, waits, messages and datagrams.
#include "share/net_protocol.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves whole messages over TCP and single datagrams over UDP. Net_FrameMessage lays out the
// header for the senders, while Net_RecvMessage and Net_RecvDatagram copy it back out and check
// its length against the buffer or the datagram. The bulk loops hide that TCP may split a transfer
// anywhere. No state is kept between calls, so two threads reading one TCP socket would take parts
// of each other's messages.
constexpr int kSendPiece = 0x100000;
constexpr int kRecvPiece = 0x8000;

// The payload is the stream name, its NUL and the media, so dwLength counts all three although
// only the head is written here. For the name cam1 and 1000 media bytes it is 1005, and
// headerLength becomes 21. The buffer must hold the 16-byte header, the name and its NUL.
int BuildMediaHeader(int16_t type, void* buffer, const char* streamName, DWORD dataLength, int* headerLength) {
  const DWORD nameLength = static_cast<DWORD>(std::strlen(streamName));
  Net_FrameMessage(buffer, type, nullptr, dataLength + nameLength + 1);
  std::memcpy(static_cast<char*>(buffer) + sizeof(MsgHeader), streamName, nameLength + 1);
  if (headerLength) *headerLength = static_cast<int>(sizeof(MsgHeader) + nameLength + 1);
  return 0;
}

}  // namespace

int Net_FrameMessage(void* out, int16_t type, const void* payload, DWORD length) {
  MsgHeader header{};
  header.sType = type;
  header.dwLength = length;
  std::memcpy(out, &header, sizeof(header));
  if (payload && length) std::memcpy(static_cast<char*>(out) + sizeof(header), payload, length);
  return static_cast<int>(sizeof(header) + length);
}

void Net_CopyText(char* dst, size_t dstSize, const char* src, size_t srcSize) {
  if (dstSize == 0) return;
  // strnlen stops at srcSize, so a field filled to its last byte without a NUL is still read
  // within its bounds.
  const size_t length = src ? strnlen(src, std::min(srcSize, dstSize - 1)) : 0;
  if (length) std::memcpy(dst, src, length);
  std::memset(dst + length, 0, dstSize - length);
}

int Net_SendAll(SOCKET sock, const void* data, int length) {
  const char* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < length) {
    int n = send(sock, p + sent, std::min(length - sent, kSendPiece), 0);
    // A short count tells the caller that the transfer broke off; the bytes counted have already
    // been handed to the socket.
    if (n <= 0) break;
    sent += n;
  }
  return sent;
}

int Net_RecvAll(SOCKET sock, void* buffer, int length) {
  char* p = static_cast<char*>(buffer);
  int received = 0;
  while (received < length) {
    int n = recv(sock, p + received, std::min(length - received, kRecvPiece), 0);
    // Zero means the peer closed the connection, so callers compare the count with the length they
    // asked for.
    if (n <= 0) break;
    received += n;
  }
  return received;
}

int Net_WaitReadable(SOCKET sock, int timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sock, &readable);
  timeval limit;
  limit.tv_sec = timeoutMs / 1000;
  limit.tv_usec = (timeoutMs % 1000) * 1000;
  // A closed connection also counts as readable; the recv that follows then returns 0.
  int r = select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

int Net_WaitRecv(SOCKET sock, int timeoutMs) { return Net_WaitReadable(sock, timeoutMs); }

int Net_RecvMessage(SOCKET sock, void* buffer, unsigned int size, int timeoutMs) {
  // A buffer that cannot hold the header is refused before anything is read.
  if (!buffer || size < sizeof(MsgHeader)) return -1;
  // The time-out covers only the wait for the first bytes; on a blocking socket the receives after
  // it last until the message is whole or the connection ends.
  if (timeoutMs > 0) {
    int ready = Net_WaitReadable(sock, timeoutMs);
    if (ready != 1) return ready;
  }
  char* p = static_cast<char*>(buffer);
  if (Net_RecvAll(sock, p, sizeof(MsgHeader)) != static_cast<int>(sizeof(MsgHeader))) return -1;
  MsgHeader header;
  std::memcpy(&header, p, sizeof(header));
  // A dwLength of 0x80000000 or more turns negative and is refused. The header is already consumed
  // by then, so after a refusal the stream no longer stands at a message boundary.
  const int length = static_cast<int>(header.dwLength);
  if (length < 0 || header.dwLength > size - sizeof(MsgHeader)) return -1;
  if (length > 0 && Net_RecvAll(sock, p + sizeof(MsgHeader), length) != length) return -1;
  return 1;
}

int Net_RecvFrom(SOCKET sock, void* buffer, int size, int timeoutMs, sockaddr_in* from, int* length) {
  if (!buffer || size <= 0) return -1;
  if (timeoutMs != 0) {
    int ready = Net_WaitReadable(sock, timeoutMs);
    if (ready != 1) return ready;
  }
  sockaddr_in sender{};
  int senderLength = sizeof(sender);
  int n = recvfrom(sock, static_cast<char*>(buffer), size, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
  // An empty datagram counts as an error too.
  if (n <= 0) return -1;
  if (from) *from = sender;
  if (length) *length = n;
  return 1;
}

int Net_RecvDatagram(SOCKET sock, void* buffer, int size, int timeoutMs, sockaddr_in* from) {
  int length = 0;
  int r = Net_RecvFrom(sock, buffer, size, timeoutMs, from, &length);
  if (r != 1) return r;
  // A datagram shorter than a header carries none: its length field is not to be trusted.
  if (length < static_cast<int>(sizeof(MsgHeader))) return -1;
  MsgHeader header;
  std::memcpy(&header, buffer, sizeof(header));
  // The two lengths must match exactly: a 152-byte datagram has to state 136.
  return header.dwLength == static_cast<DWORD>(length) - static_cast<DWORD>(sizeof(MsgHeader)) ? 1 : -1;
}

int Net_SendRecvReport(SOCKET sock, const char* streamName, DWORD recvCount, DWORD lostCount, const sockaddr_in* to) {
  RecvReport report{};
  Net_CopyText(report.szStreamName, sizeof(report.szStreamName), streamName, sizeof(report.szStreamName) - 1);
  report.dwRecvCount = recvCount;
  report.dwLostCount = lostCount;
  char datagram[NET_RECV_REPORT_MSG_SIZE];
  const int length = Net_FrameMessage(datagram, NETMSG_RECV_REPORT, &report, sizeof(report));
  return sendto(sock, datagram, length, 0, reinterpret_cast<const sockaddr*>(to), sizeof(sockaddr_in));
}

int Str_CopyField(const char* src, DWORD srcLength, char* dst, DWORD dstSize) {
  if (!src || !dst || dstSize == 0) return 0;
  const DWORD searched = std::min(srcLength, dstSize - 1);
  // Unlike Net_CopyText this never cuts a text: with srcLength 32 and dstSize 16 the NUL must be
  // among the first 15 bytes, so at most 14 characters fit, and otherwise dst stays untouched.
  const void* nul = std::memchr(src, '\0', searched);
  if (!nul) return 0;
  const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - src);
  std::memcpy(dst, src, length);
  dst[length] = '\0';
  return 1;
}

int Net_BuildVideoHeader(void* buffer, int, const char* streamName, DWORD dataLength, int* headerLength) {
  return BuildMediaHeader(NETMSG_VIDEO, buffer, streamName, dataLength, headerLength);
}

int Net_BuildAudioHeader(void* buffer, int, const char* streamName, DWORD dataLength, int* headerLength) {
  return BuildMediaHeader(NETMSG_AUDIO, buffer, streamName, dataLength, headerLength);
}
