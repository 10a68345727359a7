/*
 * Wraps sysconf and treats a count below 1 as a failure.
 */
#include "sth/sth_processors.h"

#include <unistd.h>

int sth_query_processors(int& n) {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 1) {
    n = -1;
    return -1;
  }
  n = static_cast<int>(count);
  return 0;
}

int sth_num_processors() {
  // Concurrent first callers wait for this one initialisation.
  static const int count = [] {
    int n = 0;
    return sth_query_processors(n) == 0 ? n : 1;
  }();
  return count;
}
