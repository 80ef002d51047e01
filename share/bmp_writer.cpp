// BMP files: file header, BITMAPINFOHEADER, then the rows on the format's 4-byte stride. The
// records are written as they lie in memory: little-endian, as the format is.
#include "share/bmp_writer.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The pixel rows start right behind both headers, at offset 54, which is also the smallest file
// this writer makes.
constexpr uint32_t kHeadersSize = 14 + 40;

static_assert(sizeof(BITMAPINFOHEADER) == 40, "the info header is 40 bytes on the file");
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4 && offsetof(BITMAPINFOHEADER, biHeight) == 8 &&
                  offsetof(BITMAPINFOHEADER, biPlanes) == 12 && offsetof(BITMAPINFOHEADER, biBitCount) == 14 &&
                  offsetof(BITMAPINFOHEADER, biCompression) == 16 && offsetof(BITMAPINFOHEADER, biClrImportant) == 36,
              "BITMAPINFOHEADER layout");

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, static_cast<uint16_t>(v));
  PutU16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

int WriteBmpFile(int width, int height, int bitsPerPixel, const void* pixels, const char* path) {
  if (!path || bitsPerPixel <= 0 || bitsPerPixel > 0xFFFF) return 0;
  const uint64_t columns = static_cast<uint64_t>(std::llabs(width));
  const uint64_t rows = static_cast<uint64_t>(std::llabs(height));
  // Three pixels at 24 bits are 72 bits, so packedRow is 9 bytes and stride 12. Ten pixels at 1
  // bit round up to 2 bytes, then to a stride of 4.
  const uint64_t packedRow = (columns * static_cast<uint64_t>(bitsPerPixel) + 7) / 8;
  const uint64_t stride = (packedRow + 3) / 4 * 4;
  // The file's size field is 32 bits; a stride within it keeps the product within 64.
  if (stride > UINT32_MAX || kHeadersSize + stride * rows > UINT32_MAX) return 0;
  const uint64_t fileSize = kHeadersSize + stride * rows;
  // Null pixels pass only for a picture without any bytes, such as one of zero width or height.
  if (!pixels && packedRow * rows > 0) return 0;

  // The bytes not named here stay zero, among them the four between the size at offset 2 and the
  // pixel offset at 10.
  uint8_t FileHeader[14] = {'B', 'M'};
  PutU32(FileHeader + 2, static_cast<uint32_t>(fileSize));
  PutU32(FileHeader + 10, kHeadersSize);

  BITMAPINFOHEADER BmpHeader = {};
  BmpHeader.biSize = sizeof(BITMAPINFOHEADER);
  BmpHeader.biWidth = width;
  BmpHeader.biHeight = height;
  BmpHeader.biPlanes = 1;
  BmpHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
  BmpHeader.biCompression = BI_RGB;

  // Opening empties an existing file, so the arguments are checked before it and a refused picture
  // leaves that file alone.
  FILE* file = std::fopen(path, "w+b");
  if (!file) return 0;
  bool ok = std::fwrite(FileHeader, 1, sizeof(FileHeader), file) == sizeof(FileHeader) &&
            std::fwrite(&BmpHeader, 1, sizeof(BmpHeader), file) == sizeof(BmpHeader);
  const uint8_t* row = static_cast<const uint8_t*>(pixels);
  static const uint8_t kPadding[3] = {};
  // Rows that already end on 4 bytes, as at 32 bits per pixel, go out in one write. The zero test
  // keeps an empty picture's null pointer away from fwrite.
  if (stride == packedRow) {
    ok = ok && (stride * rows == 0 || std::fwrite(row, 1, static_cast<size_t>(stride * rows), file) == stride * rows);
  } else {
    // The source has no padding, so row moves by packedRow; the 1 to 3 bytes that fill the stride
    // come from kPadding.
    for (uint64_t r = 0; ok && r < rows; ++r, row += packedRow) {
      ok = std::fwrite(row, 1, static_cast<size_t>(packedRow), file) == packedRow &&
           std::fwrite(kPadding, 1, static_cast<size_t>(stride - packedRow), file) == stride - packedRow;
    }
  }
  // Buffered bytes may first reach the disk here, so a failed close counts as a failed write.
  if (std::fclose(file) != 0) ok = false;
  return ok ? 1 : 0;
}

int QXU_SaveBmp(int width, int height, int bitsPerPixel, const void* pixels, const char* path) {
  return WriteBmpFile(width, height, bitsPerPixel, pixels, path);
}
