// One-line descriptions of the streaming builtins that engine/streaming registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::streaming_descriptions {

// Pairs of a builtin's name and its one-line text, handed to the FunctionDescriptions constructor
// as the object is built. The object sits at namespace scope, so it is built during static
// initialization; nothing here may depend on another source file's statics being ready. The name
// string is the sole link between a text and its builtin, so renaming a builtin means changing the
// string here as well. Some texts differ in one point that users rely on, such as
// disableTablePersistence, which leaves the files, and clearTablePersistence, which deletes them;
// keep that contrast when rewording.
const FunctionDescriptions descriptions{
    {"streamTable", "A stream table of capacity:size, names and types, or with the rows of a table."},
    {"keyedStreamTable", "A stream table that keeps the first row of each key and drops later ones."},
    {"latestKeyedStreamTable", "A stream table that keeps a row only when it is later than its key's latest."},
    {"enableTablePersistence", "Writes a stream table's rows to disk, recovering what its directory holds."},
    {"enableTableCachePurge", "Keeps a stream table's memory to its last rows or a time window."},
    {"disableTablePersistence", "Stops writing a stream table's rows to disk; the files stay."},
    {"clearTablePersistence", "Stops writing a stream table's rows to disk and deletes its files."},
    {"setStreamTableTimestamp", "Names the column that each append fills with the append time."},
    {"setStreamTableFilterColumn", "Names the column that subscription value and range filters test."},
    {"getStreamTableProperty", "A dictionary of a stream table's settings and row counts."},
    {"getPersistenceMeta", "A dictionary of a stream table's persistence state."},
    {"subscribeTable", "Subscribes a handler to a shared stream table; gives the topic."},
    {"unsubscribeTable", "Cancels the subscription of a table and action."},
    {"getStreamingStat", "A dictionary of tables on subscriptions, published tables and persistence."},
    {"getTopicProcessedOffset", "The last message id a subscription processed (-1 before the first)."},
    {"removeTopicOffset", "Deletes the stored offset of a subscription topic."},
    {"replay", "Appends the rows of tables to output tables in time order, at full speed or a rate."},
};

}  // namespace vlm::streaming_descriptions
