// The members of a zip archive (as numpy's .npz files are): names and contents,
// read from the archive's central directory. Stored members are read as they lie;
// deflated members are inflated. Each member's CRC-32 is checked.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlm::zip {

struct ZipMember {
  std::string name;
  std::string content;
};

// Every file member of the archive in `bytes`, in directory order. `function` and
// `source` name failures: a malformed archive, an unsupported compression method or a
// damaged member throw RuntimeException.
std::vector<ZipMember> readMembers(const std::string& function, const std::string& source, std::string_view bytes);

}  // namespace vlm::zip
