// The local node alias: a process-wide name of this engine that subscription topics
// carry ("alias/table/action", or "<local>/table/action" while it is empty). It needs
// no running runtime and is fixed into a topic when the subscription is made.
#pragma once

#include <string>

namespace vlm::streaming {

void setNodeAlias(const std::string& alias);
std::string getNodeAlias();
// The alias as topics show it: the node alias, or "<local>" when it is empty.
std::string topicAlias();
// Whether a topic's alias names this node: "", "<local>" or the node alias.
bool isLocalAlias(const std::string& alias);

}  // namespace vlm::streaming
