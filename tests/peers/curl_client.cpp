// Client of the curl runner; see curl_client.h.
#include "peers/curl_client.h"

namespace curl {

Result Run(const std::vector<std::string>& args) {
  std::string request;
  for (const std::string& arg : args) request += arg + "\n";
  request += "\n";
  return AskRunner("QX_CURL_PORT", request);
}

}  // namespace curl
