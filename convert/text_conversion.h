// Text between Python and the engine: lenient UTF-8 decoding of engine text, Python
// iterables of texts to SYMBOL, STRING, UUID, INT128, IPADDR and BLOB vectors, and
// the message that names an element a typed vector refused.
#pragma once

#include <cstdint>
#include <string_view>

#include <pybind11/pybind11.h>

#include "convert/conversion_context.h"
#include "engine/values/vector.h"

namespace pybind_velmora {

// A new str of the bytes. Invalid UTF-8 is not an error: the invalid sequences are
// dropped.
pybind11::object decodeUtf8(std::string_view bytes);

// Appends the texts of `iterable` (after skipping `start` items, at most `count` of
// them) to a SYMBOL, STRING, UUID, INT128 or IPADDR vector. Null-like items become the
// empty text (the null); other items that are neither str nor bytes are taken as
// str(item). A text the vector refuses raises the element error naming its index.
void pythonStringsToVector(const vlm::VectorPtr& vector, pybind11::handle iterable, int64_t count, int64_t start,
                           const converter::VectorInfo& info);
// Sets the elements of a BLOB vector the caller has sized, one per item of `iterable`
// from `start`; items beyond the vector's size are refused with the element error.
void pythonBytesToBlobVector(const vlm::VectorPtr& vector, pybind11::handle iterable, int64_t start,
                             const converter::VectorInfo& info);

// DataError naming the refused element by index, by column and row, or by matrix
// position, as the context says.
[[noreturn]] void raiseElementTypeError(int index, const std::string& value, const std::string& typeName,
                                        const converter::VectorInfo& info);

}  // namespace pybind_velmora
