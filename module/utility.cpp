#include "module/utility.h"

#include <random>

#include "engine/runtime/shared_objects.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "module/thread_context.h"

namespace pybind_velmora {

namespace utility_detail {
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence that starts at `p` (lead pattern and continuation
// bytes only), or 0 when the byte must be escaped.
size_t sequenceLength(const std::string& text, size_t p) {
  unsigned char lead = static_cast<unsigned char>(text[p]);
  size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || p + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if (!isContinuation(static_cast<unsigned char>(text[p + i]))) return 0;
  return length;
}

// Generated names: "a000" to "ffff", the four-digit hexadecimal texts whose first digit
// is a letter.
constexpr uint64_t kNameCount = 6 * 16 * 16 * 16;
// Random draws that find held names before every name is looked at in turn.
constexpr int kDrawsBeforeSearch = 64;

// The four lower-case hexadecimal digits of `number` (below 0x10000).
std::string nameOfNumber(uint64_t number) {
  static const char HEX[] = "0123456789abcdef";
  std::string name(4, ' ');
  for (int i = 0; i < 4; ++i) name[i] = HEX[(number >> (12 - 4 * i)) & 0xF];
  return name;
}
}  // namespace utility_detail

std::string escapeInvalidUtf8(const std::string& text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t p = 0; p < text.size();) {
    size_t length = utility_detail::sequenceLength(text, p);
    if (length) {
      out.append(text, p, length);
      p += length;
      continue;
    }
    unsigned char byte = static_cast<unsigned char>(text[p++]);
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
  }
  return out;
}

std::string joinStrings(const std::string& separator, const std::vector<std::string>& parts) {
  if (parts.empty()) return "";
  size_t total = separator.size() * (parts.size() - 1);
  for (const auto& part : parts) total += part.size();
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string makeRandomVariableName() {
  // Four lower-case hexadecimal digits, as the start of a random UUID's text, that the
  // engine takes as a variable name (the first must be a letter) and that neither the
  // session nor the shared objects hold yet. The digits come from a per-thread
  // generator: a cryptographic draw per name would make every wrapped table without a
  // name several times slower. When draws keep finding held names (the space is nearly
  // full), every name is looked at once, from a random one on.
  using utility_detail::kDrawsBeforeSearch;
  using utility_detail::kNameCount;
  thread_local std::mt19937_64 random{std::random_device{}()};
  vlm::Session* session = getCurrentSession();
  const vlm::SharedObjectRegistry& shared = vlm::SharedObjectRegistry::instance();
  auto isFree = [&](const std::string& name) {
    return vlm::Util::isVariableCandidate(name) && !session->getHeap()->contains(name) && !shared.contains(name);
  };
  for (int draw = 0; draw < kDrawsBeforeSearch; ++draw) {
    std::string name = utility_detail::nameOfNumber(random() & 0xFFFF);
    if (isFree(name)) return name;
  }
  const uint64_t start = random() % kNameCount;
  for (uint64_t k = 0; k < kNameCount; ++k) {
    std::string name = utility_detail::nameOfNumber(0xA000 + (start + k) % kNameCount);
    if (isFree(name)) return name;
  }
  throw vlm::RuntimeException(
      "No name is free for a temporary object: all " + std::to_string(kNameCount) +
      " four-character names (a letter a-f and three hexadecimal digits) are held by session variables or shared "
      "objects.");
}

vlm::ConstantPtr lookupStringKey(const vlm::TablePtr& table, const std::string& columnName, const std::string& value) {
  vlm::ConstantPtr column = table->getColumn(columnName);
  auto* vector = dynamic_cast<vlm::Vector*>(column.get());
  if (!vector) return vlm::Util::voidConstant();
  vlm::INDEX row = vector->find(vlm::Util::createString(value));
  return row < 0 ? vlm::Util::voidConstant() : table->get(row);
}

}  // namespace pybind_velmora
