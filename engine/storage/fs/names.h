// Names that reach the file system: the rules user text must follow before it names a
// directory or file, and the confinement of resolved paths to their root.
#pragma once

#include <string>
#include <vector>

namespace vlm::storage {

// [A-Za-z_][A-Za-z0-9_]{0,127}: catalog, table, stream table and stream engine names.
bool isIdentifierName(const std::string& text);
// [A-Za-z0-9_][A-Za-z0-9_.-]{0,127} without "..": database and schema names.
bool isDatabaseName(const std::string& text);

// "Invalid <kind> name '<text>'." unless the text passes the rule of its kind.
void checkIdentifierName(const std::string& kind, const std::string& text);
void checkDatabaseName(const std::string& kind, const std::string& text);

// root/components..., refused ("Invalid <kind> name '<text>'.", `text` naming the user
// text) unless the result lies under `root` once resolved (weakly_canonical) and no
// component below the root that exists is a symbolic link.
std::string confinedPath(const std::string& root, const std::vector<std::string>& components,
                         const std::string& kind, const std::string& text);

// root/relative for a path that stored metadata holds (a commit log, a backup): refused
// ("The path '<relative>' leaves the directory '<root>'.") unless it is relative, its
// components are neither empty, "." nor "..", and no component below the root that
// exists is a symbolic link. Checked before any file is opened or created there.
std::string confinedFile(const std::string& root, const std::string& relative);

}  // namespace vlm::storage
