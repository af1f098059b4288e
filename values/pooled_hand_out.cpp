#include "values/pooled_hand_out.h"

#include "convert/wrapper_factory.h"
#include "engine/values/pooled.h"
#include "values/value_object.h"

namespace pybind_velmora {

PooledHandOutScope::PooledHandOutScope() noexcept {
  PooledHandOuts& notes = pooledHandOuts();
  mark_ = notes.objects.size();
  ++notes.openScopes;
}

PooledHandOutScope::~PooledHandOutScope() {
  if (open_) settleNotes(false);
}

void PooledHandOutScope::settle() { settleNotes(true); }

void PooledHandOutScope::settleNotes(bool raise) {
  PooledHandOuts& notes = pooledHandOuts();
  // Newest first; a note whose copy raised stays for the destructor.
  while (notes.objects.size() > mark_) {
    PyObject* object = notes.objects.back();
    try {
      detachIfKept(object, 1);
    } catch (...) {
      if (raise) throw;
    }
    notes.objects.pop_back();
    Py_DECREF(object);
  }
  --notes.openScopes;
  open_ = false;
}

bool detachIfKept(PyObject* object, Py_ssize_t ownReferences) {
  if (Py_REFCNT(object) <= ownReferences) return false;
  CorvalithConstant* value = asValueObject(object);
  if (!value || !value->constant || !value->constant->isPooled()) return false;
  value->hold(vlm::detachPooled(value->constant));
  return true;
}

}  // namespace pybind_velmora
