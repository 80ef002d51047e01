// Code-page conversions through the system's own tables.
#include "share/code_page.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

int Narrowed(UINT codePage, const WCHAR* text, char* out) {
  if (!text || !out) return 0;
  const int bytes = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return 0;
  return WideCharToMultiByte(codePage, 0, text, -1, out, bytes, nullptr, nullptr);
}

// Room for the text in UTF-16: never more units than bytes, with the terminator.
std::unique_ptr<WCHAR[]> WideRoomFor(const char* text) {
  return std::unique_ptr<WCHAR[]>(new (std::nothrow) WCHAR[std::strlen(text) + 1]);
}

}  // namespace

int AsciiToUnicode(const char* text, WCHAR* out) {
  if (!text || !out) return 0;
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return 0;
  return MultiByteToWideChar(CP_ACP, 0, text, -1, out, units) * 2;
}

int Unicode2Utf8(const WCHAR* text, char* out) { return Narrowed(CP_UTF8, text, out); }

int Unicode2Ascii(const WCHAR* text, char* out) { return Narrowed(CP_ACP, text, out); }

int Ascii2Utf8(const char* text, char* out) {
  if (!text || !out) return 0;
  std::unique_ptr<WCHAR[]> wide = WideRoomFor(text);
  if (!wide || !AsciiToUnicode(text, wide.get())) return 0;
  return Unicode2Utf8(wide.get(), out);
}

int Utf82Unicode(const char* text, WCHAR* out) {
  if (!text || !out) return 0;
  const int length = static_cast<int>(std::strlen(text));
  int units = 0;
  // A zero length is refused by the conversion: the empty text is only its terminator.
  if (length > 0) {
    units = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
    if (units <= 0 || MultiByteToWideChar(CP_UTF8, 0, text, length, out, units) != units) return 0;
  }
  out[units] = 0;
  return (units + 1) * 2;
}

int Utf82Ascii(const char* text, char* out) {
  if (!text || !out) return 0;
  std::unique_ptr<WCHAR[]> wide = WideRoomFor(text);
  if (!wide || !Utf82Unicode(text, wide.get())) return 0;
  return Unicode2Ascii(wide.get(), out);
}
