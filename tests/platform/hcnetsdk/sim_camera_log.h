#pragma once

#include <string>
#include <vector>

#include "sim_camera.h"

// The simulated cameras' call log as lines, oldest first.
inline std::vector<std::string> SimCamCalls() {
  std::vector<std::string> calls;
  char line[512];
  for (int i = 0; i < SimCam_CallCount(); ++i)
    if (SimCam_GetCall(i, line, sizeof line)) calls.push_back(line);
  return calls;
}

// The lines of the log that begin with the prefix.
inline std::vector<std::string> SimCamCallsOf(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : SimCamCalls())
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}
