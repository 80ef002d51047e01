// Client of the tool runner (tool_runner.py documents it), for tests on Linux and under wine
// alike; with_peer.sh tool_runner.py puts its port and shared folder in the environment.
#pragma once

#include <string>
#include <vector>

namespace tools {

struct Result {
  // The tool's exit status; -1 when the runner could not be reached, refused the request or its
  // reply was cut.
  int status = -1;
  std::string out;
  std::string err;
};

// args[0] is "ffmpeg" or "ffprobe". No argument may be empty or hold a
// line feed.
Result Run(const std::vector<std::string>& args);
// A run in the background: its id, or -1.
int Start(const std::vector<std::string>& args);
// Waits for a started run to end by itself; Stop ends it first.
Result Wait(int id);
Result Stop(int id);
// The folder that the test and the tools share, as a path both can open; empty without runner.
std::string WorkDir();

}  // namespace tools
