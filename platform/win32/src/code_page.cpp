// Code pages of the Win32 stand-in: UTF-8, and 936 (GBK) as the active and OEM code page.
// The 936 table is glibc's CP936, read once through iconv; it is Windows' own table except for
// the private-use mappings (0xFF and the user-defined rows), which have no entry here and so
// convert as unmapped bytes do.
#include <windows.h>

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr WCHAR kDefaultUnit = u'?';
constexpr char kDefaultByte = '?';
constexpr WCHAR kReplacement = 0xFFFD;

// 0x80 and 0xFF fall outside the range and are looked up as single bytes.
bool IsLeadByte(BYTE b) { return b >= 0x81 && b <= 0xFE; }

// Holds both directions of the mapping. The pair B0 A1 sits at pair[(0xB0 - 0x81) * 256 + 0xA1],
// index 12193, which holds U+554A, and reverse[0x554A] leads back to 0xB0A1.
struct Gbk {
  WCHAR single[256] = {};               // 0: no character
  std::vector<WCHAR> pair;              // (lead - 0x81) * 256 + trail; 0: no character
  std::vector<uint16_t> reverse;        // unit -> byte, or lead << 8 | trail; 0: none
};

// Gives 0 unless the bytes convert completely to exactly one UTF-16 unit, so rejected input,
// leftover input and surrogate pairs end up as "no character".
WCHAR DecodeOne(iconv_t cd, const char* bytes, size_t length) {
  char in[2] = {bytes[0], length > 1 ? bytes[1] : '\0'};
  unsigned char out[8];
  char* ip = in;
  char* op = reinterpret_cast<char*>(out);
  size_t il = length, ol = sizeof(out);
  // Returns the converter to its initial state, so that a sequence which failed earlier cannot
  // influence this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || sizeof(out) - ol != 2) return 0;
  return static_cast<WCHAR>(out[0] | (out[1] << 8));
}

// Built on first use under call_once and not written afterwards, so threads can read the result
// without a lock.
const Gbk& Table() {
  static Gbk table;
  static std::once_flag built;
  std::call_once(built, [] {
    // One row of 256 for each of the 126 lead bytes. With full rows, a trail byte of any value
    // stays in bounds: the last index is 125 * 256 + 255 = 32255.
    table.pair.assign(126 * 256, 0);
    table.reverse.assign(65536, 0);
    for (int b = 0; b < 0x80; ++b) table.single[b] = static_cast<WCHAR>(b);
    // Naming the byte order keeps iconv from writing a byte order mark and matches the way
    // DecodeOne joins its two output bytes.
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      std::fprintf(stderr, "win32 stand-in: glibc has no CP936 converter (gconv modules missing)\n");
      std::abort();
    }
    for (int b = 0x80; b < 0x100; ++b) {
      if (IsLeadByte(static_cast<BYTE>(b))) continue;
      char c = static_cast<char>(b);
      table.single[b] = DecodeOne(cd, &c, 1);
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        char p[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        table.pair[(lead - 0x81) * 256 + trail] = DecodeOne(cd, p, 2);
      }
    }
    iconv_close(cd);
    // Runs downwards and overwrites, so the lowest byte wins if several map to one unit.
    for (int b = 0xFF; b >= 0; --b)
      if (table.single[b] != 0) table.reverse[table.single[b]] = static_cast<uint16_t>(b);
    for (int lead = 0xFE; lead >= 0x81; --lead)
      for (int trail = 0xFE; trail >= 0x40; --trail) {
        WCHAR u = table.pair[(lead - 0x81) * 256 + trail];
        // Fills only empty slots, so a single-byte form is preferred to a pair. As the loops
        // descend, the highest pair is kept when several share a unit.
        if (u != 0 && table.reverse[u] == 0) table.reverse[u] = static_cast<uint16_t>(lead << 8 | trail);
      }
  });
  return table;
}

enum class Page { kGbk, kUtf8, kNone };

