#include "flowrelay/media/file.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "flowrelay/media/contract.h"
#include "flowrelay/media/error.h"
#include "flowrelay/media/log.h"

FrFileWriter::FrFileWriter() : fd(-1) {}

FrFileWriter::~FrFileWriter() { close(); }

int FrFileWriter::open_with(const std::string& p, int flags) {
  int ret = 0;
  if (fd >= 0) {
    ret = ERROR_FILE_ALREADY_OPEN;
    fr_error("file %s already opened. ret=%d", path.c_str(), ret);
    return ret;
  }
  // Without O_BINARY Windows writes every 0A byte as 0D 0A; with mode 0 it makes a new file
  // read-only once closed, so it could not be opened for writing again.
  fd = ::open(p.c_str(), flags | O_BINARY, 0666);
  if (fd < 0) {
    fd = -1;
    ret = ERROR_FILE_OPEN;
    fr_error("open file %s failed. ret=%d", p.c_str(), ret);
    return ret;
  }
  path = p;
  return 0;
}

int FrFileWriter::open_truncate(const std::string& p) { return open_with(p, O_WRONLY | O_CREAT | O_TRUNC); }

int FrFileWriter::open_for_append(const std::string& p) { return open_with(p, O_WRONLY | O_APPEND); }

void FrFileWriter::close() {
  if (fd < 0) return;
  // The descriptor is released even when the close reports a failure; closing it again could
  // close the file another thread has been given under the same number.
  if (::close(fd) < 0) fr_error("close file %s failed. ret=%d", path.c_str(), ERROR_FILE_CLOSE);
  fd = -1;
}

bool FrFileWriter::is_open() { return fd >= 0; }

void FrFileWriter::seek_to(int64_t offset) { ::lseek(fd, static_cast<long>(offset), SEEK_SET); }

int64_t FrFileWriter::position() {
  const int64_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? -1 : at;
}

int FrFileWriter::write_bytes(const void* buf, int count, int64_t* written) {
  fr_assert(count >= 0);
  int ret = 0;
  const char* bytes = static_cast<const char*>(buf);
  int done = 0;
  // A short write (a full disk, a size limit) is followed by one for the rest, which then fails
  // with the reason; a write that takes nothing would never end.
  do {
    const int n = ::write(fd, bytes + done, static_cast<unsigned>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && done < count)) {
      ret = ERROR_FILE_WRITE;
      fr_error("write to file %s failed. ret=%d", path.c_str(), ret);
      return ret;
    }
    done += n;
  } while (done < count);
  if (written != nullptr) *written = done;
  return ret;
}

int FrFileWriter::write_iovecs(const iovec* iov, int count, int64_t* written) {
  int ret = 0;
  int64_t total = 0;
  for (int i = 0; i < count; i++) {
    int64_t n = 0;
    if ((ret = write_bytes(iov[i].iov_base, static_cast<int>(iov[i].iov_len), &n)) != 0) return ret;
    total += n;
  }
  if (written != nullptr) *written = total;
  return ret;
}

FrFileReader::FrFileReader() : file(nullptr) {}

FrFileReader::~FrFileReader() { close(); }

int FrFileReader::open_read(const std::string& p) {
  int ret = 0;
  if (file != nullptr) {
    ret = ERROR_FILE_ALREADY_OPEN;
    fr_error("file %s already opened. ret=%d", path.c_str(), ret);
    return ret;
  }
  if ((file = std::fopen(p.c_str(), "rb")) == nullptr) {
    ret = ERROR_FILE_OPEN;
    fr_error("open file %s failed. ret=%d", p.c_str(), ret);
    return ret;
  }
  path = p;
  return ret;
}

void FrFileReader::close() {
  if (file == nullptr) return;
  // The stream is gone even when its close reports a failure.
  if (std::fclose(file) != 0) fr_error("close file %s failed. ret=%d", path.c_str(), ERROR_FILE_CLOSE);
  file = nullptr;
}

bool FrFileReader::is_open() { return file != nullptr; }

int64_t FrFileReader::position() {
  fr_assert(file != nullptr);
  return std::ftell(file);
}

int64_t FrFileReader::skip_ahead(int64_t size) {
  fr_assert(file != nullptr);
  if (std::fseek(file, static_cast<long>(size), SEEK_CUR) != 0) return -1;
  return std::ftell(file);
}

int64_t FrFileReader::seek_to(int64_t offset) {
  fr_assert(file != nullptr);
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return -1;
  return std::ftell(file);
}

int64_t FrFileReader::file_size() {
  fr_assert(file != nullptr);
  const long at = std::ftell(file);
  if (at < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file);
  std::fseek(file, at, SEEK_SET);
  return size;
}

int64_t FrFileReader::open_file_size() {
  if (file == nullptr) return -1;
  const int64_t size = _filelengthi64(_fileno(file));
  return size < 0 ? -1 : size;
}

int FrFileReader::read_bytes(void* buf, int count, int64_t* nread) {
  fr_assert(file != nullptr && count >= 0);
  int ret = 0;
  const size_t n = std::fread(buf, 1, static_cast<size_t>(count), file);
  if (n == 0 && std::ferror(file)) {
    std::clearerr(file);
    ret = ERROR_FILE_READ;
    fr_error("read from file %s failed. ret=%d", path.c_str(), ret);
    return ret;
  }
  if (n == 0 && count > 0) return ERROR_FILE_END;
  if (nread != nullptr) *nread = static_cast<int64_t>(n);
  return ret;
}
