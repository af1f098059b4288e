#pragma once

#include <sys/mman.h>

namespace vlm::test_support {

// Whether the system backs a range of pages on request (MADV_POPULATE_WRITE): without it
// no page is asked for ahead of the writes that need it.
inline bool backsPagesOnRequest() {
#ifdef MADV_POPULATE_WRITE
  void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  bool backed = madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
  munmap(probe, 4096);
  return backed;
#else
  return false;
#endif
}

}  // namespace vlm::test_support
