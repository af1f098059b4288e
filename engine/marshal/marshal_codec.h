// The encoder and decoder behind the marshal factories. Internal to engine/marshal.
#pragma once

#include <string>

#include "engine/marshal/data_stream.h"
#include "engine/values/constant.h"

namespace vlm::marshal_codec {

// A failure while encoding or decoding: the status and what went wrong.
struct MarshalError {
  IO_ERR status;
  std::string message;
};

inline short makeFlag(int form, int type) { return static_cast<short>((form << 8) | (type & 0xFF)); }

// Writes `value` with its flag. Throws MarshalError.
void writeValue(DataOutputStream& out, const ConstantPtr& value, int depth);
// Reads the body of a value whose flag was read already. Throws MarshalError.
ConstantPtr readBody(DataInputStream& in, short flag, int depth);
// Reads a flag and then the body.
ConstantPtr readValue(DataInputStream& in, int depth);

}  // namespace vlm::marshal_codec
