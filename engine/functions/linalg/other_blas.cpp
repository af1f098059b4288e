#include "engine/functions/linalg/other_blas.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine_support/fork_safety.h"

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

// An object file read through libelf (mapped, read only).
class ElfFile {
 public:
  explicit ElfFile(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0 && elf_version(EV_CURRENT) != EV_NONE) elf_ = elf_begin(fd_, ELF_C_READ_MMAP, nullptr);
  }
  ~ElfFile() {
    if (elf_) elf_end(elf_);
    if (fd_ >= 0) close(fd_);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  Elf* get() const { return elf_; }

 private:
  int fd_;
  Elf* elf_ = nullptr;
};

// The loadable segment of the file holding [address, address + size), if any.
bool segmentOf(Elf* elf, GElf_Addr address, size_t size, GElf_Phdr& found) {
  size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) return false;
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr s;
    if (gelf_getphdr(elf, static_cast<int>(i), &s) && s.p_type == PT_LOAD && address >= s.p_vaddr &&
        address - s.p_vaddr <= s.p_filesz && size <= s.p_filesz - (address - s.p_vaddr)) {
      found = s;
      return true;
    }
  }
  return false;
}

// The library's count of polling ticks, found in the symbol table of the file at `path`
// (a value local to the library, not exported), for the library loaded at `base` whose
// exported start of its team is at `start`: null unless the file holds exactly one such
// value, in a writable segment, and its code at `start` is the code mapped there.
uint32_t* findPoll(const char* path, ElfW(Addr) base, const void* start) {
  ElfFile file(path);
  Elf* elf = file.get();
  if (!elf || elf_kind(elf) != ELF_K_ELF || gelf_getclass(elf) != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32))
    return nullptr;
  GElf_Sym poll{}, init{};
  bool havePoll = false, haveInit = false;
  for (Elf_Scn* section = elf_nextscn(elf, nullptr); section; section = elf_nextscn(elf, section)) {
    GElf_Shdr table;
    if (!gelf_getshdr(section, &table) || table.sh_type != SHT_SYMTAB || table.sh_entsize == 0) continue;
    Elf_Data* symbols = elf_getdata(section, nullptr);
    if (!symbols) return nullptr;
    for (size_t k = 0; k < table.sh_size / table.sh_entsize; ++k) {
      GElf_Sym symbol;
      if (!gelf_getsym(symbols, static_cast<int>(k), &symbol) || symbol.st_shndx == SHN_UNDEF) continue;
      const char* name = elf_strptr(elf, table.sh_link, symbol.st_name);
      if (!name) continue;
      if (std::strcmp(name, "thread_timeout") == 0 && GELF_ST_TYPE(symbol.st_info) == STT_OBJECT &&
          symbol.st_size == sizeof(uint32_t)) {
        if (havePoll) return nullptr;  // more than one: not the library's own
        poll = symbol;
        havePoll = true;
      } else if (std::strcmp(name, "blas_thread_init") == 0 && GELF_ST_TYPE(symbol.st_info) == STT_FUNC) {
        init = symbol;
        haveInit = true;
      }
    }
  }
  if (!havePoll || !haveInit || base + init.st_value != reinterpret_cast<ElfW(Addr)>(start)) return nullptr;
  GElf_Phdr code, data;
  if (!segmentOf(elf, init.st_value, comparedCode, code) || !segmentOf(elf, poll.st_value, sizeof(uint32_t), data) ||
      !(data.p_flags & PF_W) || poll.st_value % alignof(uint32_t) != 0)
    return nullptr;
  size_t fileSize = 0;
  const char* image = elf_rawfile(elf, &fileSize);
  const GElf_Off codeAt = init.st_value - code.p_vaddr + code.p_offset;
  if (!image || codeAt > fileSize || comparedCode > fileSize - codeAt ||
      std::memcmp(image + codeAt, start, comparedCode) != 0)
    return nullptr;
  auto* found = reinterpret_cast<uint32_t*>(base + poll.st_value);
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

}  // namespace

void quiet() {
  // A fork waits for the look at the libraries in progress, so that the child has it whole.
  static const bool forkHandled = (fork_safety::guard(quietGate), true);
  (void)forkHandled;
  std::lock_guard lock(quietGate);
  quietNewLibraries();
}

}  // namespace vlm::other_blas
