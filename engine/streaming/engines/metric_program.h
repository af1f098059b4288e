// A metric of a stream engine compiled once, at the engine's creation, into a small
// program over the columns of the engine's schema. Its nodes are column and constant
// leaves, element-wise calls (operators, math, iif, casts ...) evaluated over a whole
// batch at once, and stateful calls: functions with a sequential kernel, stepped key
// by key with each key's own state (engine/functions/sequential). Window sizes, lags
// and other parameters of a stateful call must not depend on the rows.
//
// Refused at compilation with "Function '<f>' cannot be used in a reactive state
// engine metric." (the engine's name in the text): in the reactive engine aggregates
// (a group-wide value in bulk, a batch-wide one here) and order-dependent functions
// without a kernel (next, a shift into the future ...); everywhere script functions
// and Python functions (in bulk they would see a whole group, here only a batch).
//
// The time-series and cross-sectional engines compile aggregate metrics: aggregate
// calls (sum, avg, last ...) give one value per group of rows, computed for all groups
// at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/functions/sequential/step_kernel.h"
#include "engine_support/memory_budget.h"
#include "engine/tables/table.h"

namespace vlm::sql {
class GroupIndex;
}

namespace vlm::streaming {

class MetricProgram;
namespace metric_program_detail {
class MetricCompiler;
}
using MetricProgramPtr = std::shared_ptr<MetricProgram>;

// The states of the stateful calls of a set of programs for one key.
using KeyStates = memory_budget::TrackedVector<sequential::KernelStatePtr>;

// What a kind of engine accepts in its metrics.
struct MetricRules {
  const char* engine;             // "reactive state engine" ... for the refusals
  bool stateful = false;          // calls with a sequential kernel, stepped per key
  bool aggregates = false;        // aggregate calls, evaluated per group of rows
  bool orderDependent = false;    // order-dependent calls over all the rows at once
};

class MetricProgram {
 public:
  // Compiles `metric` (a code value) against `schema`; `heap` resolves names that are
  // no column (variables as constants, functions to refuse). Stateful calls take the
  // next state slots from `stateSlots`, which the caller shares among its programs.
  static MetricProgramPtr compile(Heap* heap, const ConstantPtr& metric, const TablePtr& schema,
                                  const MetricRules& rules, int& stateSlots);

  // The metric's text, as written.
  const std::string& text() const noexcept { return text_; }
  // The output name: the alias, else the column name when the metric is one, else "".
  const std::string& name() const noexcept { return name_; }
  // The schema columns the metric reads.
  const std::vector<INDEX>& columns() const noexcept { return columns_; }
  // The type of the values the metric gives.
  int resultType() const noexcept { return resultType_; }

  // The metric over the rows of a batch. `columns[c]` holds schema column c over the
  // batch's rows (those the program reads must be set); `runs` groups the rows key by
  // key and `keyStates[r]` is the state of the key of run r. A vector of one value per
  // row.
  ConstantPtr evaluate(const std::vector<ConstantPtr>& columns, const sequential::KeyRuns& runs,
                       KeyStates* const* keyStates) const;
  // Refuses a batch that a stateful call would refuse once stepping (a key's times
  // going back in a time window over a column), before any state changes. Same
  // arguments as evaluate.
  void checkBatch(const std::vector<ConstantPtr>& columns, const sequential::KeyRuns& runs,
                  KeyStates* const* keyStates) const;
  // Whether the metric gives one value per group of rows (it aggregates).
  bool aggregates() const noexcept { return grouped_; }
  // The metric over the rows of a table of schema columns split into groups: one value
  // per group when it aggregates, else one per row.
  ConstantPtr evaluateGroups(const std::vector<ConstantPtr>& columns, INDEX rows, const sql::GroupIndex& groups) const;
  // Gives every stateful call of the program its fresh state in `states`.
  void initStates(KeyStates& states) const;
  // Backs up the states of the program's stateful calls in states[i] into backups[i]
  // (as long), i < count, before a batch steps them in place under a
  // sequential::StateJournal; after a failed batch, once the journal is rolled back,
  // restoreStates puts each back.
  void backupStates(KeyStates* const* states, KeyStates* const* backups, INDEX count,
                    sequential::StateJournal& journal) const;
  void restoreStates(KeyStates& states, KeyStates& backups) const noexcept;
  // The bytes an evaluation takes per row of its batch, about (a value per step of the
  // program): for weighing a batch before its states change.
  long long rowBytes() const noexcept;

 private:
  struct Node;
  std::vector<Node> nodes_;  // children before their parents; the last node is the result
  std::vector<INDEX> columns_;
  std::string text_, name_;
  int resultType_ = DT_VOID;
  bool grouped_ = false;

  ConstantPtr run(const std::vector<ConstantPtr>& columns, INDEX rows, const sequential::KeyRuns* runs,
                  KeyStates* const* keyStates, const sql::GroupIndex* groups) const;
  friend class metric_program_detail::MetricCompiler;

 public:
  MetricProgram();
  ~MetricProgram();
};

// The code values of a metrics argument: one code value, or a vector or tuple of them.
// "<op>: metrics must be code (<...>) or a vector of code.".
std::vector<ConstantPtr> metricCodes(const ConstantPtr& metrics, const char* op);

}  // namespace vlm::streaming
