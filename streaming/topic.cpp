/*
 * Exposes stream subscriptions to Python by turning a three-part name into engine calls. The Topic
 * members that act on a subscription first fill in a missing node alias, because statistics and
 * offsets are looked up by the joined text and a different alias would give a different key. That
 * text or its parts then go to the engine as string constants on the current heap. Statistics come
 * back as one table row, which a separate Python object holds and reads column by column as its
 * properties are asked for.
 */
#include "streaming/topic.h"

#include "convert/wrapper_factory.h"
#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "module/exceptions.h"
#include "module/runtime.h"
#include "module/thread_context.h"
#include "module/utility.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace topic_detail {

vlm::ConstantPtr text(const std::string& value) { return vlm::Util::createString(value); }

// Takes the arguments by value because engine operations want a modifiable vector: callers can
// pass a braced list, and whatever the operation does to the vector stays in this copy.
vlm::ConstantPtr callEngine(vlm::ConstantPtr (*operation)(vlm::Heap*, std::vector<vlm::ConstantPtr>&),
                            std::vector<vlm::ConstantPtr> args) {
  return operation(getCurrentHeap(), args);
}

// Looks the column up by name on each read, so the names given in the property list must match the
// engine's statistics columns exactly.
vlm::ConstantPtr member(const CorvalithSubscribeStat& stat, const char* column) {
  return stat.row->getMember(vlm::Util::createString(column));
}

std::string statText(const CorvalithSubscribeStat& s, const char* column) { return member(s, column)->getString(); }
long long statNumber(const CorvalithSubscribeStat& s, const char* column) { return member(s, column)->getLong(); }
bool statFlag(const CorvalithSubscribeStat& s, const char* column) { return member(s, column)->getBool() != 0; }

}  // namespace topic_detail

using namespace topic_detail;

// Changes the topic itself, which is why the Python getters take a non-const reference. While
// there is no default site name the alias stays empty and the next call tries again; once set, a
// later change of the default has no effect on this topic.
void CorvalithTopic::fillAlias() {
  if (!info.node_alias.empty()) return;
  std::string site = defaultSiteName();
  if (!site.empty()) info.node_alias = site;
}

// With alias "n1", table "trades" and action "a" this gives "n1/trades/a"; without an action it
// gives "n1/trades", with no trailing slash. It does not fill the alias, so callers that need the
// engine's key call fillAlias() first.
std::string CorvalithTopic::text() const {
  std::string out = (info.node_alias.empty() ? std::string("<local>") : info.node_alias) + "/" + info.table_name;
  if (!info.action_name.empty()) out += "/" + info.action_name;
  return out;
}

std::unique_ptr<CorvalithTopic> topicFromText(const std::string& value) {
  auto topic = std::make_unique<CorvalithTopic>();
  std::vector<std::string> parts = value.empty() ? std::vector<std::string>() : vlm::Util::split(value, '/');
  std::string* fields[] = {&topic->info.node_alias, &topic->info.table_name, &topic->info.action_name};
  // "n1/trades/a" fills all three fields in order, "n1/trades" leaves the action empty, and a
  // fourth part or later is dropped without an error. The order of the pointers above decides
  // which part goes where.
  for (size_t i = 0; i < parts.size() && i < 3; ++i) *fields[i] = parts[i];
  return topic;
}

// Reading Topic.info converts to this class, so it must be registered before the first such read,
// or pybind11 raises a TypeError.
void registerTopicInfoClass(py::module_& m) {
  py::class_<CorvalithTopicInfo>(m, "TopicInfo", "The node alias, table name and action name of a topic.")
      .def_property_readonly("node_alias", [](const CorvalithTopicInfo& i) { return i.node_alias; })
      .def_property_readonly("table_name", [](const CorvalithTopicInfo& i) { return i.table_name; })
      .def_property_readonly("action_name", [](const CorvalithTopicInfo& i) { return i.action_name; });
}

