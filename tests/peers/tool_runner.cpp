// Client of the tool runner; see tool_runner.h.
#include "peers/tool_runner.h"

#include <cstdlib>

#include "peers/runner_client.h"

namespace tools {

namespace {

// Sends the command and then one argument per line, closed by an empty line: Run({"ffprobe",
// "a.flv"}) sends "run\nffprobe\na.flv\n\n". An empty argument would look like that closing line.
Result Request(const std::string& command, const std::vector<std::string>& args) {
  std::string request = command + "\n";
  for (const std::string& arg : args) request += arg + "\n";
  request += "\n";
  const RunnerReply reply = AskRunner("QX_TOOL_PORT", request);
  Result result;
  result.status = reply.status;
  result.out = reply.out;
  result.err = reply.err;
  return result;
}

}  // namespace

Result Run(const std::vector<std::string>& args) { return Request("run", args); }

int Start(const std::vector<std::string>& args) {
  const Result started = Request("start", args);
  // The runner returns the id as the status, so 0 or less counts as a failed start.
  return started.status > 0 ? started.status : -1;
}

// The id travels on the command line itself, as in "wait 7\n\n", with no arguments.
Result Wait(int id) { return Request("wait " + std::to_string(id), {}); }

Result Stop(int id) { return Request("stop " + std::to_string(id), {}); }

std::string WorkDir() {
  const char* dir = std::getenv("QX_TOOL_WORK");
  return dir != nullptr ? dir : "";
}

}  // namespace tools
