// One-line descriptions of the rows builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::rows_descriptions {

// Constructing this object copies the entries into the registry under its lock, so the table can
// be filled before or after the functions themselves are registered. Entries are matched by name
// alone: a misspelt name is stored without complaint and leaves the real function undescribed.
// When a name is repeated, here or in another table, the first text is kept and the name is added
// to the list that conflictingDescriptions returns. The order of the lines does not affect
// lookups, since the registry keeps them in a map sorted by name.
const FunctionDescriptions descriptions{
    {"euclidean", "Euclidean distance between two vectors."},
    {"rowAlign", "Aligns the price levels of two order books row by row."},
    {"rowAnd", "Whether all non-null values of each row are true."},
    {"rowAt", "Positions of the true values of each row."},
    {"rowAvg", "Mean of each row."},
    {"rowBeta", "Regression slope of each row of Y on the row of X."},
    {"rowCorr", "Correlation of each pair of rows."},
    {"rowCount", "Number of non-null values of each row."},
    {"rowCovar", "Sample covariance of each pair of rows."},
    {"rowDenseRank", "Ranks without gaps within each row."},
    {"rowDot", "Inner product of each pair of rows."},
    {"rowEuclidean", "Euclidean distance of each pair of rows."},
    {"rowGroupby", "Applies a function to the values of each row grouped by ids."},
    {"rowImax", "Column of each row's first largest value."},
    {"rowImaxLast", "Column of each row's last largest value."},
    {"rowImin", "Column of each row's first smallest value."},
    {"rowIminLast", "Column of each row's last smallest value."},
    {"rowKurtosis", "Kurtosis of each row."},
    {"rowMax", "Largest value of each row."},
    {"rowMin", "Smallest value of each row."},
    {"rowMove", "Each row's values moved a number of places."},
    {"rowNext", "Each row's values moved one place to the left."},
    {"rowOr", "Whether some non-null value of each row is true."},
    {"rowPrev", "Each row's values moved one place to the right."},
    {"rowProd", "Product of each row."},
    {"rowRank", "Rank of each value within its row."},
    {"rowSize", "Number of values of each row, nulls included."},
    {"rowSkew", "Skewness of each row."},
    {"rowStd", "Sample standard deviation of each row."},
    {"rowStdp", "Population standard deviation of each row."},
    {"rowSum", "Sum of each row."},
    {"rowSum2", "Sum of squares of each row."},
    {"rowTanimoto", "Tanimoto similarity of each pair of rows."},
    {"rowVar", "Sample variance of each row."},
    {"rowVarp", "Population variance of each row."},
    {"rowWavg", "Weighted average of each row."},
    {"rowWsum", "Weighted sum of each row."},
    {"rowXor", "Whether an odd number of each row's non-null values are true."},
    {"tanimoto", "Tanimoto similarity of two vectors."},
};

}  // namespace vlm::rows_descriptions
