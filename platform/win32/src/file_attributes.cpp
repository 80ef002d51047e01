/*
 * Answers an attribute query for a path from a single stat call, mapping failures to Win32 error
 * codes and the result to one attribute value, three timestamps and a size split into halves.
 * FileTime supplies the timestamps.
 */
#include <fileapi.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// 100-ns intervals since 1601.
FILETIME FileTime(const struct timespec& t) {
  // stat counts seconds from 1970, so the offset comes first: Unix time 0 becomes
  // 116444736000000000.
  const uint64_t since_1601 = (static_cast<uint64_t>(t.tv_sec) + 11644473600ULL) * 10000000ULL +
                              static_cast<uint64_t>(t.tv_nsec) / 100;
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(since_1601);
  out.dwHighDateTime = static_cast<DWORD>(since_1601 >> 32);
  return out;
}

}  // namespace

BOOL GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (name == nullptr || info == nullptr || level != GetFileExInfoStandard) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (stat(name, &st) != 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  WIN32_FILE_ATTRIBUTE_DATA* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  uint64_t size = 0;
  if (S_ISDIR(st.st_mode)) {
    data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISREG(st.st_mode)) {
    // access asks whether this process may write, so the same file can be read-only for one user
    // and not another.
    data->dwFileAttributes = access(name, W_OK) == 0 ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_READONLY;
    size = static_cast<uint64_t>(st.st_size);
  } else {
    data->dwFileAttributes = FILE_ATTRIBUTE_DEVICE;
  }
  data->ftCreationTime = FileTime(st.st_ctim);
  data->ftLastAccessTime = FileTime(st.st_atim);
  data->ftLastWriteTime = FileTime(st.st_mtim);
  // A 5 GiB file, 0x140000000 bytes, gives high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}
