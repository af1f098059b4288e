#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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

// Of the whole pages within the bytes [from, to) past `start`: how many are resident, and
// how many there are.
inline std::pair<size_t, size_t> residentPages(const void* start, size_t from, size_t to) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto base = reinterpret_cast<uintptr_t>(start);
  uintptr_t first = (base + from + page - 1) / page * page, end = (base + to) / page * page;
  if (end <= first) return {0, 0};
  std::vector<unsigned char> flags((end - first) / page);
  if (mincore(reinterpret_cast<void*>(first), end - first, flags.data()) != 0) return {0, flags.size()};
  size_t resident = 0;
  for (unsigned char f : flags) resident += f & 1;
  return {resident, flags.size()};
}

}  // namespace vlm::test_support
