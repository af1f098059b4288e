/*
 * Turns a Python int into an engine element count, or raises DataError.
 */
#include "module/element_count.h"

#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora {

vlm::INDEX elementCount(const py::int_& count, const std::string& container, const char* what) {
  constexpr long long MAX_COUNT = 2147483647LL;
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
  // -1 alone is ambiguous: an input of -1 and an overflow such as 2**64 also return it, but
  // without a Python error set.
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow || value < 0 || value > MAX_COUNT)
    throw BindDataException(container + " " + what + " must be from 0 to 2147483647, got " +
                            py::str(count).cast<std::string>() + ".");
  return static_cast<vlm::INDEX>(value);
}

}  // namespace pybind_velmora
