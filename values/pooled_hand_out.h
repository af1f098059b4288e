// Messages and the other pooled containers an engine hands to a Python callback are live
// objects: their producer rewrites them in place for its next call (engine/values/pooled.h).
// Whatever Python keeps of them beyond the call (the object of a message, of a bar inside
// it, of an indicator row, of a level array) must go on reading what it read during the
// call. The pool itself is left alone: a callback that keeps nothing costs nothing more
// than a note per object made over a pooled value.
//
// A PooledHandOutScope spans one call into Python. The objects made over pooled
// containers while it is open (by wrapConstant, a dictionary's items view and its
// iterators), on its thread or on a thread with no call of its own, are noted
// (convert/wrapper_factory.h); when the scope settles, an object that something besides
// the note still references (a list, an attribute, a closure, an Iterator over it, a weak
// reference: Python kept it) is given a detached copy of its value as it is now, and the
// notes go.
#pragma once

#include <cstddef>

#include <pybind11/pybind11.h>

namespace pybind_velmora {

class PooledHandOutScope {
 public:
  PooledHandOutScope() noexcept;
  // Settles what settle() did not (without raising: a copy that cannot be made leaves its
  // object live).
  ~PooledHandOutScope();
  PooledHandOutScope(const PooledHandOutScope&) = delete;
  PooledHandOutScope& operator=(const PooledHandOutScope&) = delete;

  // Detaches the value of every object noted since the scope opened that Python still
  // holds, and drops the notes. The interpreter lock is held. Raises what a copy raises
  // (the remaining notes are settled by the destructor).
  void settle();

 private:
  // Settles the notes past mark_ and closes the scope; a copy that fails raises with
  // `raise`, else leaves its object live.
  void settleNotes(bool raise);

  size_t mark_;
  bool open_ = true;
};

// Gives the value object, items view or items iterator `object` a detached copy of its
// value when that value is pooled and something besides `ownReferences` references holds
// the object, a weak reference included; whether it did.
bool detachIfKept(PyObject* object, Py_ssize_t ownReferences);

}  // namespace pybind_velmora
