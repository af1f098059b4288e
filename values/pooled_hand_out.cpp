#include "values/pooled_hand_out.h"

#include "convert/wrapper_factory.h"
#include "engine/values/pooled.h"
#include "values/iterator_classes.h"
#include "values/python_references.h"
#include "values/value_object.h"

namespace pybind_velmora {

namespace pooled_hand_out_detail {

// Settles and drops the notes of `notes` past `mark`, newest first; a note whose copy
// raised (with `raise`) stays for a later settling.
void settleNotesPast(PooledHandOuts& notes, size_t mark, bool raise) {
  while (notes.objects.size() > mark) {
    PyObject* object = notes.objects.back();
    try {
      detachIfKept(object, 1);
    } catch (...) {
      if (raise) throw;
    }
    notes.objects.pop_back();
    Py_DECREF(object);
  }
}

}  // namespace pooled_hand_out_detail

PooledHandOutScope::PooledHandOutScope() noexcept {
  PooledHandOuts& notes = pooledHandOuts();
  mark_ = notes.objects.size();
  ++notes.openScopes;
  ++otherThreadsPooledHandOuts().openScopes;
}

PooledHandOutScope::~PooledHandOutScope() {
  if (open_) settleNotes(false);
}

void PooledHandOutScope::settle() { settleNotes(true); }

void PooledHandOutScope::settleNotes(bool raise) {
  // A note whose copy raised stays for the destructor. The objects of other threads
  // are settled by the end of whichever call comes first: their values are still as
  // that call's producer left them.
  pooled_hand_out_detail::settleNotesPast(pooledHandOuts(), mark_, raise);
  pooled_hand_out_detail::settleNotesPast(otherThreadsPooledHandOuts(), 0, raise);
  --pooledHandOuts().openScopes;
  --otherThreadsPooledHandOuts().openScopes;
  open_ = false;
}

bool detachIfKept(PyObject* object, Py_ssize_t ownReferences) {
  if (!referencedBeyond(object, ownReferences)) return false;
  CorvalithConstant* value = asValueObject(object);
  if (!value) return detachDictionaryItems(object);
  if (!value->constant || !value->constant->isPooled()) return false;
  value->hold(vlm::detachPooled(value->constant));
  return true;
}

}  // namespace pybind_velmora
