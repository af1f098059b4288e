// Fuzzes the parser and interpreter: the input is script, run in a fresh session with a
// step budget. Builtins that reach outside the process (files, sockets, sleeping,
// shared objects) are replaced by a refusal for the whole run, and inputs with long
// number literals or multiplication are skipped, so that runs stay small and fast.
#include <cctype>

#include "engine/functions/tests/outside_builtins.h"
#include "engine/script/step_budget.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vlm;

ConstantPtr refused(Heap*, std::vector<ConstantPtr>&) { throw RuntimeException("not available while fuzzing"); }

void sandbox() {
  for (const char* name : test_support::kOutsideBuiltins) FunctionRegistry::instance().add(name, refused, 0, INT32_MAX, {});
}

// Long literals and products are the quick way to ask for gigabytes.
bool small(const char* text, size_t size) {
  size_t digits = 0;
  for (size_t i = 0; i < size; ++i) {
    char c = text[i];
    if (c == '*' || c == '^' || (c == '<' && i + 1 < size && text[i + 1] == '<')) return false;
    digits = std::isdigit(static_cast<unsigned char>(c)) ? digits + 1 : 0;
    if (digits > 3) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (sandbox(), true);
  (void)ready;
  const char* text = reinterpret_cast<const char*>(data);
  if (size > 4096 || !small(text, size)) return 0;
  SessionPtr session = VelmoraLib::createSession();
  script::StepBudget::set(20000);
  ConstantPtr result;
  try {
    result = VelmoraLib::execute(session, std::string(text, size));
  } catch (const std::exception&) {
  }
  script::StepBudget::set(0);
  if (result) fuzz::exercise(result);
  return 0;
}
