// Whole-file writers for the host: text files that start again once they reach a size, and
// binary files.
#pragma once

extern "C" {
// Writes the data to the file in text mode (each LF becomes CR LF). With bOverwrite 0 and a
// nMaxSize other than 0 the data is appended while the file is below nMaxSize bytes; otherwise,
// and once it has reached nMaxSize, the file is emptied first. The number of data bytes written,
// or -1 when the file does not open or there is no data (the file is still opened, and emptied
// where it would be).
int QXU_WriteFile(const char* path, int bOverwrite, int nMaxSize, const void* data, int length);
// The same with two blocks, one after the other, each written only when given with a length
// above 0: the sum written, or -1 when the file does not open or neither block is given.
int QXU_WriteFile2(const char* path, int bOverwrite, int nMaxSize, const void* data, int length, const void* data2,
                   int length2);
// Writes the bytes to a new or emptied file: the number written, or -1 when it does not open.
int QXU_WriteBinaryFile(const char* path, const void* data, int length);
}
