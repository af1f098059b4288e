// Topics: the name of one subscription, "alias/table/action". The alias of a local
// subscription is the node alias (or "<local>" while there is none); "", "<local>"
// and the node alias all name this node when a topic text is read back.
#pragma once

#include <string>

namespace vlm::streaming {

struct Topic {
  std::string alias;
  std::string table;
  std::string action;

  // The parts of a topic text split at "/" (missing parts stay empty).
  static Topic parse(const std::string& text);
  // A topic of this node for a table and action, with the current alias.
  static Topic local(const std::string& table, const std::string& action);
  // alias/table/action, the alias "<local>" when empty, no "/action" when empty.
  std::string text() const;
  // The key that names the subscription on this node whatever alias the text used.
  std::string localKey() const { return table + "/" + action; }
};

}  // namespace vlm::streaming
