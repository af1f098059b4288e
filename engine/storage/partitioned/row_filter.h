// The conditions of a scan that can be tested on the values of one row group as it is
// decoded, so that a scan leaves out the rows that fail them instead of handing every
// row to the query's where clause: comparisons (=, <, <=, >, >=, between) of a column
// itself with a constant, on integral columns (against integral constants, and against
// floating ones except LONG columns), DOUBLE columns (against numbers) and temporal
// columns (against a constant of the column's type). Other conditions are left to the
// where clause. A row whose value is null is always kept: the where clause, which
// still applies every condition, decides it.
#pragma once

#include <vector>

#include "engine/storage/partitioned/table_meta.h"
#include "engine/tables/scan_request.h"

namespace vlm::storage {

class RowFilter {
 public:
  // The tests of `conditions` on the columns `positions` of `meta` (tests name columns
  // by their index in `positions`).
  RowFilter(const TableMeta& meta, const std::vector<int>& positions, const std::vector<ScanCondition>& conditions);

  bool empty() const noexcept { return tests_.empty(); }
  // Whether every condition it was made of became a test.
  bool testsEvery() const noexcept { return testsEvery_; }
  // Whether column `column` (an index in `positions`) is tested.
  bool tests(size_t column) const;
  // Narrows `keep` (one flag per row of `values`, 1 for a row kept) to the rows whose
  // value in `values`, column `column`, may meet every test on that column. Answers
  // whether the rows kept are exactly those that meet them: not when `values` holds a
  // null or NaN (kept, for the where clause to decide) or is not one block.
  bool narrow(size_t column, const Vector& values, std::vector<char>& keep) const;

 private:
  enum class Domain { Integer, Floating };
  struct Test {
    size_t column;
    int type;
    Domain domain;
    ScanCondition::Op op;
    long long lo = 0, hi = 0;  // Integer: the constants (hi for Between)
    double dlo = 0, dhi = 0;   // Floating
  };
  // The test of one condition, when it is one this filter makes.
  void addTest(const TableMeta& meta, const std::vector<int>& positions, const ScanCondition& c);

  std::vector<Test> tests_;
  bool testsEvery_ = true;
};

}  // namespace vlm::storage
