// Stand-in for the host's log library: one text line per record, appended to the file that
// QX_LOG_FILE names (standard error without it), fields separated by tabs.
#include "platform/log/log_library.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex g_write_lock;

void WriteRecord(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_write_lock);
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("QX_LOG_FILE", path, sizeof(path));
  // Each record is closed at once: the process usually ends right after an exception record.
  std::FILE* out = n > 0 && n < sizeof(path) ? std::fopen(path, "ab") : nullptr;
  std::fputs(line.c_str(), out != nullptr ? out : stderr);
  if (out != nullptr) std::fclose(out);
}

std::string Text(const char* s) { return s != nullptr ? s : "(null)"; }

std::string Hex(const void* p) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return text;
}

}  // namespace

void Log_WriteData(DWORD dwThreadId, const char* pszName, const void* pData, int nLength) {
  WriteRecord("WriteData\t" + std::to_string(dwThreadId) + "\t" + Text(pszName) + "\t" + Hex(pData) + "\t" +
              std::to_string(nLength) + "\n");
}

void Log_CatchException(struct _EXCEPTION_POINTERS* pInfo, const char* pszFile, int nLine) {
  WriteRecord("CatchException\t" + Hex(pInfo) + "\t" + Text(pszFile) + "\t" + std::to_string(nLine) + "\n");
}
