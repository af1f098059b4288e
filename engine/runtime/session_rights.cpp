/*
 * Decides what the running thread may reach: a thread-local pointer holds the bound rights,
 * RightsScope swaps it and puts it back, and resolvePath and checkConnection consult it through
 * current. With nothing bound, full rights apply. The pointer only borrows, so the rights given to
 * a scope must outlive that scope.
 */
#include "engine/runtime/session_rights.h"

#include "engine/runtime/session.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm {

namespace session_rights_detail {

thread_local const SessionRights* bound = nullptr;

const SessionRights& fullRights() {
  static const SessionRights rights = SessionRights::full();
  return rights;
}

// Whether `path` is `root` or lies below it (both canonical).
bool isUnder(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Compares whole path elements, not characters: /data/ab is not under /data/a, while /data/a/x
  // is. An empty root would match every path; resolvePath rejects that case before it gets here.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last element of a root ending in a separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

constexpr const char* WHO = "remote sessions of users who are not administrators";

}  // namespace session_rights_detail

const SessionRights& Session::getRights() const { return rights_ ? *rights_ : session_rights_detail::fullRights(); }

// Stores a copy and drops the session's hold on the old one, so this must not run while a scope
// still borrows what getRights returned.
void Session::setRights(const SessionRights& rights) { rights_ = std::make_shared<const SessionRights>(rights); }

RightsScope::RightsScope(const SessionRights& rights) noexcept : previous_(session_rights_detail::bound) {
  // Once restricted, a thread stays restricted until the restricted run ends.
  if (!previous_ || !previous_->restricted) session_rights_detail::bound = &rights;
}

// Right even when the constructor bound nothing, since the pointer then still equals previous_.
// Nested scopes must end in reverse order, on the thread that made them.
RightsScope::~RightsScope() { session_rights_detail::bound = previous_; }

namespace session_rights {

const SessionRights& current() noexcept {
  using namespace session_rights_detail;
  return bound ? *bound : fullRights();
}

std::filesystem::path resolvePath(const std::string& function, const std::string& text) {
  using namespace session_rights_detail;
  const SessionRights& rights = current();
  std::filesystem::path path(text);
  if (!rights.restricted) {
    if (path.is_relative() && !Util::WORKING_DIR.empty()) path = std::filesystem::path(Util::WORKING_DIR) / path;
    return path;
  }
  if (rights.fileRoot.empty())
    throw RuntimeException(function + ": " + WHO +
                           " may not touch files on this server (it was started without -remoteFileDir).");
  if (path.is_relative()) path = rights.fileRoot / path;
  std::error_code error;
  // weakly_canonical accepts a path whose tail does not exist yet, so a file about to be created
  // can be checked too. With root /srv/r, the text ../x resolves to /srv/x and is refused.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error || !isUnder(resolved, rights.fileRoot))
    throw RuntimeException(function + ": [" + text + "] is outside the directory that " + WHO + " may use: [" +
                           rights.fileRoot.string() + "].");
  return resolved;
}

void checkConnection(const std::string& function) {
  if (current().restricted)
    throw RuntimeException(function + ": " + session_rights_detail::WHO +
                           " may not open connections to other servers.");
}

}  // namespace session_rights

}  // namespace vlm
