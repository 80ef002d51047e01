// Client of the curl runner (curl_runner.py documents it), for tests on Linux and under wine
// alike; with_peer.sh curl_runner.py puts its port in the environment as QX_CURL_PORT.
#pragma once

#include <string>
#include <vector>

#include "peers/runner_client.h"

namespace curl {

// status is curl's exit status.
using Result = RunnerReply;

// Runs curl with args. Winsock must be started. No argument may be empty or hold a line feed.
Result Run(const std::vector<std::string>& args);

}  // namespace curl
