#include "engine/functions/linalg/other_blas.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vlm::other_blas {

namespace {

// The engine's own BLAS polls for 2^20 ticks (blas_threads::sleepWhenIdle); the library
// takes powers of two from 2^4 to 2^30 (its values outside them are not its poll).
constexpr uint32_t quietPoll = uint32_t{1} << 20;
constexpr uint32_t leastPoll = uint32_t{1} << 4, mostPoll = uint32_t{1} << 30;

// The code compared between the file and the library mapped, at its exported start of
// the team of threads.
constexpr size_t comparedCode = 64;

std::mutex quietGate;
std::set<std::pair<std::string, ElfW(Addr)>> examinedObjects;  // path and base
unsigned long long seenLoads = ~0ULL;                       // the loader's count at the last look

// A file mapped for reading.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const unsigned char*>(p);
        size_ = static_cast<uint64_t>(st.st_size);
      }
    }
    close(fd);
  }
  ~MappedFile() {
    if (data_) munmap(const_cast<unsigned char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // `count` values of T at `offset`, or null when they run past the end.
  template <typename T>
  const T* at(uint64_t offset, uint64_t count = 1) const {
    if (!data_ || offset > size_ || count > (size_ - offset) / sizeof(T) || offset % alignof(T) != 0) return nullptr;
    return reinterpret_cast<const T*>(data_ + offset);
  }

 private:
  const unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
};

// The loadable segment of the file holding [address, address + size), or null.
const ElfW(Phdr) * segmentOf(const ElfW(Phdr) * segments, size_t count, ElfW(Addr) address, size_t size) {
  for (size_t i = 0; i < count; ++i) {
    const auto& s = segments[i];
    if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr <= s.p_filesz &&
        size <= s.p_filesz - (address - s.p_vaddr))
      return &s;
  }
  return nullptr;
}

// The library's count of polling ticks, found in the symbol table of the file at `path`
// (a value local to the library, not exported), for the library loaded at `base` whose
// exported start of its team is at `start`: null unless the file holds exactly one such
// value, in a writable segment, and its code at `start` is the code mapped there.
uint32_t* findPoll(const char* path, ElfW(Addr) base, const void* start) {
  MappedFile file(path);
  const auto* header = file.at<ElfW(Ehdr)>(0);
  if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header->e_shentsize != sizeof(ElfW(Shdr)) || header->e_phentsize != sizeof(ElfW(Phdr)))
    return nullptr;
  const auto* sections = file.at<ElfW(Shdr)>(header->e_shoff, header->e_shnum);
  const auto* segments = file.at<ElfW(Phdr)>(header->e_phoff, header->e_phnum);
  if (!sections || !segments) return nullptr;
  const ElfW(Sym)* poll = nullptr;
  const ElfW(Sym)* init = nullptr;
  for (size_t i = 0; i < header->e_shnum; ++i) {
    const auto& table = sections[i];
    if (table.sh_type != SHT_SYMTAB || table.sh_entsize != sizeof(ElfW(Sym)) || table.sh_link >= header->e_shnum)
      continue;
    const auto& names = sections[table.sh_link];
    const auto* symbols = file.at<ElfW(Sym)>(table.sh_offset, table.sh_size / sizeof(ElfW(Sym)));
    const auto* text = file.at<char>(names.sh_offset, names.sh_size);
    if (!symbols || !text) return nullptr;
    for (size_t k = 0; k < table.sh_size / sizeof(ElfW(Sym)); ++k) {
      const auto& symbol = symbols[k];
      if (symbol.st_name >= names.sh_size || symbol.st_shndx == SHN_UNDEF) continue;
      const char* name = text + symbol.st_name;
      size_t room = names.sh_size - symbol.st_name;
      if (strnlen(name, room) == room) continue;
      if (std::strcmp(name, "thread_timeout") == 0 && ELF64_ST_TYPE(symbol.st_info) == STT_OBJECT &&
          symbol.st_size == sizeof(uint32_t)) {
        if (poll) return nullptr;  // more than one: not the library's own
        poll = &symbol;
      } else if (std::strcmp(name, "blas_thread_init") == 0 && ELF64_ST_TYPE(symbol.st_info) == STT_FUNC) {
        init = &symbol;
      }
    }
  }
  if (!poll || !init || base + init->st_value != reinterpret_cast<ElfW(Addr)>(start)) return nullptr;
  const auto* code = segmentOf(segments, header->e_phnum, init->st_value, comparedCode);
  const auto* data = segmentOf(segments, header->e_phnum, poll->st_value, sizeof(uint32_t));
  if (!code || !data || !(data->p_flags & PF_W) || poll->st_value % alignof(uint32_t) != 0) return nullptr;
  const auto* fileCode = file.at<unsigned char>(init->st_value - code->p_vaddr + code->p_offset, comparedCode);
  if (!fileCode || std::memcmp(fileCode, start, comparedCode) != 0) return nullptr;
  auto* found = reinterpret_cast<uint32_t*>(base + poll->st_value);
  uint32_t ticks = std::atomic_ref(*found).load(std::memory_order_relaxed);
  if (ticks < leastPoll || ticks > mostPoll || (ticks & (ticks - 1)) != 0) return nullptr;
  return found;
}

// Cuts the polling of the libraries of BLAS with a team of threads loaded since the last
// look; under `quietGate`.
void quietNewLibraries() {
  struct Look {
    unsigned long long loads = 0;
    std::vector<std::pair<std::string, ElfW(Addr)>> fresh;
  } look;
  // The loader's count of loads alone first: most looks end there.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        static_cast<Look*>(data)->loads = info->dlpi_adds;
        return 1;
      },
      &look);
  if (look.loads == seenLoads) return;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* look = static_cast<Look*>(data);
        look->loads = info->dlpi_adds;
        if (info->dlpi_name && info->dlpi_name[0] == '/' &&
            !examinedObjects.count({info->dlpi_name, info->dlpi_addr}))
          look->fresh.emplace_back(info->dlpi_name, info->dlpi_addr);
        return 0;
      },
      &look);
  seenLoads = look.loads;
  for (const auto& [path, base] : look.fresh) {
    examinedObjects.emplace(path, base);
    // Held open until its value is written, so that the library cannot go meanwhile.
    void* handle = dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY | RTLD_LOCAL);
    if (!handle) continue;
    void* start = dlsym(handle, "blas_thread_init");
    Dl_info where;
    link_map* owner = nullptr;
    uint32_t* poll = nullptr;
    // The handle also finds what the library's own dependencies export: the start must be
    // the library's own.
    if (start && dlsym(handle, "openblas_thread_timeout") &&
        dladdr1(start, &where, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) && owner &&
        owner->l_addr == base)
      poll = findPoll(path.c_str(), base, start);
    if (poll && std::atomic_ref(*poll).load(std::memory_order_relaxed) > quietPoll)
      std::atomic_ref(*poll).store(quietPoll, std::memory_order_relaxed);
    dlclose(handle);
  }
}

// In the child of a fork, whose other threads (one of them may have held the gate) are gone.
void forgetGate() { new (&quietGate) std::mutex(); }

}  // namespace

void quiet() {
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, &forgetGate) == 0;
  (void)forkHandled;
  std::lock_guard lock(quietGate);
  quietNewLibraries();
}

}  // namespace vlm::other_blas
