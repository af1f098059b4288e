// The journal of a batch that steps kernel states in place. A stream engine keeps its
// keys' states from batch to batch and steps them through each batch where they are;
// a batch that fails on the way (an output column that can't hold a result, a metric's
// error, the system out of memory) must leave them as they were. Copying every state
// before each batch would cost the whole window of values of every key a batch touches;
// instead the window containers of the states (SeriesTail, RingDeque, RowQueue) note in
// the thread's journal how to undo each change they make, and a backup of each state
// keeps only its other members (copied while ScalarsOnly is in force, when the
// containers copy as empty placeholders and are not assigned). A failed batch is taken
// back by rollback(), then by assigning the backups to the states under ScalarsOnly.
//
// The containers note their changes only once a backup of theirs was made (the states
// of a stream engine's keys), and only while a journal is in force on the thread:
// containers of states made and stepped on the way (a script function that calls a
// vector function) are not noted.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

#include "engine_support/memory_budget.h"

namespace vlm::sequential {

class StateJournal {
 public:
  StateJournal() = default;
  StateJournal(const StateJournal&) = delete;
  StateJournal& operator=(const StateJournal&) = delete;

  // Notes are taken in `journal` on this thread while one is in force (one made while
  // another is in force takes them meanwhile).
  class InForce {
   public:
    explicit InForce(StateJournal& journal) noexcept;
    ~InForce();
    InForce(const InForce&) = delete;
    InForce& operator=(const InForce&) = delete;

   private:
    StateJournal* outer_;
  };

  // Undoes every change noted, the newest first, and forgets them.
  void rollback() noexcept;
  // Forgets the changes noted (they stay made); keeps the room of a few.
  void clear() noexcept;

  // The journal in force on this thread, or nullptr.
  static StateJournal* active() noexcept;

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

  // While one is in force on the thread, copying a state copies its members but its
  // window containers: those copy as empty placeholders, and assigning one changes
  // nothing (a placeholder is never stepped). Copying marks the containers copied from
  // as kept in the journal.
  class ScalarsOnly {
   public:
    ScalarsOnly() noexcept;
    ~ScalarsOnly();
    ScalarsOnly(const ScalarsOnly&) = delete;
    ScalarsOnly& operator=(const ScalarsOnly&) = delete;
    static bool inForce() noexcept;

   private:
    bool outer_;
  };

 private:
  static constexpr size_t kPayloadBytes = 32;
  struct Entry {
    void (*undo)(void* target, const unsigned char* payload) noexcept;
    void* target;
    alignas(8) unsigned char payload[kPayloadBytes];
  };
  template <auto Undo, class Target, class Payload>
  static void undoWith(void* target, const unsigned char* bytes) noexcept {
    Undo(*static_cast<Target*>(target), *std::launder(reinterpret_cast<const Payload*>(bytes)));
  }
  memory_budget::TrackedVector<Entry> entries_;
};

// Notes a change of a window container in the journal in force, when a backup of the
// container was made (`journaled`): Undo(*target, payload) undoes it.
template <auto Undo, class Target, class Payload>
inline void noteChange(bool journaled, Target* target, const Payload& payload) {
  if (!journaled) return;
  if (StateJournal* journal = StateJournal::active()) journal->note<Undo>(target, payload);
}

}  // namespace vlm::sequential
