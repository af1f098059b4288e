// SubscriptionHelper: the publisher, table, action, handler and options of one
// subscription, set through keyword options of the entry points and the fluent
// methods; submit subscribes through the engine and returns the Topic.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "engine/values/constant.h"

namespace pybind_velmora {

struct CorvalithSubscribeHelper {
  vlm::ConstantPtr server;
  vlm::ConstantPtr table;
  std::string table_name;
  std::string action_name;
  vlm::ConstantPtr handler;
  long long offset = -1;
  bool msg_as_table = false;
  long long batch_size = 0;
  long long throttle = 1;
  long long hash = -1;
  bool reconnect = false;
  vlm::ConstantPtr filter;
  bool persist_offset = false;
  bool time_trigger = false;
  bool handler_need_msg_id = false;
  std::string user_id;
  std::string password;
  bool udp = false;

  // Stores a filter by the filter rule; "Invalid filter." leaves the previous one.
  void setFilter(const pybind11::object& value);
  // Applies the keyword options in the dictionary's order.
  void applyOptions(const pybind11::dict& options);
  // The collector nodes of the handler and filter functions (collected_references.h),
  // made again by noteFunctions() once either is set.
  pybind11::object handlerNode;
  pybind11::object filterNode;
  void noteFunctions();
  // For the garbage collector: the collector nodes of the handler and filter.
  int traversePython(visitproc visit, void* arg) const;
  void clearPython() {}
};

// The three entry points.
std::unique_ptr<CorvalithSubscribeHelper> subscribeWithConnection(const pybind11::object& server,
                                                                  const std::string& tableName,
                                                                  const std::string& actionName,
                                                                  const pybind11::object& handler,
                                                                  const pybind11::kwargs& options);
class CorvalithConstant;
std::unique_ptr<CorvalithSubscribeHelper> subscribeWithTable(const CorvalithConstant& table,
                                                             const std::string& actionName,
                                                             const pybind11::object& handler,
                                                             const pybind11::kwargs& options);

// The whole-number throttle of a float of seconds; NaN and values outside the signed
// 64-bit range are refused ("throttle must be a finite number of seconds.").
long long throttleSeconds(double seconds);

void registerSubscriptionHelperClass(pybind11::module_& m);

}  // namespace pybind_velmora
