// Uncompressed Windows bitmap files from the caller's pixels.
#pragma once

extern "C" {
// Writes a BMP file of the picture: the rows are taken packed (width x bitsPerPixel bits each,
// rounded up to whole bytes), bottom row first for a positive height and top row first for a
// negative one, and are written each padded to 4 bytes. 1 written; 0 when the file does not
// open or fails to write, or when the picture does not fit the format's 32-bit file size.
int QXU_SaveBmp(int width, int height, int bitsPerPixel, const void* pixels, const char* path);
}

int WriteBmpFile(int width, int height, int bitsPerPixel, const void* pixels, const char* path);
