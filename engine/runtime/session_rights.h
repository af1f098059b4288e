// What a session may reach outside the engine: the files of the server and other
// hosts. Local sessions and sessions of administrators may reach everything; remote
// sessions of other users may touch files only under one directory given when the
// server starts (none when it was not given) and may not open connections.
//
// A session binds its rights to the thread that runs its script (LocalSession does,
// for every run and call), and every builtin that touches the file system or opens a
// connection asks here first: file paths through resolvePath (engine/functions/files/
// file_access.h wraps it for builtin arguments), connections through checkConnection.
// Work a session leaves to run later on another thread must bind its rights there too.
#pragma once

#include <filesystem>
#include <string>

namespace vlm {

struct SessionRights {
  bool restricted = false;
  // For a restricted session: the only directory whose files it may touch, in
  // canonical form; empty when it may touch none.
  std::filesystem::path fileRoot;

  static SessionRights full() { return SessionRights(); }
  static SessionRights limitedTo(std::filesystem::path fileRoot) { return SessionRights{true, std::move(fileRoot)}; }
};

// Binds `rights` to the calling thread until the scope ends. Scopes nest, and a run
// inside a restricted run stays restricted whatever rights it brings.
class RightsScope {
 public:
  explicit RightsScope(const SessionRights& rights) noexcept;
  ~RightsScope();
  RightsScope(const RightsScope&) = delete;
  RightsScope& operator=(const RightsScope&) = delete;

 private:
  const SessionRights* previous_;
};

namespace session_rights {

// The rights bound to the calling thread (full rights when none are).
const SessionRights& current() noexcept;

// The file that `text` names for the running session: a relative path starts at the
// working directory, or at the file root for a restricted session. For a restricted
// session the path is resolved (symbolic links and "..") and must lie under the root;
// otherwise RuntimeException "<function>: ..." naming the rule.
std::filesystem::path resolvePath(const std::string& function, const std::string& text);

// Throws RuntimeException "<function>: ..." when the running session may not open
// connections to other hosts.
void checkConnection(const std::string& function);

}  // namespace session_rights

}  // namespace vlm
