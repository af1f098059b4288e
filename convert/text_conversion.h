// Text between Python and the engine: lenient UTF-8 decoding of engine text, Python
// iterables of texts to SYMBOL, STRING, UUID, INT128, IPADDR and BLOB vectors, and
// the message that names an element a typed vector refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "convert/conversion_context.h"
#include "convert/sequence_conversion.h"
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

// The same over items already taken; `firstIndex` is the index of items[0] in the
// caller's sequence (element errors name that index).
void pythonStringItemsToVector(const vlm::VectorPtr& vector, const converter::SequenceItems& items,
                               int64_t firstIndex, const converter::VectorInfo& info);
void pythonBytesItemsToBlobVector(const vlm::VectorPtr& vector, const converter::SequenceItems& items,
                                  int64_t firstIndex, const converter::VectorInfo& info);

// Appends texts to a SYMBOL, STRING, BLOB, UUID, INT128 or IPADDR vector (the 16-byte
// types parse them; the empty text is the null). The position within `texts` of the
// first text the vector refused, or -1 when every text was taken.
int appendTextBatch(vlm::Vector& vector, const std::vector<std::string>& texts);

// str(item) as UTF-8 for messages; its ascii() form when that text cannot be encoded.
std::string pythonText(pybind11::handle item);

// DataError naming the refused element by index, by column and row, or by matrix
// position, as the context says.
[[noreturn]] void raiseElementTypeError(int index, const std::string& value, const std::string& typeName,
                                        const converter::VectorInfo& info);

}  // namespace pybind_velmora
