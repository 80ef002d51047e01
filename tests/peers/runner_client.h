// One request to a test peer that runs a tool for the test (curl_runner.py, tool_runner.py): the
// request goes to the loopback port that the environment variable names, and the reply
// "<status> <stdout bytes> <stderr bytes>\n" followed by those bytes comes back.
#pragma once

#include <string>

struct RunnerReply {
  // -1 when the runner could not be reached or its reply was cut.
  int status = -1;
  std::string out;
  std::string err;
};

RunnerReply AskRunner(const char* port_variable, const std::string& request);
