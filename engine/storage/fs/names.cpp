/*
 * Decides whether user text may name a database object, and builds file paths that stay below a
 * root directory. The two predicates answer yes or no, and the check functions turn a no into a
 * RuntimeException. The confined functions walk a path one component at a time and test each
 * prefix with lstat before going deeper. No state is kept between calls.
 */
#include "engine/storage/fs/names.h"

#include <sys/stat.h>

#include <filesystem>

#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace names_detail {
constexpr size_t kMaxNameLength = 128;

bool isWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

[[noreturn]] void refuse(const std::string& kind, const std::string& text) {
  throw RuntimeException("Invalid " + kind + " name '" + text + "'.");
}
}  // namespace names_detail

bool isIdentifierName(const std::string& text) {
  using namespace names_detail;
  if (text.empty() || text.size() > kMaxNameLength) return false;
  // Only identifiers refuse a leading digit: "1abc" fails here but passes isDatabaseName.
  if (text[0] >= '0' && text[0] <= '9') return false;
  for (char c : text)
    if (!isWordChar(c)) return false;
  return true;
}

bool isDatabaseName(const std::string& text) {
  using namespace names_detail;
  if (text.empty() || text.size() > kMaxNameLength) return false;
  if (text[0] == '.' || text[0] == '-') return false;
  if (text.find("..") != std::string::npos) return false;
  for (char c : text)
    if (!isWordChar(c) && c != '.' && c != '-') return false;
  return true;
}

void checkIdentifierName(const std::string& kind, const std::string& text) {
  if (!isIdentifierName(text)) names_detail::refuse(kind, text);
}

void checkDatabaseName(const std::string& kind, const std::string& text) {
  if (!isDatabaseName(text)) names_detail::refuse(kind, text);
}

std::string confinedPath(const std::string& root, const std::vector<std::string>& components,
                         const std::string& kind, const std::string& text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // weakly_canonical accepts a tail that does not exist yet. The root must be resolved the same
  // way as the result, because the two are compared component by component below.
  fs::path base = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) names_detail::refuse(kind, text);
  fs::path path = base;
  for (const std::string& c : components) {
    if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos) names_detail::refuse(kind, text);
    path /= c;
    struct stat st;
    // lstat reports the link itself, where stat would follow it. A component that does not exist
    // yet fails lstat and passes.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) names_detail::refuse(kind, text);
  }
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) names_detail::refuse(kind, text);
  // Under the root: the root's components are a prefix of the resolved path's.
  auto r = resolved.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++r)
    if (r == resolved.end() || *r != *b) names_detail::refuse(kind, text);
  // A result equal to the root is refused too, as with an empty component list.
  if (r == resolved.end()) names_detail::refuse(kind, text);
  return resolved.string();
}

std::string confinedFile(const std::string& root, const std::string& relative) {
  auto refuse = [&]() -> RuntimeException {
    return RuntimeException("The path '" + relative + "' leaves the directory '" + root + "'.");
  };
  if (relative.empty() || relative[0] == '/') throw refuse();
  std::string path = root;
  // The <= gives a trailing slash one more round: for "a/", `at` reaches 2, the part is empty and
  // the path is refused.
  for (size_t at = 0; at <= relative.size();) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(at, end - at);
    // A NUL would end the C string given to lstat early, so a different path would be tested.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) throw refuse();
    path += "/" + part;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) throw refuse();
    at = end + 1;
  }
  return path;
}

}  // namespace vlm::storage
