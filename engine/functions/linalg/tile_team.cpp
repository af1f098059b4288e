#include "engine/functions/linalg/tile_team.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "engine_support/cancellation.h"
#include "engine_support/fork_safety.h"

namespace vlm::tile_team {

namespace {

using Body = parallel::FunctionRef<void(size_t)>;
using Clock = std::chrono::steady_clock;

// How long a thread of the team stays awake after a piece of work, and a yield of its
// core long enough to show that another thread took it meanwhile.
constexpr auto lingerTime = std::chrono::milliseconds(1);
constexpr auto contendedYield = std::chrono::microseconds(200);

// The processors whose parts in progress the team counts (those past it go uncounted),
// and how many times in a row a thread yields its processor to a part in progress there
// before it takes a part all the same (the count is a hint: the thread that took that
// part may have moved to another processor since).
constexpr int countedCpus = 512;
constexpr int mostDeferrals = 64;

// The parts of the work at hand and the next one to take, in one word so that a thread
// takes a part of the work it saw and no other: the work's number (32 bits), its parts
// (16) and the next part (16).
constexpr uint64_t partBits = 16;
constexpr uint64_t partMask = (uint64_t{1} << partBits) - 1;
constexpr size_t mostParts = partMask;

uint32_t workOf(uint64_t ticket) { return static_cast<uint32_t>(ticket >> (2 * partBits)); }
size_t partsOf(uint64_t ticket) { return static_cast<size_t>((ticket >> partBits) & partMask); }
size_t nextOf(uint64_t ticket) { return static_cast<size_t>(ticket & partMask); }
uint64_t ticketOf(uint32_t work, size_t parts, size_t next) {
  return (uint64_t{work} << (2 * partBits)) | (uint64_t{parts} << partBits) | next;
}

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

class Team;
std::atomic<Team*> started{nullptr};  // the team, once made

class Team {
 public:
  // Never destroyed: its threads may still be waiting when the process exits.
  static Team& get() {
    static Team* team = [] {
      auto* t = new Team();
      fork_safety::atChild([] { get().forgetThreads(); });
      started.store(t, std::memory_order_release);
      return t;
    }();
    return *team;
  }

  // The threads that wait for more work after the last run sleep at once.
  void rest() { rested_.store(workOf(ticket_.load(std::memory_order_acquire)), std::memory_order_release); }

  bool run(size_t parts, int threads, Body body) {
    std::unique_lock busy(busy_, std::try_to_lock);
    if (!busy) return false;
    // A thread the system refuses leaves its share to the others. A new thread is told
    // the work before this one: it may first run after this work is set, and must not
    // take it for work it has already seen.
    try {
      const uint32_t before = workOf(ticket_.load(std::memory_order_relaxed));
      while (members_ < threads - 1) {
        std::thread(&Team::member, this, members_, before).detach();
        ++members_;
      }
    } catch (const std::system_error&) {
    }
    body_.store(&body, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    width_.store(threads, std::memory_order_relaxed);
    error_ = nullptr;
    uint32_t work = workOf(ticket_.load(std::memory_order_relaxed)) + 1;
    ticket_.store(ticketOf(work, parts, 0), std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard lock(sleep_);
      wake_.notify_all();
    }
    try {
      takeParts(work, [] { cancellation::check(); });
    } catch (...) {
      fail(work, std::current_exception());
    }
    // Every part taken has ended once `done_` reaches the parts, which stopping cut
    // down to those taken.
    for (int spins = 0; done_.load(std::memory_order_acquire) < partsOf(ticket_.load(std::memory_order_acquire));
         ++spins) {
      if (spins < 256)
        pause();
      else
        std::this_thread::yield();
    }
    if (error_) std::rethrow_exception(error_);
    return true;
  }

 private:
  // In the child of a fork, which has none of the team's threads: the next work starts
  // them again.
  void forgetThreads() {
    new (&busy_) std::mutex();
    new (&sleep_) std::mutex();
    new (&wake_) std::condition_variable();
    new (&errorMutex_) std::mutex();
    members_ = 0;
    sleepers_.store(0, std::memory_order_relaxed);
    for (auto& parts : partsOnCpu_) parts.store(0, std::memory_order_relaxed);
  }

  // Takes the parts of `work` one after the other and runs them until none is left (or
  // the work is no longer at hand); `beforeEach` runs before each is taken and each time
  // the thread yields instead.
  //
  // Two of the team's threads may share a processor while others are free, or while
  // other processes hold the rest: the one that took a part waits for its turn there
  // while the other takes more, and the whole work waits for that part. A thread that
  // finds a part in progress on its processor yields it instead (for a while: the count
  // is a hint), so that the part goes on and the parts left go to threads elsewhere.
  template <typename BeforeEach>
  void takeParts(uint32_t work, BeforeEach beforeEach) {
    for (int deferrals = 0;;) {
      uint64_t ticket = ticket_.load(std::memory_order_acquire);
      if (workOf(ticket) != work || nextOf(ticket) >= partsOf(ticket)) return;
      beforeEach();
      int cpu = sched_getcpu();
      bool counted = cpu >= 0 && cpu < countedCpus;
      if (counted && deferrals < mostDeferrals && partsOnCpu_[cpu].load(std::memory_order_relaxed) > 0) {
        ++deferrals;
        std::this_thread::yield();
        continue;
      }
      deferrals = 0;
      do {
        if (workOf(ticket) != work || nextOf(ticket) >= partsOf(ticket)) return;
      } while (
          !ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel, std::memory_order_acquire));
      if (counted) partsOnCpu_[cpu].fetch_add(1, std::memory_order_relaxed);
      // The work cannot end before this part does, so its body is still the one set.
      try {
        (*body_.load(std::memory_order_acquire))(nextOf(ticket));
      } catch (...) {
        fail(work, std::current_exception());
      }
      if (counted) partsOnCpu_[cpu].fetch_sub(1, std::memory_order_relaxed);
      done_.fetch_add(1, std::memory_order_acq_rel);
    }
  }

