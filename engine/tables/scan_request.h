// What a query asks of a table that can read less than all of itself, such as a
// database table: the columns the query references and simple conditions that let the
// table skip whole partitions and files. The table may give back more rows than the
// conditions keep (never fewer): the query still applies its where clause, unless the
// table says every row it gave back meets them (rowsMeetConditions).
#pragma once

#include <string>
#include <vector>

#include "engine/tables/table.h"

namespace vlm {

struct ScanCondition {
  enum class Op { Eq, Lt, Le, Gt, Ge, In, Between };
  std::string column;
  // "" for the column itself, or the name of a conversion applied to it first
  // ("date", "month", ...).
  std::string function;
  Op op = Op::Eq;
  ConstantPtr value;  // a scalar; In: a vector; Between: a pair or two-element vector
};

struct ScanRequest {
  bool allColumns = true;
  std::vector<std::string> columns;  // when not all: the columns needed (possibly none)
  std::vector<ScanCondition> conditions;  // all must hold
  // The table may also leave out single rows that fail the conditions, not only whole
  // partitions and files: the where clause is these conditions and other tests of each
  // row alone, so the rows left out change nothing the query computes.
  bool rowsMayGo = false;
  // When set (with rowsMayGo): the scan sets it to whether every row it gives back
  // meets every condition, each tested on every row with the where clause's outcome
  // (no null or NaN among the tested values, which the where clause decides itself).
  // A where clause made of these conditions alone need not test them again then.
  bool* rowsMeetConditions = nullptr;
  // When not empty: only the rows of these partitions (directories relative to the
  // table; a directory of the first levels stands for every partition below it).
  std::vector<std::string> partitions;
};

// The refusal of update and delete on database tables.
extern const char* const kDatabaseUpdateRefused;

// A table that reads through scan() in queries.
class ScanSource {
 public:
  // A table made for this request alone: nothing else holds its columns, so the
  // query may hand them on as its result.
  virtual TablePtr scan(const ScanRequest& request) const = 0;

 protected:
  ~ScanSource() = default;
};

}  // namespace vlm
