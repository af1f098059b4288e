// One-line descriptions of the stream-engine builtins.
#include "engine/functions/registry.h"

namespace vlm::streaming::engine_descriptions_detail {

// Pairs the name of each stream-engine builtin with the one-line text that describes it, in a
// single namespace-scope object built from the whole list. The names are plain strings that
// nothing here compares with the registrations: createCrossSectionalEngine, for one, is registered
// in cross_sectional_engine.cpp, so a builtin that is renamed there needs its entry changed here
// as well.
const FunctionDescriptions descriptions{
    {"appendMsg", "Feeds a stream engine with one message (a table or a list of columns)."},
    {"createCrossSectionalEngine", "Creates an engine that computes metrics over the latest row of every key on each trigger."},
    {"createReactiveStateEngine", "Creates an engine that gives, for each appended row, its key and metrics stepped per key."},
    {"createStreamBroadcastEngine", "Creates an engine that appends every batch to each of its output tables."},
    {"createTimeSeriesEngine", "Creates an engine that aggregates each key's rows over time windows closed by later rows."},
    {"dropStreamEngine", "Drops the stream engine of that name and releases its outputs."},
    {"getStreamEngine", "The stream engine of that name."},
    {"getStreamEngineStat", "A dictionary from engine type name to a table of the statistics of its engines."},
    {"streamFilter", "Creates an engine that hands the rows of each batch that pass each filter to its handler."},
};

}  // namespace vlm::streaming::engine_descriptions_detail
