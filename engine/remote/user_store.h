// The users that may log in to this engine's remote server, read from the user file
// named by the start-up option "-userFile". Each line holds one user:
//
//   name:pbkdf2-sha256:iterations:salt-hex:hash-hex[:role]
//
// where hash is PBKDF2-HMAC-SHA-256 of the password with that salt and iteration
// count (any length of 16 bytes or more), and role is "admin" for an administrator or
// "user" (the default: lines without a role, as files written before roles existed
// hold, are ordinary users). Blank lines and lines starting with '#' are ignored. The file never holds a password, and nothing here logs or reports
// one.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vlm {

class UserStore {
 public:
  // Reads the user file; RuntimeException naming the file and line of a malformed
  // entry (without repeating its text) or a user defined twice.
  static UserStore load(const std::string& path);
  // Parses the text of a user file; `origin` names it in messages.
  static UserStore parse(const std::string& text, const std::string& origin);

  bool empty() const noexcept { return users_.empty(); }
  size_t size() const noexcept { return users_.size(); }
  bool hasUser(const std::string& name) const { return users_.count(name) != 0; }
  // Whether `password` is the password of `user`. Takes the same time whether or not
  // the user exists, and compares hashes in constant time.
  bool verify(const std::string& user, const std::string& password) const;
  // Whether `user` is an administrator (false for unknown users).
  bool isAdmin(const std::string& user) const;

  // Iteration counts accepted in the file.
  static constexpr uint32_t MIN_ITERATIONS = 1000;
  static constexpr uint32_t MAX_ITERATIONS = 10000000;

 private:
  struct Entry {
    uint32_t iterations;
    std::string salt;
    std::string hash;
    bool admin = false;
  };
  std::map<std::string, Entry> users_;
};

}  // namespace vlm
