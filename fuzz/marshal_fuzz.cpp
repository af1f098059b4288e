// Fuzzes the serialized-value loader: any bytes either load as a value that then
// behaves (see exercise) or fail with an engine error.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vlm;
  if (size > (1 << 20)) return 0;
  DataInputStream in(reinterpret_cast<const char*>(data), static_cast<int>(size));
  ConstantPtr value;
  try {
    value = unmarshalConstant(in, fuzz::session().get());
  } catch (const std::exception&) {
    return 0;
  }
  fuzz::exercise(value);
  return 0;
}
