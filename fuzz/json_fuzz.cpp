// Fuzzes JSON parsing through the builtins that read JSON text: the first byte picks
// fromJson, fromStdJson, parseJsonTable or jsonExtract, the rest is the document.
#include "engine/util/util.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vlm;
  if (size < 1 || size > (1 << 16)) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ConstantPtr json = Util::createString(text);
  ConstantPtr result;
  switch (data[0] & 3) {
    case 0: result = fuzz::callBuiltin("fromJson", {json}); break;
    case 1: result = fuzz::callBuiltin("fromStdJson", {json}); break;
    case 2: result = fuzz::callBuiltin("parseJsonTable", {json}); break;
    default: {
      static const char* paths[] = {"$.a", "$[0]", "$.a.b[1]", "$"};
      static const char* types[] = {"DOUBLE", "STRING", "INT", "BOOL"};
      result = fuzz::callBuiltin("jsonExtract", {json, Util::createString(paths[(data[0] >> 2) & 3]),
                                                 Util::createString(types[(data[0] >> 4) & 3])});
    }
  }
  if (result) fuzz::exercise(result);
  return 0;
}
