// Pointer validity test of the Win32 stand-in.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

BOOL IsBadReadPtr(const void* lp, UINT_PTR ucb) {
  if (ucb == 0) return FALSE;
  if (lp == nullptr) return TRUE;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return TRUE;
  BOOL bad = FALSE;
  const char* p = static_cast<const char*>(lp);
  UINT_PTR left = ucb;
  char drain[4096];
  while (left > 0 && !bad) {
    size_t piece = left < sizeof(drain) ? left : sizeof(drain);
    // The raw system call reads through the kernel, which reports an unmapped range as EFAULT
    // and is not intercepted by the sanitizers.
    long n = syscall(SYS_write, fds[1], p, piece);
    if (n <= 0) {
      bad = TRUE;
      break;
    }
    if (read(fds[0], drain, static_cast<size_t>(n)) != n) bad = TRUE;
    p += n;
    left -= static_cast<UINT_PTR>(n);
  }
  close(fds[0]);
  close(fds[1]);
  return bad;
}
