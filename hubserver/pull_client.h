#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "driver/driver_types.h"
#include "driver/ring_buffer.h"
#include "share/critical_lock.h"
#include "share/net_protocol.h"

// Receives one live stream of the media server over the framed message protocol: logs in,
// keeps the stream description, hands every media message to the sample callback and every
// other one to the message callback, on a receive thread of its own, and sends requests back.
// Callbacks run with the callback lock held; they may send through this client but must not
// call Disconnect, which waits for the very thread that runs them.
class CPullClient {
 public:
  CPullClient();
  virtual ~CPullClient();

  CPullClient(const CPullClient&) = delete;
  CPullClient& operator=(const CPullClient&) = delete;

  // 0, or the login's failure code. A client that is still connected is disconnected first.
  int Connect(const ConnectParam* param);
  int Disconnect();
  StreamInfo* GetStreamInfo() { return &m_StreamInfo; }
  void SetSampleCallback(SampleCallback callback, void* user);
  void SetMessageCallback(MessageCallback callback, void* user);
  // Takes effect at the next Connect.
  void SetUdpMode(int bUdpMode) { m_bUdpMode = bUdpMode; }
  int StartDeliver();
  int StopDeliver();

  int RequestKeyFrame();
  int SendPtzControl(int command, int param, int reserved);
  // Refused with E_FAIL beyond what one 1280-byte message holds (1264 bytes) or below 0.
  int SendPtzData(const BYTE* data, int length);
  int SetPtzSpeed(uint32_t value);
  int SendUserMessage(const BYTE* data, int length);
  int SendCommand28(const int32_t* p);
  int SendCommand28Ex(const int32_t* p);

  // The TCP receive loop on the calling thread, in place of the receive thread.
  void RunTcpRecvLoop() { TcpRecvLoop(); }

 private:
  // origin is the TCP socket, or INVALID_SOCKET for a message that came over UDP.
  int ProcessMessage(SOCKET origin, const MsgHeader* header, const BYTE* payload);
  void TcpRecvLoop();
  void UdpRecvLoop();
  void UdpDispatchLoop();
  static DWORD WINAPI TcpRecvThread(LPVOID client);
  static DWORD WINAPI UdpRecvThread(LPVOID client);
  static DWORD WINAPI UdpDispatchThread(LPVOID client);
  // One send of the whole message on the TCP connection; m_SendLock is held by the caller. A
  // send that falls short ends the connection.
  bool SendWhole(const void* data, int length);
  static void CloseSocket(SOCKET* sock);
  // Command 28 with its 16-byte record, as one user message.
  int SendCommand28Record(const BYTE* record);

  int m_bRecvTcp;
  std::atomic<int> m_bStop;
  SOCKET m_sockUdp;
  SOCKET m_sockTcp;
  sockaddr_in m_UdpPeer;
  HANDLE m_hTcpThread;
  HANDLE m_hUdpRecvThread;
  HANDLE m_hUdpDispatchThread;
  CRingBuffer m_RingBuffer;
  StreamInfo m_StreamInfo;
  std::atomic<uint32_t> m_nPtzSpeed;
  CCriticalLock m_CallbackLock;
  SampleCallback m_pfnSample;
  MessageCallback m_pfnMessage;
  void* m_pSampleUser;
  void* m_pMessageUser;
  std::atomic<int> m_bDeliver;
  std::atomic<int> m_bUdpMode;
  ConnectParam m_ConnectParam;
  CCriticalLock m_SendLock;
  int m_nTimeout;
};