// Values become plain Python text, numbers and flags, except the last failure's timestamp, which
// is wrapped as a value object and so keeps its engine type.
void registerSubscriptionStatClass(py::module_& m) {
  using S = CorvalithSubscribeStat;
  py::class_<S>(m, "SubscriptionStat", "The statistics of one subscription when they were read.")
      .def_property_readonly("worker_id", [](const S& s) { return statText(s, "workerId"); })
      .def_property_readonly("type", [](const S& s) { return statText(s, "type"); })
      .def_property_readonly("queue_depth_limit", [](const S& s) { return statNumber(s, "queueDepthLimit"); })
      .def_property_readonly("queue_depth", [](const S& s) { return statNumber(s, "queueDepth"); })
      .def_property_readonly("processed_msg_count", [](const S& s) { return statNumber(s, "processedMsgCount"); })
      .def_property_readonly("last_msg_id", [](const S& s) { return statNumber(s, "lastMsgId"); })
      .def_property_readonly("failed_msg_count", [](const S& s) { return statNumber(s, "failedMsgCount"); })
      .def_property_readonly("last_failed_msg_id", [](const S& s) { return statNumber(s, "lastFailedMsgId"); })
      .def_property_readonly("last_failed_timestamp",
                             [](const S& s) { return wrapConstant(member(s, "lastFailedTimestamp")); })
      .def_property_readonly("last_err_msg", [](const S& s) { return statText(s, "lastErrMsg"); })
      .def_property_readonly("msg_as_table", [](const S& s) { return statFlag(s, "msgAsTable"); })
      .def_property_readonly("batch_size", [](const S& s) { return statNumber(s, "batchSize"); })
      .def_property_readonly("throttle", [](const S& s) { return statNumber(s, "throttle"); })
      .def_property_readonly("hash", [](const S& s) { return statNumber(s, "hash"); })
      .def_property_readonly("filter", [](const S& s) { return statText(s, "filter"); })
      .def_property_readonly("persist_offset", [](const S& s) { return statFlag(s, "persistOffset"); })
      .def_property_readonly("time_trigger", [](const S& s) { return statFlag(s, "timeTrigger"); })
      .def_property_readonly("handler_need_msg_id", [](const S& s) { return statFlag(s, "handlerNeedMsgId"); });
}

void registerTopicClasses(py::module_& m) {
  using T = CorvalithTopic;
  // No constructor is bound here: Python code gets a Topic from the static methods below or from a
  // bound function that returns one.
  py::class_<T>(m, "Topic", "The name of one subscription: node alias, table and action.")
      .def_property_readonly("info",
                             [](T& t) {
                               t.fillAlias();
                               return t.info;
                             })
      .def_property_readonly("stat",
                             [](T& t) {
                               // Must come before the text is built, since the row is searched by
                               // that text and an unfilled alias would search for "<local>/..."
                               // instead.
                               t.fillAlias();
                               std::string topic = t.text();
                               vlm::ConstantPtr stats = callEngine(&vlm::OperatorImp::getStreamingStat, {});
                               vlm::ConstantPtr workers = stats->getMember(vlm::Util::createString("subWorkers"));
                               vlm::ConstantPtr row = lookupStringKey(workers.as<vlm::Table>(), "topic", topic);
                               // A missing pointer and a null value both count as not found, so a
                               // subscription that has ended raises an error rather than giving an
                               // object with empty statistics.
                               if (!row || row->isNull())
                                 throw BindProgrammingException("Subscription topic: '" + topic + "' does not exist.");
                               // Each read of stat asks the engine again and makes a new object;
                               // one kept by the caller goes on using the row it was given.
                               return std::make_unique<CorvalithSubscribeStat>(CorvalithSubscribeStat{row});
                             })
      .def(
          "unsubscribe",
          [](T& t, bool removeOffset) {
            t.fillAlias();
            // The table and action go as separate values here, unlike the offset calls, which pass
            // the joined topic text.
            callEngine(&vlm::OperatorImp::unsubscribeTable,
                       {text(""), text(t.info.table_name), text(t.info.action_name), vlm::Util::createBool(removeOffset)});
          },
          "Cancels the subscription at once (a call under way may still end); removes the stored\n"
          "offset unless remove_offset is False.",
          py::arg("remove_offset") = true)
      .def("remove_offset",
           [](T& t) {
             t.fillAlias();
             callEngine(&vlm::OperatorImp::removeTopicOffset, {text(t.text())});
           },
           "Deletes the stored offset of the subscription (nothing when there is none).")
      .def_property_readonly("processed_offset",
                             [](T& t) {
                               t.fillAlias();
                               return callEngine(&vlm::OperatorImp::getTopicProcessedOffset, {text(t.text())})->getLong();
                             })
      .def("__str__",
           [](T& t) {
             t.fillAlias();
             return t.text();
           })
      .def_static(
          "get_with_detail",
          [](const std::string& table, const std::string& action, const std::string& alias) {
            auto topic = std::make_unique<T>();
            // The fields are in the struct's order (alias, table, action), not in that of the
            // Python parameters (table, action, alias). An alias left empty is filled on the first
            // use of the topic.
            topic->info = CorvalithTopicInfo{alias, table, action};
            return topic;
          },
          "A Topic of these parts, taken as they are.", py::arg("table_name"), py::arg("action_name"),
          py::arg("node_alias") = "")
      .def_static(
          "get_with_topic", [](const std::string& topic) { return topicFromText(topic); },
          "A Topic of the parts of a topic text (alias/table/action).", py::arg("topic"));
}

}  // namespace pybind_velmora
