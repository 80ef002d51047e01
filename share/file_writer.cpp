// Text and binary file writers.
#include "share/file_writer.h"

#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

// Text mode is the C run time's: it writes each LF as CR LF. Files are shared with others as
// fopen shares them.
FILE* OpenText(const char* path, const char* mode) { return _fsopen(path, mode, _SH_DENYNO); }

bool BelowSize(const char* path, int nMaxSize) {
  struct stat statbuff;
  if (stat(path, &statbuff) != 0) {
    // A file too large for the size field is surely not below an int.
    return errno != EOVERFLOW && 0 < nMaxSize;
  }
  return static_cast<long long>(statbuff.st_size) < nMaxSize;
}

int WriteBlocks(const char* path, int bOverwrite, int nMaxSize, const void* const* blocks, const int* lengths,
                int count) {
  if (!path) return -1;
  char szMode[32] = "wt";
  if (!bOverwrite && nMaxSize != 0 && BelowSize(path, nMaxSize)) szMode[0] = 'a';
  FILE* file = OpenText(path, szMode);
  if (!file) return -1;
  bool wrote = false;
  long long total = 0;
  for (int i = 0; i < count; ++i) {
    if (!blocks[i] || lengths[i] <= 0) continue;
    total += static_cast<long long>(std::fwrite(blocks[i], 1, static_cast<size_t>(lengths[i]), file));
    wrote = true;
  }
  // What stayed in the stream's buffer is written at the close.
  if (std::fclose(file) != 0 || !wrote) return -1;
  return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

}  // namespace

int QXU_WriteFile(const char* path, int bOverwrite, int nMaxSize, const void* data, int length) {
  const void* blocks[] = {data};
  const int lengths[] = {length};
  return WriteBlocks(path, bOverwrite, nMaxSize, blocks, lengths, 1);
}

int QXU_WriteFile2(const char* path, int bOverwrite, int nMaxSize, const void* data, int length, const void* data2,
                   int length2) {
  const void* blocks[] = {data, data2};
  const int lengths[] = {length, length2};
  return WriteBlocks(path, bOverwrite, nMaxSize, blocks, lengths, 2);
}

int QXU_WriteBinaryFile(const char* path, const void* data, int length) {
  if (!path) return -1;
  FILE* file = std::fopen(path, "wb");
  if (!file) return -1;
  int result = 0;
  if (data && length > 0) result = static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(length), file));
  if (std::fclose(file) != 0) return -1;
  return result;
}