  // Keeps the first error and stops handing out parts: the work's parts become those
  // already taken.
  void fail(uint32_t work, std::exception_ptr error) {
    {
      std::lock_guard lock(errorMutex_);
      if (!error_) error_ = error;
    }
    uint64_t ticket = ticket_.load(std::memory_order_acquire);
    while (workOf(ticket) == work &&
           !ticket_.compare_exchange_weak(ticket, ticketOf(work, nextOf(ticket), nextOf(ticket)),
                                          std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
  }

  // The number of the next work after `seen`: spinning for a while after work when
  // `linger`, as long as no other thread wants the core and the caller has not rested
  // the team after `seen`, and sleeping past that.
  uint32_t awaitWork(uint32_t seen, bool linger) {
    if (linger) {
      const auto until = Clock::now() + lingerTime;
      for (;;) {
        for (int i = 0; i < 16; ++i) {
          uint32_t work = workOf(ticket_.load(std::memory_order_acquire));
          if (work != seen) return work;
          pause();
        }
        if (rested_.load(std::memory_order_acquire) == seen) break;
        auto before = Clock::now();
        std::this_thread::yield();
        auto after = Clock::now();
        // A yield that took long let another thread run: the cores are wanted, and a
        // sleeping thread (which the system favours when it wakes) is the better choice.
        if (after >= until || after - before > contendedYield) break;
      }
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    std::unique_lock lock(sleep_);
    wake_.wait(lock, [&] { return workOf(ticket_.load(std::memory_order_seq_cst)) != seen; });
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    return workOf(ticket_.load(std::memory_order_acquire));
  }

  // The loop of the team's thread `index` (0 for the first), started while work `seen`
  // was the last: helps with work that wants more than index + 1 threads, and otherwise
  // sleeps until the next.
  void member(int index, uint32_t seen) {
    bool linger = false;
    for (;;) {
      seen = awaitWork(seen, linger);
      linger = index + 1 < width_.load(std::memory_order_relaxed);
      if (linger) takeParts(seen, [] {});
    }
  }

  std::mutex busy_;  // held by the caller whose work the team is at
  int members_ = 0;  // the threads started, under busy_

  std::atomic<uint64_t> ticket_{0};
  std::atomic<uint32_t> rested_{0};  // the number of the last work after which rest() was called
  std::atomic<const Body*> body_{nullptr};
  std::atomic<size_t> done_{0};
  std::atomic<int> width_{0};
  std::mutex errorMutex_;
  std::exception_ptr error_;

  std::mutex sleep_;
  std::condition_variable wake_;
  std::atomic<int> sleepers_{0};

  // The parts in progress on each processor, as it was when they were taken.
  std::atomic<uint16_t> partsOnCpu_[countedCpus] = {};
};

}  // namespace

bool run(size_t parts, int threads, parallel::FunctionRef<void(size_t)> body) {
  if (parts == 0) return true;
  if (parts > mostParts || threads < 2) return false;
  return Team::get().run(parts, threads, body);
}

void rest() {
  if (Team* team = started.load(std::memory_order_acquire)) team->rest();
}

}  // namespace vlm::tile_team
