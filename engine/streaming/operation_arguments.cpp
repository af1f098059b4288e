/*
 * Turns positional arguments into checked C++ values: given() tells absent arguments from present
 * ones, and text, integer and flag then check shape and type, or return their default for an empty
 * pointer.
 */
#include "engine/streaming/operation_arguments.h"

#include "engine/functions/support/function_args.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming::operation_arguments {

const ConstantPtr& required(const std::vector<ConstantPtr>& args, size_t index, const char* op) {
  // The message counts from 1, so index 0 is reported as argument 1.
  if (index >= args.size() || !args[index])
    throw RuntimeException("Argument " + std::to_string(index + 1) + " of " + op + " is missing.");
  return args[index];
}

ConstantPtr given(const std::vector<ConstantPtr>& args, size_t index, const char* op) {
  if (index >= args.size()) return ConstantPtr();
  // Called for its check alone: an empty entry inside the list throws, while an index past the end
  // has already returned as absent.
  required(args, index, op);
  return fnargs::optionalArg(args, index);
}

std::string text(const ConstantPtr& value, const char* op, const char* what) {
  if (!value) return "";
  if (!value->isScalar() || (value->getType() != DT_STRING && value->getType() != DT_SYMBOL))
    throw RuntimeException(std::string(op) + ": " + what + " must be a STRING scalar.");
  return value->getString();
}

long long integer(const ConstantPtr& value, long long fallback, const char* op, const char* what) {
  if (!value) return fallback;
  // A null scalar is refused too, so it is neither read as a number nor replaced by the fallback.
  if (!value->isScalar() || getCategoryOf(value->getType()) != INTEGRAL || value->isNull())
    throw RuntimeException(std::string(op) + ": " + what + " must be an integral scalar.");
  return value->getLong();
}

bool flag(const ConstantPtr& value, bool fallback, const char* op, const char* what) {
  if (!value) return fallback;
  if (!value->isScalar() || (value->getType() != DT_BOOL && getCategoryOf(value->getType()) != INTEGRAL) ||
      value->isNull())
    throw RuntimeException(std::string(op) + ": " + what + " must be a BOOL scalar.");
  return value->getBool() != 0;
}

}  // namespace vlm::streaming::operation_arguments
