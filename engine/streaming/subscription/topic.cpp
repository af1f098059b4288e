/*
 * Splits a topic text into alias, table and action and joins them again, taking a local topic's
 * alias from topicAlias().
 */
#include "engine/streaming/subscription/topic.h"

#include "engine/streaming/node_alias.h"

namespace vlm::streaming {

Topic Topic::parse(const std::string& text) {
  Topic t;
  std::string* parts[] = {&t.alias, &t.table, &t.action};
  size_t start = 0;
  // For "n1/trades/add" the searches start at 0, 3 and 10; a fourth part would be dropped.
  for (int i = 0; i < 3; ++i) {
    size_t slash = text.find('/', start);
    *parts[i] = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return t;
}

Topic Topic::local(const std::string& table, const std::string& action) { return Topic{topicAlias(), table, action}; }

// An empty alias doesn't round-trip: parse() gives back the literal "<local>".
std::string Topic::text() const {
  std::string out = (alias.empty() ? std::string("<local>") : alias) + "/" + table;
  if (!action.empty()) out += "/" + action;
  return out;
}

}  // namespace vlm::streaming
