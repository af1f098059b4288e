// The journal of a batch that steps kernel states in place. A stream engine keeps its
// keys' states from batch to batch and steps them through each batch where they are;
// a batch that fails on the way (an output column that can't hold a result, a metric's
// error, the system out of memory) must leave them as they were. Copying every state
// before each batch would cost the whole window of values of every key a batch touches;
// instead the window containers of the states (SeriesTail, RingDeque, RowQueue) note in
// the thread's journal how to undo each change they make (a container that a batch
// changes more times than it holds values notes a copy of itself once instead), and a
// backup of each state keeps only its other members (copied while ScalarsOnly is in
// force, when the containers copy as empty placeholders and are not assigned). A failed
// batch is taken back by rollback(), then by assigning the backups to the states under
// ScalarsOnly.
//
// The containers note their changes only once a backup of theirs was made (the states
// of a stream engine's keys), in the journal of that backup and while it is in force:
// containers of states made and stepped on the way (a script function that calls a
// vector function) are not noted.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine_support/memory_budget.h"

namespace vlm::sequential {

class StateJournal;

namespace state_journal_detail {
// While a ScalarsOnly is in force on the thread: the journal of the containers copied
// from (none when putting states back).
struct ScalarsOnlyCopy {
  bool inForce = false;
  StateJournal* journal = nullptr;
};
extern thread_local ScalarsOnlyCopy scalarsOnly;
}  // namespace state_journal_detail

class StateJournal {
 public:
  StateJournal() noexcept;
  ~StateJournal();
  StateJournal(const StateJournal&) = delete;
  StateJournal& operator=(const StateJournal&) = delete;

  // The containers backed up into `journal` note their changes there while one is in
  // force.
  class InForce {
   public:
    explicit InForce(StateJournal& journal) noexcept : journal_(journal), outer_(journal.inForce_) { journal.inForce_ = true; }
    ~InForce() { journal_.inForce_ = outer_; }
    InForce(const InForce&) = delete;
    InForce& operator=(const InForce&) = delete;

   private:
    StateJournal& journal_;
    bool outer_;
  };

  // Undoes every change noted, the newest first, and forgets them.
  void rollback() noexcept;
  // Forgets the changes noted (they stay made); keeps the room of a few.
  void clear() noexcept;

  bool inForce() const noexcept { return inForce_; }
  // Tells one use of the journal (the notes between two clears) from every other.
  unsigned long long epoch() const noexcept { return epoch_; }

  // Notes that Undo(*target, payload) undoes a change about to be made (noted first:
  // failing to note, it throws before the change). `Payload` is a small value that
  // needs no destruction.
  template <auto Undo, class Target, class Payload>
  void note(Target* target, const Payload& payload) {
    static_assert(std::is_trivially_destructible_v<Payload> && sizeof(Payload) <= kPayloadBytes &&
                  alignof(Payload) <= 8);
    Entry& e = entries_.emplace_back();
    e.target = target;
    e.undo = &undoWith<Undo, Target, Payload>;
    ::new (static_cast<void*>(e.payload)) Payload(payload);
  }
  // Notes a copy of `target` whole, before changes that are not noted: undoing puts it
  // back with target.restoreFrom(std::move(copy)).
  template <class Target>
  void noteWhole(Target& target) {
    wholes_.reserve(wholes_.size() + 1);
    auto saved = std::make_unique<SavedWhole<Target>>(target);
    note<&undoWhole<Target>>(&target, static_cast<Saved*>(saved.get()));
    wholes_.push_back(std::move(saved));
  }

  // While one is in force on the thread, copying a state copies its members but its
  // window containers: those copy as empty placeholders, and assigning one changes
  // nothing (a placeholder is never stepped). Copying marks the containers copied from
  // as noting their changes in `journal` (none: marks nothing). The journal must outlive
  // the changes of the containers it marks.
  class ScalarsOnly {
   public:
    explicit ScalarsOnly(StateJournal* journal) noexcept : outer_(state_journal_detail::scalarsOnly) {
      state_journal_detail::scalarsOnly = {true, journal};
    }
    ~ScalarsOnly() { state_journal_detail::scalarsOnly = outer_; }
    ScalarsOnly(const ScalarsOnly&) = delete;
    ScalarsOnly& operator=(const ScalarsOnly&) = delete;

   private:
    state_journal_detail::ScalarsOnlyCopy outer_;
  };

 private:
  static constexpr size_t kPayloadBytes = 16;
  struct Entry {
    void (*undo)(void* target, const unsigned char* payload) noexcept;
    void* target;
    alignas(8) unsigned char payload[kPayloadBytes];
  };
  template <auto Undo, class Target, class Payload>
  static void undoWith(void* target, const unsigned char* bytes) noexcept {
    Undo(*static_cast<Target*>(target), *std::launder(reinterpret_cast<const Payload*>(bytes)));
  }
  struct Saved {
    virtual ~Saved() = default;
  };
  template <class Target>
  struct SavedWhole final : Saved {
    explicit SavedWhole(const Target& target) : copy(target) {}
    Target copy;
  };
  template <class Target>
  static void undoWhole(Target& target, Saved* const& saved) noexcept {
    target.restoreFrom(std::move(static_cast<SavedWhole<Target>*>(saved)->copy));
  }
  // Forgets the notes and the copies, and begins another use.
  void forget() noexcept;

  memory_budget::TrackedVector<Entry> entries_;
  std::vector<std::unique_ptr<Saved>> wholes_;
  unsigned long long epoch_;
  bool inForce_ = false;
};

// What the window containers of kernel states share about the journal. Under
// StateJournal::ScalarsOnly a copy of one is an empty placeholder and an assignment to
// one changes nothing; the container copied from notes its changes from then on.
class JournaledContainer {
 protected:
  // Whether a copy from `other` is to copy its values (else: the placeholder).
  static bool copiesValues(const JournaledContainer& other) noexcept {
    const state_journal_detail::ScalarsOnlyCopy& copy = state_journal_detail::scalarsOnly;
    if (!copy.inForce) return true;
    if (copy.journal) other.journal_ = copy.journal;
    return false;
  }
  bool journaled() const noexcept { return journal_ != nullptr; }
  // The journal in which to note a change `self` is about to make, or nullptr when none
  // is to be noted: `self` was never backed up, or its journal is not in force, or
  // `self` is saved whole in it. Past `notesBeforeWhole` notes in one use of the journal,
  // `self` notes a copy of itself whole instead, and nothing more there: a journal holds
  // no more than about a container's own size for it, however many rows step it.
  template <class Self>
  StateJournal* journalFor(Self& self, long long notesBeforeWhole) {
    StateJournal* journal = journal_;
    if (!journal || !journal->inForce()) return nullptr;
    if (epoch_ != journal->epoch()) {
      epoch_ = journal->epoch();
      notes_ = 0;
      savedWhole_ = false;
    }
    if (savedWhole_) return nullptr;
    if (++notes_ <= notesBeforeWhole) return journal;
    journal->noteWhole(self);
    savedWhole_ = true;
    return nullptr;
  }

 private:
  mutable StateJournal* journal_ = nullptr;  // backed up: the journal of its changes
  bool savedWhole_ = false;
  long long notes_ = 0;
  unsigned long long epoch_ = 0;
};

}  // namespace vlm::sequential
