#include "engine/runtime/output.h"

#include <cstdio>

namespace vlm {

bool ConsoleOutput::writeText(const std::string& text) {
  // One write per text, so that lines of several threads do not interleave.
  std::string line = text;
  if (line.empty() || line.back() != '\n') line += '\n';
  bool ok = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  std::fflush(stdout);
  return ok;
}

}  // namespace vlm
