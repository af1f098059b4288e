// The check that the interpreter loading the module is the one it was compiled for.
#pragma once

#include <cstring>
#include <string>

namespace pybind_velmora {

// True when the interpreter's version text starts with `compiledFor` ("major.minor")
// and does not go on with a digit ("3.11.4" and "3.11+" match "3.11"; "3.110" and
// "3.1" do not).
inline bool interpreterVersionMatches(const char* version, const char* compiledFor) {
  size_t n = std::strlen(compiledFor);
  if (std::strncmp(version, compiledFor, n) != 0) return false;
  char next = version[n];
  return !(next >= '0' && next <= '9');
}

// The ImportError text for an interpreter of another version.
inline std::string interpreterMismatchMessage(const char* version, const char* compiledFor) {
  return std::string("Python version mismatch: module was compiled for Python ") + compiledFor +
         ", but the interpreter version is incompatible: " + version + ".";
}

}  // namespace pybind_velmora
