/*
 * Splits each appended batch among filters and hands every filter's rows to its handler, a table
 * or a function. createStreamFilter checks the script arguments and compiles the conditions into a
 * definition, which the engine then owns. An append works in two phases: under the engine's lock
 * it picks rows and builds the tables to deliver, then without the lock it runs the handlers.
 * Filters are independent, so one row may reach several handlers or none.
 */
#include "engine/streaming/engines/stream_filter_engine.h"

#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/row_selection.h"
#include "engine/tables/column_values.h"
#include "engine/streaming/engines/engine_arguments.h"
#include "engine/streaming/operation_arguments.h"
#include "engine/util/util.h"
#include "engine/values/function_def.h"
#include "engine_support/exceptions.h"
#include "engine_support/memory_budget.h"

namespace vlm::streaming {

using namespace engine_arguments;

StreamFilterEngine::StreamFilterEngine(const std::string& name, const std::string& user, const TablePtr& schema,
                                       Definition definition)
    : AbstractStreamEngine("StreamFilter", name, user, schema), def_(std::move(definition)) {}

namespace stream_filter_engine_detail {

// The positions of the rows where `flags` (BOOL, one per row, or a scalar) is true,
// among those already picked.
std::vector<INDEX> narrowed(const std::vector<INDEX>& picked, const ConstantPtr& flags, INDEX rows) {
  // A scalar flag is spread over `rows` here, which is why the row count is passed along.
  std::vector<INDEX> all = sql::truePositions(flags, rows, nullptr);
  std::vector<INDEX> out;
  // A merge in one pass that relies on both lists ascending: picked {0, 2, 5} against true
  // positions {1, 2, 4, 5} gives {2, 5}. `j` never moves back, and the result is ascending again,
  // so it can be narrowed further.
  size_t j = 0;
  for (INDEX p : picked) {
    while (j < all.size() && all[j] < p) ++j;
    if (j < all.size() && all[j] == p) out.push_back(p);
  }
  return out;
}

// A condition of key values picks rows by `in` over the key column: a column whose
// values `in` can't compare (COMPLEX, POINT) is refused at creation, not at every append.
void checkKeysComparable(const TablePtr& schema, INDEX column, const char* op) {
  // Matches the schema column against itself as a trial; the result is dropped and only whether
  // `in` raises matters.
  try {
    ConstantPtr none = schema->getColumn(column);
    OperatorImp::in(none, none);
  } catch (const std::exception&) {
    throw RuntimeException(std::string(op) + ": the key column '" + schema->getColumnName(column) + "' holds " +
                           column_values::typeText(schema->getColumnType(column), schema->getColumnScale(column)) +
                           "; its values can't be matched against a filter's key values.");
  }
}

}  // namespace stream_filter_engine_detail

void StreamFilterEngine::appendMsg(const TablePtr& message, long long) {
  using stream_filter_engine_detail::narrowed;
  // Outlives the locked block and holds its own pointers to the handlers, so a finalize that
  // empties the filter list during delivery doesn't take them away.
  std::vector<std::pair<ConstantPtr, TablePtr>> deliveries;
  {
    auto lock = lockEngine();
    // Tested under the lock, since an append may have waited there while the engine was being
    // dropped.
    if (isFinalized()) throw RuntimeException("Stream engine '" + getEngineName() + "' has been dropped.");
    TablePtr batch = boundMessage(message);
    INDEX rows = batch->size();
    // Indexed by schema column below, both by the compiled conditions and by keyColumn and
    // timeColumn, so the bound batch must keep the schema's column order.
    std::vector<ConstantPtr> columns;
    for (INDEX c = 0; c < batch->columns(); ++c) columns.push_back(batch->getColumn(c));
    std::vector<INDEX> every(static_cast<size_t>(rows));
    for (INDEX i = 0; i < rows; ++i) every[static_cast<size_t>(i)] = i;
    for (const Filter& f : def_.filters) {
      // Each filter starts again from all rows, not from what earlier filters left over.
      std::vector<INDEX> picked = every;
      if (f.condition) {
        // No key runs and no states are needed: the conditions are compiled under rules that don't
        // admit stateful calls.
        sequential::KeyRuns none{nullptr, nullptr, 0, rows};
        picked = narrowed(picked, f.condition->evaluate(columns, none, nullptr), rows);
      } else if (f.keyValues) {
        picked = narrowed(picked, OperatorImp::in(columns[static_cast<size_t>(def_.keyColumn)], f.keyValues), rows);
      }
      // The time range narrows what the condition left, or all rows when there is none: picked {1,
      // 3, 4} with times in range at {0, 3, 4, 5} leaves {3, 4}.
      if (f.timeRange) {
        ConstantPtr time = columns[static_cast<size_t>(def_.timeColumn)];
        picked = narrowed(picked, OperatorImp::between(time, f.timeRange), rows);
      }
      if (picked.empty()) continue;  // a handler hears only of rows for it
      std::vector<std::string> names;
      std::vector<ConstantPtr> selected;
      for (INDEX c = 0; c < batch->columns(); ++c) {
        names.push_back(batch->getColumnName(c));
        selected.push_back(sql::gatherRows(columns[static_cast<size_t>(c)], picked));
      }
      deliveries.emplace_back(f.handler, Util::createTable(names, selected));
    }
    // The tables' rows are weighed before any handler has them (engine_arguments.h).
    long long bytes = 0;
    // Only table handlers are weighed, as their rows are appended by the engine itself.
    for (const auto& [handler, handed] : deliveries)
      if (handler->isTable()) bytes += appendBytes(handed);
    // A refusal here comes before the row count changes and before any handler has run, so the
    // whole batch is turned away.
    memory_budget::checkHeadroom(bytes);
    // Counts the batch's rows, not the picked ones: 10 rows of which 3 match add 10. A handler
    // failing later doesn't take the count back.
    rows_.fetch_add(rows);
  }
  // The batch is accepted: every table handler gets its rows without refusals by the
  // memory limit; what a function handler makes itself counts as anywhere else.
  memory_budget::CountOnly accepted;
  // The handlers run without the engine's lock: a function may take its time or call
  // back into the engine.
  std::string firstError;
  // Made at the first function handler and shared by the later ones of this append; a batch that
  // goes to tables alone makes none.
  SessionPtr session;
  for (const auto& [handler, rows] : deliveries) {
    try {
      if (handler->isTable()) {
        appendTo(handler.as<Table>(), rows);
      } else {
        memory_budget::Enforced own;
        if (!session) session = VelmoraLib::createSession();
        std::vector<ConstantPtr> args{rows};
        // The cast rests on createStreamFilter having accepted only tables and function objects as
        // handlers.
        static_cast<const FunctionDef*>(handler.get())->call(session->getHeap(), args);
      }
    } catch (const std::exception& e) {
      // A failing handler doesn't stop the ones after it; the first error is kept and raised once
      // all have run. An exception from this append therefore doesn't mean that nothing was
      // delivered.
      if (firstError.empty()) firstError = e.what();
    }
  }
  if (!firstError.empty()) throw RuntimeException(firstError);
}

TablePtr StreamFilterEngine::generateEngineStatTable() const {
  std::string filters;
  // Conditions `a>1` and `b<2` give "a>1; b<2". A filter with only a time range, or with neither,
  // has an empty text.
  for (const Filter& f : def_.filters) filters += (filters.empty() ? "" : "; ") + f.text;
  return StatRow(*this).integer("numRows", rows_.load()).text("filters", filters).table();
}

void StreamFilterEngine::finalize() {
  AbstractStreamEngine::finalize();
  // Declared before the lock, so it is destroyed after it: the filters and their handlers are
  // released with the engine unlocked. An append that holds the lock keeps its filter list until
  // it has built its deliveries.
  std::vector<Filter> released;
  auto lock = lockEngine();
  released.swap(def_.filters);
}

// Registration is the last step, so an argument refused on the way leaves no engine behind.
ConstantPtr createStreamFilter(Heap* heap, std::vector<ConstantPtr>& args) {
  const char* op = "streamFilter";
  namespace oa = operation_arguments;
  std::string name = newEngineName(args, 0, op);
  TablePtr schema = tableArg(args, 1, op, "dummyTable");
  const ConstantPtr& filterArg = oa::required(args, 2, op);
  StreamFilterEngine::Definition def;
  // A column that isn't given comes back as a negative index, which the checks below test for.
  def.timeColumn = namedColumnArg(args, 3, op, "time column", schema);
  def.keyColumn = namedColumnArg(args, 4, op, "key column", schema);
  if (def.keyColumn >= 0) {
    checkOneValuePerRow(schema, def.keyColumn, op, "key column");
    stream_filter_engine_detail::checkKeysComparable(schema, def.keyColumn, op);
  }
  std::vector<ConstantPtr> entries;
  // A tuple gives one filter per element, in order, which is also the order of delivery; anything
  // else is taken as a single filter.
  if (filterArg->isVector() && filterArg->getType() == DT_ANY) {
    for (INDEX i = 0; i < filterArg->size(); ++i) entries.push_back(filterArg->get(i));
  } else {
    entries.push_back(filterArg);
  }
  // Treats a member that is absent, void or a null scalar alike, as an empty pointer, so a script
  // may write a null for an option it doesn't use.
  auto member = [](const ConstantPtr& dict, const char* key) -> ConstantPtr {
    ConstantPtr v = dict->getMember(Util::createString(key));
    return v && !(v->isScalar() && v->getType() == DT_VOID) && !(v->isScalar() && v->isNull() && v->getType() != DT_ANY)
               ? v
               : ConstantPtr();
  };
  for (const ConstantPtr& entry : entries) {
    if (!entry || entry->getForm() != DF_DICTIONARY)
      throw RuntimeException(std::string(op) + ": filter must be a dictionary or a tuple of dictionaries.");
    StreamFilterEngine::Filter f;
    f.handler = member(entry, "handler");
    if (!f.handler || !(f.handler->isTable() || f.handler->getObjectType() == OBJ_FUNCTION))
      throw RuntimeException(std::string(op) + ": each filter needs a handler, a table or a function.");
    if (ConstantPtr condition = member(entry, "condition")) {
      // A code value becomes a compiled condition; any other value is taken as the keys to match.
      // Only one of f.condition and f.keyValues is set, as appendMsg expects.
      if (condition->getObjectType() == OBJ_EXPRESSION) {
        int none = 0;
        // The rules set only the engine's name, leaving stateful, aggregate and order-dependent
        // calls off, so no state slots are handed out.
        f.condition = MetricProgram::compile(heap, condition, schema, MetricRules{"stream filter"}, none);
        if (f.condition->resultType() != DT_BOOL)
          throw RuntimeException(std::string(op) + ": a condition must give true or false for each row.");
        f.text = f.condition->text();
      } else {
        // Refused here because appendMsg uses keyColumn as an index without testing it; the same
        // goes for timeColumn below.
        if (def.keyColumn < 0)
          throw RuntimeException(std::string(op) + ": a condition of key values needs the keyColumn.");
        f.keyValues = condition;
        f.text = condition->getString();
      }
    }
    if (ConstantPtr range = member(entry, "timeRange")) {
      if (def.timeColumn < 0) throw RuntimeException(std::string(op) + ": a timeRange needs the timeColumn.");
      if (range->getForm() != DF_PAIR) throw RuntimeException(std::string(op) + ": a timeRange must be a pair of times.");
      f.timeRange = range;
    }
    def.filters.push_back(std::move(f));
  }
  return registered(new StreamFilterEngine(name, creatingUser(heap), schema, std::move(def)));
}

namespace stream_filter_engine_detail {
// Three arguments suffice; timeColumn and keyColumn are needed only by filters that use them.
const FunctionRegistrar registrars[] = {
    {"streamFilter", createStreamFilter, 3, 5, {"name", "dummyTable", "filter", "timeColumn", "keyColumn"}},
};
}  // namespace stream_filter_engine_detail

}  // namespace vlm::streaming
