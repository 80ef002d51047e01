#include "flowrelay/media/host.h"

#include "flowrelay/media/portability.h"

std::string fr_resolve_host_ipv4(std::string host) {
  // INADDR_NONE is also what inet_addr answers for text that is no address.
  if (inet_addr(host.c_str()) != INADDR_NONE) return host;

  hostent* answer = gethostbyname(host.c_str());
  if (answer == nullptr || answer->h_length == 0 || answer->h_addr_list == nullptr || answer->h_addr_list[0] == nullptr) {
    return "";
  }
  char ip[16] = {};
  if (inet_ntop(AF_INET, answer->h_addr_list[0], ip, sizeof ip) == nullptr) return "";
  return ip;
}
