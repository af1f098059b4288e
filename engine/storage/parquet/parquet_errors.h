// The errors of damaged Parquet input.
#pragma once

#include <string>

#include "engine_support/exceptions.h"

namespace vlm::parquet {

// "Corrupt Parquet metadata: <what>."
[[noreturn]] inline void throwCorruptMetadata(const std::string& what) {
  throw RuntimeException("Corrupt Parquet metadata: " + what + ".");
}
// "Corrupt Parquet page: <what>."
[[noreturn]] inline void throwCorruptPage(const std::string& what) {
  throw RuntimeException("Corrupt Parquet page: " + what + ".");
}

}  // namespace vlm::parquet
