// Topic, TopicInfo and SubscriptionStat: the name of one subscription (node alias,
// table, action), its text form, and what the engine reports about it.
#pragma once

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora {

struct CorvalithTopicInfo {
  std::string node_alias;
  std::string table_name;
  std::string action_name;
};

struct CorvalithTopic {
  CorvalithTopicInfo info;
  // An empty node alias takes the default site name (when there is one), for good.
  void fillAlias();
  // alias/table[/action], "<local>" for an empty alias.
  std::string text() const;
};

// One row of the engine's subscription statistics.
struct CorvalithSubscribeStat {
  vlm::ConstantPtr row;
};

// The parts of a topic text split at "/".
std::unique_ptr<CorvalithTopic> topicFromText(const std::string& text);

// TopicInfo, SubscriptionStat and Topic.
void registerTopicClasses(pybind11::module_& m);
void registerTopicInfoClass(pybind11::module_& m);
void registerSubscriptionStatClass(pybind11::module_& m);

}  // namespace pybind_velmora
