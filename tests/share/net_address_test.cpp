// Reachability and addresses on loopback, with ports chosen at run time.
#include "share/net_address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class NetAddress : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
  }
  void TearDown() override { WSACleanup(); }

  // A socket bound to a free loopback port, and that port.
  static SOCKET BoundSocket(int* port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    int length = sizeof(a);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      if (s != INVALID_SOCKET) closesocket(s);
      return INVALID_SOCKET;
    }
    *port = ntohs(a.sin_port);
    return s;
  }
};

int PortFromEnvironment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : 0;
}

// The ports of the test media server (with_hub_server.sh): one that accepts, one that refuses
// and one whose connections never complete. The test holds no Winsock start-up of its own: the
// function takes one for itself.
TEST(TestTcpConnection, OpenRefusingAndSilentPorts) {
  const int open = PortFromEnvironment("QX_HUB_PORT");
  const int refused = PortFromEnvironment("QX_HUB_REFUSED_PORT");
  const int silent = PortFromEnvironment("QX_HUB_SILENT_PORT");
  ASSERT_TRUE(open > 0 && refused > 0 && silent > 0) << "runs beside the test media server";
  EXPECT_EQ(1, QXU_TestTcpConnection("127.0.0.1", open, 2000));
  EXPECT_EQ(1, QXU_TestTcpConnection("127.0.0.1", open, 0));  // no time-out: a blocking connect
  EXPECT_EQ(0, QXU_TestTcpConnection("127.0.0.1", refused, 2000));
  const DWORD start = GetTickCount();
  EXPECT_EQ(0, QXU_TestTcpConnection("127.0.0.1", silent, 300));
  EXPECT_LT(GetTickCount() - start, 5000u);
  EXPECT_EQ(0, QXU_TestTcpConnection(nullptr, open, 100));
  EXPECT_EQ(0, QXU_TestTcpConnection("not an address", open, 100));
}

TEST_F(NetAddress, LocalAndPeerAddressesOfAConnection) {
  int port = 0;
  SOCKET listener = BoundSocket(&port);
  ASSERT_NE(INVALID_SOCKET, listener);
  ASSERT_EQ(0, listen(listener, 4));
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_NE(INVALID_SOCKET, server);

  char ip[16];
  int peerPort = 0, localPort = 0;
  ASSERT_EQ(1, Net_GetPeerAddr(client, ip, &peerPort));
  EXPECT_STREQ("127.0.0.1", ip);
  EXPECT_EQ(port, peerPort);
  ASSERT_EQ(1, Net_GetLocalAddr(client, ip, &localPort));
  EXPECT_STREQ("127.0.0.1", ip);
  int serverSeesPort = 0;
  ASSERT_EQ(1, Net_GetPeerAddr(server, nullptr, &serverSeesPort));
  EXPECT_EQ(localPort, serverSeesPort);
  ASSERT_EQ(1, Net_GetLocalAddr(server, ip, nullptr));
  EXPECT_STREQ("127.0.0.1", ip);

  EXPECT_EQ(0, Net_GetPeerAddr(listener, ip, &peerPort));  // listening: no peer
  closesocket(server);
  closesocket(client);
  closesocket(listener);
  EXPECT_EQ(0, Net_GetLocalAddr(client, ip, &localPort));  // closed
}

// The list holds no more slots than asked for, each a dotted address. Its contents depend on
// how this machine resolves its own name; a name that does not resolve gives none.
TEST_F(NetAddress, LocalAddressListKeepsToItsSlots) {
  char list[3 * NET_IP_SLOT_SIZE];
  std::memset(list, 'x', sizeof(list));
  const int count = Net_GetLocalIpList(list, 2);
  if (count == 0) GTEST_SKIP() << "this host's name does not resolve";
  ASSERT_LE(count, 2);
  for (int i = 0; i < count; ++i) {
    const char* slot = list + i * NET_IP_SLOT_SIZE;
    EXPECT_NE(INADDR_NONE, inet_addr(slot)) << slot;
    EXPECT_EQ(std::string(NET_IP_SLOT_SIZE - std::strlen(slot), '\0'),
              std::string(slot + std::strlen(slot), NET_IP_SLOT_SIZE - std::strlen(slot)));
  }
  EXPECT_EQ('x', list[2 * NET_IP_SLOT_SIZE]);
  EXPECT_EQ(0, Net_GetLocalIpList(list, 0));
}

}  // namespace