Page PageOf(UINT code_page) {
  switch (code_page) {
    case CP_ACP: case CP_OEMCP: case CP_THREAD_ACP: case 936: return Page::kGbk;
    case CP_UTF8: return Page::kUtf8;
    default: return Page::kNone;
  }
}

// 0 is unambiguous as the failure result: both conversions reject empty input, and whatever they
// accept yields at least one unit or byte.
int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Collects output units or bytes, or only counts them when there is no room to write.
template <class T>
struct Sink {
  T* out;
  int room;
  int count = 0;
  bool overflow = false;
  // With a null out, count grows without limit and becomes the size needed. Otherwise count stops
  // at room once the buffer is full, so later values are dropped too, while those already written
  // remain.
  void Put(T v) {
    if (out != nullptr) {
      if (count >= room) {
        overflow = true;
        return;
      }
      out[count] = v;
    }
    ++count;
  }
};

// A lead byte takes the next byte, whatever it is, unless the text ends there or it is the NUL.
bool DecodeGbk(const BYTE* p, int length, bool strict, Sink<WCHAR>* sink) {
  const Gbk& t = Table();
  for (int i = 0; i < length; ++i) {
    // NUL is passed through before the lookup because a 0 in the table means "no character".
    if (p[i] == 0) {
      sink->Put(0);
      continue;
    }
    WCHAR u = 0;
    if (!IsLeadByte(p[i])) {
      u = t.single[p[i]];
    } else if (i + 1 < length && p[i + 1] != 0) {
      u = t.pair[(p[i] - 0x81) * 256 + p[i + 1]];
      // The trail byte is consumed even when the pair has no mapping, so two bad bytes give one
      // default unit. A NUL after a lead byte is not consumed and comes out by itself on the next
      // pass.
      ++i;
    }
    if (u == 0) {
      if (strict) return false;
      u = kDefaultUnit;
    }
    sink->Put(u);
  }
  return true;
}

// Each ill-formed sequence, taken as far as it could have begun a character, is one U+FFFD.
bool DecodeUtf8(const BYTE* p, int length, bool strict, Sink<WCHAR>* sink) {
  int i = 0;
  while (i < length) {
    const BYTE b = p[i];
    if (b < 0x80) {
      sink->Put(b);
      ++i;
      continue;
    }
    int need;
    uint32_t cp;
    // These bounds apply to the second byte only; some first bytes narrow them, and the loop
    // widens them again after one step.
    BYTE lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; they fall to
    // the ill-formed branch.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      // E0 needs a second byte from A0 up to exclude overlong forms, and ED one up to 9F to
      // exclude surrogates.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      // F0 needs at least 90, again against overlong forms, and F4 at most 8F, which caps the
      // result at U+10FFFF.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      if (strict) return false;
      sink->Put(kReplacement);
      ++i;
      continue;
    }
    int j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= length || p[j] < lo || p[j] > hi) {
        ok = false;
        break;
      }
      cp = cp << 6 | (p[j] & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    if (!ok) {
      if (strict) return false;
      sink->Put(kReplacement);
      // j stands on the byte that broke the sequence, which is then read afresh: E2 82 41 gives
      // U+FFFD followed by 'A'.
      i = j;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper bits, 0x3D, make D83D and its lower ten, 0x200, make
      // DE00.
      cp -= 0x10000;
      sink->Put(static_cast<WCHAR>(0xD800 | (cp >> 10)));
      sink->Put(static_cast<WCHAR>(0xDC00 | (cp & 0x3FF)));
    } else {
      sink->Put(static_cast<WCHAR>(cp));
    }
    i = j;
  }
  return true;
}

// Each unit without a GBK character, a surrogate half among them, becomes the default byte.
void EncodeGbk(const WCHAR* p, int units, char default_byte, BOOL* used_default, Sink<char>* sink) {
  const Gbk& t = Table();
  for (int i = 0; i < units; ++i) {
    // A 0 in reverse means "none", so the NUL unit has to be told apart by testing the input
    // itself.
    const uint16_t code = p[i] == 0 ? 0 : t.reverse[p[i]];
    if (p[i] != 0 && code == 0) {
      sink->Put(default_byte);
      // The flag is only ever raised here; the caller clears it first.
      if (used_default != nullptr) *used_default = TRUE;
    } else if (code > 0xFF) {
      sink->Put(static_cast<char>(code >> 8));
      sink->Put(static_cast<char>(code & 0xFF));
    } else {
      sink->Put(static_cast<char>(code));
    }
  }
}

