// Buffered files of the Win32 stand-in's C run time: binary streams are glibc's own, text
// streams translate line ends through a cookie over the descriptor.
#include <share.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>

namespace {

struct TextStream {
  explicit TextStream(int file) : fd(file) {}
  int fd;
  bool at_end = false;  // a 0x1A was read: the text ends there
  unsigned char ahead[4096];
  size_t ahead_at = 0, ahead_end = 0;  // bytes read from the file and not yet taken
};

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Counts the caller's bytes taken, as the run time counts them, not the file's; 0 is a failure.
ssize_t TextWrite(void* cookie, const char* data, size_t size) {
  TextStream* s = static_cast<TextStream*>(cookie);
  constexpr size_t kPiece = 2048;
  char out[2 * kPiece];
  size_t taken = 0;
  while (taken < size) {
    const size_t piece = size - taken < kPiece ? size - taken : kPiece;
    size_t used = 0;
    for (size_t i = 0; i < piece; ++i) {
      if (data[taken + i] == '\n') out[used++] = '\r';
      out[used++] = data[taken + i];
    }
    if (!WriteAll(s->fd, out, used)) return static_cast<ssize_t>(taken);
    taken += piece;
  }
  return static_cast<ssize_t>(taken);
}

// The next byte of the file: -1 at its end, -2 on an error.
int NextByte(TextStream* s) {
  if (s->ahead_at == s->ahead_end) {
    ssize_t r;
    do {
      r = ::read(s->fd, s->ahead, sizeof(s->ahead));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return r == 0 ? -1 : -2;
    s->ahead_at = 0;
    s->ahead_end = static_cast<size_t>(r);
  }
  return s->ahead[s->ahead_at++];
}

ssize_t TextRead(void* cookie, char* buffer, size_t size) {
  TextStream* s = static_cast<TextStream*>(cookie);
  size_t got = 0;
  while (got < size && !s->at_end) {
    // What is there is returned rather than waiting on the file for more.
    if (got > 0 && s->ahead_at == s->ahead_end) break;
    int b = NextByte(s);
    if (b == -2) return got > 0 ? static_cast<ssize_t>(got) : -1;
    if (b == -1) break;
    if (b == 0x1A) {
      s->at_end = true;
      break;
    }
    if (b == '\r') {
      int next = NextByte(s);
      if (next == '\n') {
        b = '\n';
      } else if (next >= 0) {
        --s->ahead_at;  // NextByte left it at the front of the buffer
      }
    }
    buffer[got++] = static_cast<char>(b);
  }
  return static_cast<ssize_t>(got);
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
  TextStream* s = static_cast<TextStream*>(cookie);
  off64_t base = *offset;
  if (whence == SEEK_CUR) base -= static_cast<off64_t>(s->ahead_end - s->ahead_at);
  off64_t at = ::lseek64(s->fd, base, whence);
  if (at < 0) return -1;
  s->ahead_at = s->ahead_end = 0;
  s->at_end = false;
  *offset = at;
  return 0;
}

int TextClose(void* cookie) {
  TextStream* s = static_cast<TextStream*>(cookie);
  int r = ::close(s->fd);
  delete s;
  return r;
}

}  // namespace

FILE* _fsopen(const char* path, const char* mode, int share_flag) {
  if (path == nullptr || mode == nullptr || share_flag != _SH_DENYNO) {
    errno = EINVAL;
    return nullptr;
  }
  int flags;
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  bool binary = false, update = false;
  for (const char* m = mode + 1; *m != '\0'; ++m) {
    switch (*m) {
      case '+': update = true; break;
      case 'b': binary = true; break;
      case 't': binary = false; break;
      default: errno = EINVAL; return nullptr;
    }
  }
  if (update) flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
  std::string host_mode(1, mode[0]);
  if (update) host_mode += '+';
  if (binary) return std::fopen(path, host_mode.c_str());

  int fd = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  TextStream* s = new (std::nothrow) TextStream(fd);
  if (s == nullptr) {
    ::close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  cookie_io_functions_t io = {TextRead, TextWrite, TextSeek, TextClose};
  FILE* f = fopencookie(s, host_mode.c_str(), io);
  if (f == nullptr) TextClose(s);
  return f;
}
