/*
 * Fills the census by counting the entries of /proc/self/task and /proc/self/fd; heap_blocks keeps
 * its default of -1.
 */
#include <dirent.h>

#include "peers/process_census.h"

namespace {

int CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* entry = readdir(dir)) {
    // Leaves out "." and "..", which readdir lists too.
    if (entry->d_name[0] != '.') n++;
  }
  closedir(dir);
  return n;
}

}  // namespace

ProcessCensus TakeProcessCensus() {
  ProcessCensus census;
  census.threads = CountEntries("/proc/self/task");
  // Less the one that is reading the folder.
  census.handles = CountEntries("/proc/self/fd") - 1;
  return census;
}
