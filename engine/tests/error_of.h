#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vlm::test_support {

// The text of the exception `f` throws, or "" when it throws nothing: lets a test compare
// an error message in one expectation.
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace vlm::test_support
