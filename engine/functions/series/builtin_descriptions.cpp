// One-line descriptions of the series builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::series_descriptions {

const FunctionDescriptions descriptions{
    {"align", "Two indexed series or matrices aligned on their row and column labels."},
    {"asFreq", "An indexed series at a regular frequency of its labels."},
    {"panel", "Long data laid out as labelled matrices of rows by columns."},
    {"resample", "Aggregates an indexed series or matrix into time bins."},
    {"rolling", "Applies a function over rolling count or time windows of an indexed series."},
    {"rollingPanel", "The rows of a table as panels of rolling windows per group."},
};

}  // namespace vlm::series_descriptions
