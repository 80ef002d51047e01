// Client of the curl runner; see curl_client.h.
#include "peers/curl_client.h"

#include "peers/runner_client.h"

namespace curl {

Result Run(const std::vector<std::string>& args) {
  std::string request;
  for (const std::string& arg : args) request += arg + "\n";
  request += "\n";
  const RunnerReply reply = AskRunner("QX_CURL_PORT", request);
  Result result;
  result.status = reply.status;
  result.out = reply.out;
  result.err = reply.err;
  return result;
}

}  // namespace curl
