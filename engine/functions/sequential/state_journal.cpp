/*
 * Undoes or drops a journal's notes, either way ending in forget(), whose fresh epoch makes
 * containers restart their note counts.
 */
#include "engine/functions/sequential/state_journal.h"

#include <atomic>

namespace vlm::sequential {

namespace state_journal_detail {
thread_local ScalarsOnlyCopy scalarsOnly;
// Incremented before use, so no journal gets epoch 0, a container's initial value.
std::atomic<unsigned long long> epochs{0};
}  // namespace state_journal_detail

StateJournal::StateJournal() noexcept : epoch_(++state_journal_detail::epochs) {}

StateJournal::~StateJournal() { forget(); }

void StateJournal::rollback() noexcept {
  for (size_t i = entries_.size(); i-- > 0;) entries_[i].undo(entries_[i].target, entries_[i].payload);
  forget();
}

void StateJournal::clear() noexcept { forget(); }

void StateJournal::forget() noexcept {
  constexpr size_t kKeptEntries = size_t(1) << 16;
  // clear() would keep the capacity; the swap frees it.
  if (entries_.capacity() > kKeptEntries) memory_budget::TrackedVector<Entry>().swap(entries_);
  else entries_.clear();
  // Undo entries point into these copies, so rollback() must run them first.
  wholes_.clear();
  epoch_ = ++state_journal_detail::epochs;
}

}  // namespace vlm::sequential
