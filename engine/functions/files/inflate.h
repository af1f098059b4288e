// A decoder of raw deflate streams (the compression of zip members).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vlm::inflate {

// The bytes the deflate stream `packed` holds, which must be exactly `expectedSize`
// (the size the archive announces; decoding stops beyond it, so a damaged or hostile
// stream can't grow without bound). Throws "<function>: <source> ..." for a damaged
// stream.
std::string inflateRaw(const std::string& function, const std::string& source, std::string_view packed,
                       uint64_t expectedSize);

}  // namespace vlm::inflate
