// The columns and simple conditions a query hands to a table that reads only what a
// query needs (a ScanSource, such as a database table). Built once when the query is
// compiled; the conditions' constant sides are evaluated each time the query runs.
// When the where clause is nothing but such conditions (joined by and), the table may
// also leave out the single rows that fail them.
//
// Names anywhere in the query are the columns it may read ("*", nested queries,
// functions and metacode make it read every column). Conditions are the where
// clause's comparisons (=, <, <=, >, >=, in, between) of a column, or of date(),
// month() ... of a column, with a constant side that is a literal or a variable, taken
// from the where clause's parts up to the first part that is not made of them alone
// (the parts apply in order, and that one may depend on other rows). The table may
// skip only what cannot meet them; the where clause still filters, unless the table
// tested every one of its conditions on every row it gave back (whereIsEvery).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/script/code.h"
#include "engine/tables/scan_request.h"

namespace vlm::script {

struct ScanHint {
  std::string column;
  std::string function;
  ScanCondition::Op op = ScanCondition::Op::Eq;
  ExprCode value;          // the constant side, compiled outside the query
  std::string valueName;   // when the constant side is a bare name
};

struct ScanHints {
  bool allColumns = false;
  std::vector<std::string> columns;
  std::vector<ScanHint> conditions;
  // Every part of the where clause is one of the conditions.
  bool whereIsConditions = false;
};

class SelectNode;

// The columns a query reads from its table (allColumns when that is not known), with
// no conditions.
ScanRequest columnsReadBy(const SelectNode& query);

// The request for `table`: conditions whose constant side cannot be evaluated, or
// names one of the table's columns, are left out.
ScanRequest scanRequest(const ScanHints& hints, Frame& frame, const Table& table);

// Whether `request` (from scanRequest) holds the whole where clause: it is conditions
// alone, and every one of them is in the request.
bool whereIsEvery(const ScanHints& hints, const ScanRequest& request);

}  // namespace vlm::script
