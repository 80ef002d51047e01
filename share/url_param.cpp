// URL parameter coding.
#include "share/url_param.h"

#include <cstring>
#include <new>
#include <string>

namespace {

bool IsAsciiLetterOrDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsUnreserved(unsigned char c) { return IsAsciiLetterOrDigit(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// The result is built apart from out, so that out may be the text itself. Without the memory
// for it, out becomes the empty text.
template <class Build>
void BuildInto(char* out, Build build) {
  try {
    std::string result;
    build(result);
    std::memcpy(out, result.c_str(), result.size() + 1);
  } catch (const std::bad_alloc&) {
    out[0] = '\0';
  }
}

}  // namespace

char Url_HexDigit(int value) { return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10); }

int Url_HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

void Url_EncodeParam(const char* text, char* out) {
  if (!text || !out) return;
  BuildInto(out, [text](std::string& result) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
      if (IsUnreserved(*p)) {
        result += static_cast<char>(*p);
      } else if (*p == ' ') {
        result += '+';
      } else {
        result += '%';
        result += Url_HexDigit(*p >> 4);
        result += Url_HexDigit(*p & 0x0F);
      }
    }
  });
}

// A "%" that two letters or digits do not follow is an ordinary character.
void Url_DecodeParam(const char* text, char* out) {
  if (!text || !out) return;
  BuildInto(out, [text](std::string& result) {
    for (const char* p = text; *p; ++p) {
      if (*p == '+') {
        result += ' ';
      } else if (*p == '%' && Url_HexValue(p[1]) >= 0 && Url_HexValue(p[2]) >= 0) {
        result += static_cast<char>((Url_HexValue(p[1]) * 16 + Url_HexValue(p[2])) & 0xFF);
        p += 2;
      } else {
        result += *p;
      }
    }
  });
}
