#pragma once

// The library's local-time text, "2024-05-01 12:34:56.789", where tests find it in what the
// library prints. (Matched by hand: std::regex makes g++ 12 at -O2 warn inside its own headers.)

#include <cctype>
#include <cstddef>
#include <string>

namespace local_time_text {

// text with every local time in it replaced by "TIME".
inline std::string Masked(const std::string& text) {
  static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd";
  const size_t n = sizeof kShape - 1;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool match = i + n <= text.size();
    for (size_t k = 0; match && k < n; k++) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      match = kShape[k] == 'd' ? std::isdigit(c) != 0 : c == static_cast<unsigned char>(kShape[k]);
    }
    if (match) {
      out += "TIME";
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace local_time_text
