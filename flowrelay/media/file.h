#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "flowrelay/media/portability.h"

// Writes a file through a C-library descriptor. Offsets are 64-bit here but 32-bit in the
// platform calls beneath, so files stay below 2 GiB.
class FrFileWriter {
 public:
  FrFileWriter();
  virtual ~FrFileWriter();

  FrFileWriter(const FrFileWriter&) = delete;
  FrFileWriter& operator=(const FrFileWriter&) = delete;

  virtual int open_truncate(const std::string& p);
  // Appends to a file that exists; never creates one.
  virtual int open_for_append(const std::string& p);
  // Forgets the descriptor also when the close fails: it is released all the same.
  virtual void close();
  virtual bool is_open();
  virtual void seek_to(int64_t offset);
  virtual int64_t position();
  // Every byte, or ERROR_FILE_WRITE with written left alone: a short write is no success.
  virtual int write_bytes(const void* buf, int count, int64_t* written);
  virtual int write_iovecs(const iovec* iov, int count, int64_t* written);

 private:
  int open_with(const std::string& p, int flags);

  std::string path;
  int fd;
};

// Reads a file as raw bytes through a C-library stream.
class FrFileReader {
 public:
  FrFileReader();
  virtual ~FrFileReader();

  FrFileReader(const FrFileReader&) = delete;
  FrFileReader& operator=(const FrFileReader&) = delete;

  virtual int open_read(const std::string& p);
  virtual void close();
  virtual bool is_open();
  virtual int64_t position();
  // Both seeks answer the new offset, or -1 when the platform refused the move.
  virtual int64_t skip_ahead(int64_t size);
  virtual int64_t seek_to(int64_t offset);
  // Leaves the offset where it was.
  virtual int64_t file_size();
  // The length of the file this reader opened, asked of its descriptor in 64 bits: the same
  // file whatever has been renamed onto its path since, and sizes beyond 2 GiB. -1 when closed
  // or when the platform cannot tell.
  int64_t open_file_size();
  // Up to count bytes. The end of the file is ERROR_FILE_END without a record; a caller that
  // needs count bytes exactly reads again after a short read.
  virtual int read_bytes(void* buf, int count, int64_t* nread);

 private:
  std::string path;
  FILE* file;
};
