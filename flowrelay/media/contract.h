#pragma once

#include <cstdio>
#include <cstdlib>

// Contract check: a violation names the expression and the source file, then stops the process.
#define fr_assert(expression)                                                                        \
  do {                                                                                               \
    if (!(expression)) {                                                                             \
      std::fprintf(stderr, "assertion failed: %s, file %s, line %d\n", #expression, __FILE__, __LINE__); \
      std::fflush(stderr);                                                                           \
      std::abort();                                                                                  \
    }                                                                                                \
  } while (0)
