/*
 * Turns the text of a user file into a map from user name to salt, hash, iteration count and admin
 * flag, and answers login questions from it. load reads the whole file and hands it to parse,
 * which stops with an exception at the first bad line, so a caller gets a complete store or none.
 * verify derives a hash from the offered password with the entry's own parameters and compares it
 * with the stored one. Neither query changes the map.
 */
#include "engine/remote/user_store.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "engine/codecs/binary_text.h"
#include "engine/codecs/crypto.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm {

namespace user_store_detail {

constexpr const char* SCHEME = "pbkdf2-sha256";
constexpr const char* ADMIN_ROLE = "admin";
constexpr const char* USER_ROLE = "user";
constexpr size_t MIN_HASH_BYTES = 16;
constexpr size_t MAX_HASH_BYTES = 64;

// The length is counted in bytes. Control characters, space, colon and DEL are refused, while
// bytes from 0x80 up pass, so UTF-8 names are accepted. The loop variable must be unsigned: where
// char is signed, those bytes would be negative and fail the first comparison.
bool validUserName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == ':' || c == 0x7F) return false;
  return true;
}

}  // namespace user_store_detail

UserStore UserStore::parse(const std::string& text, const std::string& origin) {
  using namespace user_store_detail;
  UserStore store;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the reported number matches the one an editor shows.
    ++lineNo;
    line = Util::trim(line);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "Line " + std::to_string(lineNo) + " of the user file [" + origin + "]";
    std::vector<std::string> fields = Util::split(line, ':');
    // The field count is tested first, which makes fields[1] valid to read here and fields[0] to
    // fields[4] valid below.
    if ((fields.size() != 5 && fields.size() != 6) || fields[1] != SCHEME)
      throw RuntimeException(where + " is not of the form name:pbkdf2-sha256:iterations:salt-hex:hash-hex[:role].");
    if (fields.size() == 6 && fields[5] != ADMIN_ROLE && fields[5] != USER_ROLE)
      throw RuntimeException(where + " has an unknown role: the roles are admin and user.");
    if (!validUserName(fields[0]))
      throw RuntimeException(where + " has an invalid user name: names are 1 to 128 characters without spaces or ':'.");
    const std::string& iterationText = fields[2];
    // At most 9 digits keep the value at 999999999 or less, which fits uint32_t and cannot make
    // stoul throw. Other text, such as "x", becomes 0 and is then refused by the range check
    // below.
    bool digits = !iterationText.empty() && iterationText.size() <= 9 &&
                  iterationText.find_first_not_of("0123456789") == std::string::npos;
    uint32_t iterations = digits ? static_cast<uint32_t>(std::stoul(iterationText)) : 0;
    if (iterations < MIN_ITERATIONS || iterations > MAX_ITERATIONS)
      throw RuntimeException(where + " needs an iteration count from " + std::to_string(MIN_ITERATIONS) + " to " +
                             std::to_string(MAX_ITERATIONS) + ".");
    Entry entry{iterations, "", "", fields.size() == 6 && fields[5] == ADMIN_ROLE};
    // The decoder knows nothing of the file, so its message is rethrown with the line and file in
    // front.
    try {
      entry.salt = codecs::hexDecode(fields[3]);
      entry.hash = codecs::hexDecode(fields[4]);
    } catch (const RuntimeException& e) {
      throw RuntimeException(where + ": " + e.message());
    }
    if (entry.salt.empty()) throw RuntimeException(where + " needs a salt.");
    if (entry.hash.size() < MIN_HASH_BYTES || entry.hash.size() > MAX_HASH_BYTES)
      throw RuntimeException(where + " needs a hash of 16 to 64 bytes.");
    // emplace leaves an existing entry alone and reports false, so a repeated name is an error
    // instead of one line silently winning.
    if (!store.users_.emplace(fields[0], std::move(entry)).second)
      throw RuntimeException(where + " defines the user [" + fields[0] + "] a second time.");
  }
  return store;
}

UserStore UserStore::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RuntimeException("Failed to open the user file [" + path + "].");
  std::ostringstream text;
  // An empty file gives empty text, which parses to a store without users.
  text << in.rdbuf();
  if (in.bad()) throw RuntimeException("Failed to read the user file [" + path + "].");
  return parse(text.str(), path);
}

bool UserStore::isAdmin(const std::string& user) const {
  auto it = users_.find(user);
  return it != users_.end() && it->second.admin;
}

bool UserStore::verify(const std::string& user, const std::string& password) const {
  // An unknown user is checked against a stand-in entry that no password matches, with
  // the cost of a configured user, so that the answer takes as long as for a known one.
  auto it = users_.find(user);
  const Entry standIn{users_.empty() ? MIN_ITERATIONS : users_.begin()->second.iterations, std::string(16, '\0'),
                      std::string()};
  const Entry& entry = it == users_.end() ? standIn : it->second;
  std::string computed = crypto::pbkdf2(crypto::Digest::SHA256, password, entry.salt, entry.iterations,
                                         entry.hash.empty() ? 32 : entry.hash.size());
  bool match = crypto::constantTimeEqual(computed, entry.hash);
  // The lookup result is applied only after the derivation and the comparison; returning early for
  // an unknown user would skip that work and reveal that the name does not exist.
  return it != users_.end() && match;
}

}  // namespace vlm
