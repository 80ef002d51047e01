// Client of the curl runner (curl_runner.py documents it), for tests on Linux and under wine
// alike; with_peer.sh curl_runner.py puts its port in the environment as QX_CURL_PORT.
#pragma once

#include <string>
#include <vector>

namespace curl {

struct Result {
  // curl's exit status; -1 when the runner could not be reached or its reply was cut.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs curl with args. Winsock must be started. No argument may be empty or hold a line feed.
Result Run(const std::vector<std::string>& args);

}  // namespace curl
