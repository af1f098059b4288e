// Registration of the streaming names: the stream-table functions and classes, the
// subscription helper, topics and their statistics.
#pragma once

#include <pybind11/pybind11.h>

namespace pybind_velmora {

// convert_stream_table, create_stream_table, subscribe_impl_with_conn,
// subscribe_impl_with_table, then StreamTableInfo, PersistenceMetaInfo, StreamTable,
// SubscriptionHelper, TopicInfo, SubscriptionStat and Topic.
void registerStreamingBindings(pybind11::module_& m);

}  // namespace pybind_velmora
