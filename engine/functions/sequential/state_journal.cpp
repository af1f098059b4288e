#include "engine/functions/sequential/state_journal.h"

namespace vlm::sequential {

namespace state_journal_detail {
thread_local StateJournal* activeJournal = nullptr;
thread_local bool scalarsOnly = false;
}  // namespace state_journal_detail

StateJournal::InForce::InForce(StateJournal& journal) noexcept : outer_(state_journal_detail::activeJournal) {
  state_journal_detail::activeJournal = &journal;
}

StateJournal::InForce::~InForce() { state_journal_detail::activeJournal = outer_; }

StateJournal* StateJournal::active() noexcept { return state_journal_detail::activeJournal; }

void StateJournal::rollback() noexcept {
  for (size_t i = entries_.size(); i-- > 0;) entries_[i].undo(entries_[i].target, entries_[i].payload);
  clear();
}

void StateJournal::clear() noexcept {
  constexpr size_t kKeptEntries = size_t(1) << 16;
  if (entries_.capacity() > kKeptEntries) memory_budget::TrackedVector<Entry>().swap(entries_);
  else entries_.clear();
}

StateJournal::ScalarsOnly::ScalarsOnly() noexcept : outer_(state_journal_detail::scalarsOnly) {
  state_journal_detail::scalarsOnly = true;
}

StateJournal::ScalarsOnly::~ScalarsOnly() { state_journal_detail::scalarsOnly = outer_; }

bool StateJournal::ScalarsOnly::inForce() noexcept { return state_journal_detail::scalarsOnly; }

}  // namespace vlm::sequential