// A surrogate half without its partner becomes U+FFFD.
bool EncodeUtf8(const WCHAR* p, int units, bool strict, Sink<char>* sink) {
  for (int i = 0; i < units; ++i) {
    uint32_t cp = p[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      // Reverses the split in DecodeUtf8: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600,
      // written below as F0 9F 98 80.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (strict) return false;
      cp = kReplacement;
    }
    if (cp < 0x80) {
      sink->Put(static_cast<char>(cp));
    } else if (cp < 0x800) {
      sink->Put(static_cast<char>(0xC0 | (cp >> 6)));
      sink->Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      sink->Put(static_cast<char>(0xE0 | (cp >> 12)));
      sink->Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      sink->Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      sink->Put(static_cast<char>(0xF0 | (cp >> 18)));
      sink->Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      sink->Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      sink->Put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

}  // namespace

UINT GetACP(void) { return 936; }
UINT GetOEMCP(void) { return 936; }

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out, int out_units) {
  const Page page = PageOf(code_page);
  if (page == Page::kNone || text == nullptr || length == 0 || length < -1 || out_units < 0 ||
      (out == nullptr && out_units != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const DWORD allowed = page == Page::kUtf8 ? MB_ERR_INVALID_CHARS : MB_ERR_INVALID_CHARS | MB_PRECOMPOSED;
  // Flags are checked per code page: MB_PRECOMPOSED is accepted for 936 but fails for UTF-8.
  if ((flags & ~allowed) != 0) return Fail(ERROR_INVALID_FLAGS);
  // The terminator is counted as input, so the output is terminated as well. With an explicit
  // length, nothing is appended.
  if (length == -1) length = static_cast<int>(std::strlen(text)) + 1;
  // A zero size selects counting even if out is not null; callers use this to learn the size
  // before allocating.
  Sink<WCHAR> sink{out_units == 0 ? nullptr : out, out_units};
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  const bool ok = page == Page::kUtf8 ? DecodeUtf8(bytes, length, strict, &sink) : DecodeGbk(bytes, length, strict, &sink);
  // Decoding carries on after the buffer fills, so in strict mode a bad sequence further on is
  // reported in preference to the lack of room.
  if (!ok) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (sink.overflow) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return sink.count;
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int units, LPSTR out, int out_bytes,
                        LPCSTR default_char, BOOL* used_default_char) {
  const Page page = PageOf(code_page);
  if (page == Page::kNone || text == nullptr || units == 0 || units < -1 || out_bytes < 0 ||
      (out == nullptr && out_bytes != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Substitution applies only to the 936 path, so UTF-8 calls must pass null for both arguments.
  if (page == Page::kUtf8 && (default_char != nullptr || used_default_char != nullptr))
    return Fail(ERROR_INVALID_PARAMETER);
  const DWORD allowed = page == Page::kUtf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  if ((flags & ~allowed) != 0) return Fail(ERROR_INVALID_FLAGS);
  if (units == -1) {
    units = 0;
    while (text[units] != 0) ++units;
    ++units;
  }
  Sink<char> sink{out_bytes == 0 ? nullptr : out, out_bytes};
  if (page == Page::kUtf8) {
    if (!EncodeUtf8(text, units, (flags & WC_ERR_INVALID_CHARS) != 0, &sink)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  } else {
    // Cleared before encoding so that the caller gets a definite answer even when nothing is
    // replaced.
    if (used_default_char != nullptr) *used_default_char = FALSE;
    // Only the first byte of default_char is used, so a two-byte GBK character cannot serve as the
    // replacement.
    EncodeGbk(text, units, default_char != nullptr ? default_char[0] : kDefaultByte, used_default_char, &sink);
  }
  if (sink.overflow) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return sink.count;
}
