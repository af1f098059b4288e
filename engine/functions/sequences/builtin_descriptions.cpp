// One-line descriptions of the sequences builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::sequences_descriptions {

// Each entry pairs a builtin's name with its line of text. The names are plain strings, so the
// compiler does not notice one that differs from the name in a FunctionRegistrar table, such as
// the one in sequence_breadth_functions.cpp. The "!" is part of the name: ffill and ffill! are two
// entries, and the text of the second says that it works in place. Entries are in byte order, with
// capitals before small letters, which is why cumPositiveStreak precedes cumfirstNot and ifNull
// precedes ifirstHit. The object sits at namespace scope, so it is constructed during static
// initialization, without a call from this code.
const FunctionDescriptions descriptions{
    {"bfill!", "Fills nulls with the next non-null value, in place."},
    {"cumPositiveStreak", "Length of the run of positive values ending at each position."},
    {"cumfirstNot", "First element so far that is neither null nor k."},
    {"cumlastNot", "Last element so far that is neither null nor k."},
    {"deltas", "Difference of each element and the one before it."},
    {"dropna", "Removes nulls from a vector, or rows or columns holding nulls from a matrix or table."},
    {"dynamicGroupCumcount", "Running count of items per group as items move between groups."},
    {"dynamicGroupCumsum", "Running totals per group as values move between groups."},
    {"ffill", "Fills nulls with the last non-null value before them."},
    {"ffill!", "Fills nulls with the last non-null value before them, in place."},
    {"fill!", "Assigns a value at an index in place."},
    {"firstHit", "First element for which a comparison with a target is true."},
    {"ifNull", "Nulls replaced by a value."},
    {"ifirstHit", "Position of the first element for which a comparison with a target is true."},
    {"ifirstNot", "Position of the first non-null element; -1 when none."},
    {"ilastNot", "Position of the last non-null element; -1 when none."},
    {"isNull", "Whether each element is null."},
    {"isPeak", "Whether each element is above both neighbours."},
    {"isValid", "Whether each element is not null."},
    {"isValley", "Whether each element is below both neighbours."},
    {"lfill", "Nulls between two values filled by linear interpolation."},
    {"lfill!", "Fills nulls between two values by linear interpolation, in place."},
    {"maxPositiveStreak", "Length of the longest run of positive values."},
    {"move", "Elements moved a number of positions (nulls fill the gap)."},
    {"next", "Each element's successor: elements moved one position earlier."},
    {"nextState", "Value of the run of equal values that follows each element's run."},
    {"nullFill", "Nulls replaced by a value."},
    {"nullFill!", "Replaces nulls by a value, in place."},
    {"percentChange", "Relative change of each element against the one n positions before."},
    {"prev", "Each element's predecessor: elements moved one position later."},
    {"prevState", "Value of the run of equal values that precedes each element's run."},
    {"ratios", "Ratio of each element to the one before it."},
    {"segment", "Position (or number) of the run of equal values each element belongs to."},
    {"stretch", "A vector spread evenly over n elements."},
    {"sumbars", "Number of values back from each position whose sum reaches Y."},
    {"valueChanged", "Whether each element differs from its neighbour(s)."},
    {"wcovar", "Weighted covariance of two vectors."},
};

}  // namespace vlm::sequences_descriptions
