// The persistence, cache-purge, timestamp-column and filter-column methods of
// StreamTable: each checks and converts its Python arguments, calls one engine
// operation with the table first, and returns the table for chaining.
#pragma once

#include <pybind11/pybind11.h>

#include "streaming/stream_table_class.h"

namespace pybind_velmora::stream_table_settings {

void enablePersistence(const CorvalithStreamingTable& table, bool asynWrite, bool compress, long long cacheSize,
                       long long retentionMinutes, const std::string& flushMode, const pybind11::object& preCache,
                       const pybind11::object& purgeColumn, const pybind11::object& purgeInterval,
                       const pybind11::object& retentionTime);
void enableCachePurge(const CorvalithStreamingTable& table, long long cacheSize, const pybind11::object& purgeColumn,
                      const pybind11::object& purgeInterval, const pybind11::object& retentionTime);
void disablePersistence(const CorvalithStreamingTable& table);
void clearPersistence(const CorvalithStreamingTable& table);
void setTimestampColumn(const CorvalithStreamingTable& table, const std::string& name);
void setFilterColumn(const CorvalithStreamingTable& table, const std::string& name);

}  // namespace pybind_velmora::stream_table_settings
