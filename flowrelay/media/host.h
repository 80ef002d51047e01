#pragma once

#include <string>

// Dotted IPv4 text for host: host itself when it is one (255.255.255.255 is taken as a name),
// else the first address it resolves to; the empty text when it does not resolve. Winsock must
// have been started (fr_socket_startup).
std::string fr_resolve_host_ipv4(std::string host);
