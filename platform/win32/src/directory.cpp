// Directory calls of the C run-time stand-in.
#include <direct.h>

#include <sys/stat.h>
#include <unistd.h>

// The Windows call has no mode; the new directory gets what the process's mask allows.
int _mkdir(const char* path) { return mkdir(path, 0777); }

int _rmdir(const char* path) { return rmdir(path); }
