/*
 * Turns a metric expression into a flat list of nodes and runs that list over batches of rows.
 * MetricCompiler walks the syntax tree once, adds children before their parents and computes each
 * node on a sample, which yields the result type and brings out bad calls early. run() then
 * evaluates the list from front to back, for evaluate() with per-key states or for
 * evaluateGroups() with groups. Running values live outside the program, in a KeyStates per key
 * that initStates() must fill before the first evaluation. metricCodes() splits what a user passes
 * into single metrics beforehand.
 */
#include "engine/streaming/engines/metric_program.h"

#include "engine/functions/registry.h"
#include "engine/runtime/script_host.h"
#include "engine/script/expressions.h"
#include "engine/script/interpreter.h"
#include "engine/script/literal_values.h"
#include "engine/script/meta_code.h"
#include "engine/sql/group_aggregates.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

// One step of the program. The children are positions in the program's node list and are smaller
// than the node's own position, so one pass over the list finds every argument already computed.
struct MetricProgram::Node {
  enum Kind { COLUMN, CONSTANT, CALL, STATEFUL, AGGREGATE } kind = CONSTANT;
  bool grouped = false;              // one value per group (an aggregate is below)
  INDEX column = -1;                 // COLUMN: the schema column
  ConstantPtr value;                 // CONSTANT
  FunctionDefPtr function;           // CALL, AGGREGATE
  std::string name;                  // AGGREGATE: the builtin's name
  sequential::KernelPtr kernel;      // STATEFUL
  std::vector<int> children;         // CALL: the arguments; STATEFUL: the series
  int slot = -1;                     // STATEFUL: the state slot
};

// Constructor and destructor are defined here because the node list can be destroyed only where
// Node is a complete type.
MetricProgram::MetricProgram() = default;
MetricProgram::~MetricProgram() = default;

namespace metric_program_detail {

using namespace script;

[[noreturn]] void refuse(const std::string& function, const char* engine) {
  throw RuntimeException("Function '" + function + "' cannot be used in a " + engine + " metric.");
}

// Builds the nodes of one program from the syntax tree.
class MetricCompiler {
 public:
  // slots counts on from the caller's value, so that several programs can share one KeyStates.
  // heap may be null; then only builtins resolve, and only literals and ready values can serve as
  // constants.
  MetricCompiler(Heap* heap, const TablePtr& schema, const MetricRules& rules, int& slots, MetricProgram& program)
      : heap_(heap), schema_(schema), rules_(rules), slots_(slots), program_(program) {}

  // The node of an expression; its value over an empty batch is `sample`.
  int compile(const ExprNode& e) {
    // Each branch ends by adding the expression's own node, so after a return that node is the
    // last in the list and its sample the last in samples. The callers below rely on this when
    // they read back().
    switch (e.kind()) {
      case NodeKind::Alias: return compile(*static_cast<const AliasNode&>(e).expr);
      case NodeKind::Name: return name(static_cast<const NameNode&>(e));
      case NodeKind::Unary: {
        const auto& u = static_cast<const UnaryNode&>(e);
        // Operators go to call() directly, without the name lookup and the aggregate and order
        // checks of namedCall().
        return call(operatorFunction(u.op, 1), {u.operand.get()}, u.op);
      }
      case NodeKind::Binary: {
        const auto& b = static_cast<const BinaryNode&>(e);
        return call(operatorFunction(b.op, 2), {b.left.get(), b.right.get()}, b.op);
      }
      case NodeKind::Call: return callNode(static_cast<const CallNode&>(e));
      case NodeKind::MethodCall: {
        const auto& m = static_cast<const MethodCallNode&>(e);
        // The target becomes the first argument: x.f(y) compiles as f(x, y).
        std::vector<const ExprNode*> args{m.target.get()};
        for (const ExprPtr& a : m.args) args.push_back(a.get());
        return namedCall(m.method, args);
      }
      default:
        // An expression of another kind, such as an array of literals, is computed once here and
        // kept as a constant, which is right only if no row can change it.
        if (!readsColumns(e)) return constant(evaluateConstant(e));
        throw RuntimeException("The expression '" + e.getScript() + "' cannot be used in a stream engine metric.");
    }
  }

  std::vector<ConstantPtr> samples;  // each node's value over no rows

 private:
  // Nodes and samples grow together, so one position serves both lists.
  int add(MetricProgram::Node node, ConstantPtr sample) {
    program_.nodes_.push_back(std::move(node));
    samples.push_back(std::move(sample));
    return static_cast<int>(program_.nodes_.size()) - 1;
  }

  int constant(const ConstantPtr& value) {
    MetricProgram::Node n;
    n.kind = MetricProgram::Node::CONSTANT;
    n.value = value;
    // The same object is handed to the calls of every batch, so it must not pass for a temporary
    // value.
    n.value->setTemporary(false);
    return add(std::move(n), value);
  }

  int name(const NameNode& e) {
    // A column hides a session variable of the same name. Any other name is read now, and later
    // changes to the variable do not reach the metric.
    INDEX column = schema_->getColumnIndex(e.name);
    if (column < 0) return constant(evaluateConstant(e));
    MetricProgram::Node n;
    n.kind = MetricProgram::Node::COLUMN;
    n.column = column;
    bool seen = false;
    // columns_ lists a column once, however often the metric reads it, in the order of first use.
    for (INDEX c : program_.columns_) seen = seen || c == column;
    if (!seen) program_.columns_.push_back(column);
    return add(std::move(n), schema_->getColumn(column));
  }

  ConstantPtr evaluateConstant(const ExprNode& e) {
    // Literals and ready values need no interpreter, so they also work without a heap.
    if (e.kind() == NodeKind::Literal) return literalValue(static_cast<const LiteralNode&>(e));
    if (e.kind() == NodeKind::Value) return static_cast<const ValueNode&>(e).value;
    if (!heap_) throw RuntimeException("The expression '" + e.getScript() + "' cannot be used in a stream engine metric.");
    return Interpreter::evaluate(heap_, e);
  }

  // Whether the expression reads a column of the schema.
  bool readsColumns(const ExprNode& e) const {
    switch (e.kind()) {
      case NodeKind::Name: return schema_->getColumnIndex(static_cast<const NameNode&>(e).name) >= 0;
      case NodeKind::Alias: return readsColumns(*static_cast<const AliasNode&>(e).expr);
      case NodeKind::Unary: return readsColumns(*static_cast<const UnaryNode&>(e).operand);
      case NodeKind::Binary: {
        const auto& b = static_cast<const BinaryNode&>(e);
        return readsColumns(*b.left) || readsColumns(*b.right);
      }
      case NodeKind::Call: {
        for (const ExprPtr& a : static_cast<const CallNode&>(e).args)
          if (a && readsColumns(*a)) return true;
        return false;
      }
      case NodeKind::MethodCall: {
        const auto& m = static_cast<const MethodCallNode&>(e);
        if (readsColumns(*m.target)) return true;
        for (const ExprPtr& a : m.args)
          if (a && readsColumns(*a)) return true;
        return false;
      }
      case NodeKind::Array: {
        for (const ExprPtr& a : static_cast<const ArrayNode&>(e).elements)
          if (a && readsColumns(*a)) return true;
        return false;
      }
      case NodeKind::Partial: {
        // Omitted arguments are the open places of a partial application. They are passed over
        // here because the default branch would count them as reading columns.
        for (const ExprPtr& a : static_cast<const PartialNode&>(e).args)
          if (a && a->kind() != NodeKind::Omitted && readsColumns(*a)) return true;
        return false;
      }
      case NodeKind::Literal:
      case NodeKind::VectorLiteral:
      case NodeKind::Function:  // a function value: its names are its own
      case NodeKind::Value: return false;
      default: return true;  // refused when it reads rows
    }
  }

  static FunctionDefPtr operatorFunction(const std::string& op, int arity) {
    std::string fn = operatorFunctionName(op, arity);
    FunctionDefPtr def = fn.empty() ? FunctionDefPtr() : FunctionRegistry::instance().find(fn);
    if (!def) throw RuntimeException("The operator '" + op + "' cannot be used in a stream engine metric.");
    return def;
  }

  int callNode(const CallNode& c) {
    std::vector<const ExprNode*> args;
    for (const ExprPtr& a : c.args) {
      // A call with a gap would give a function instead of values, so f(a, ) is refused before any
      // argument is compiled.
      if (!a || a->kind() == NodeKind::Omitted) throw RuntimeException("A metric call must give every argument: " + c.getScript());
      args.push_back(a.get());
    }
    if (c.callee->kind() == NodeKind::Name) return namedCall(static_cast<const NameNode&>(*c.callee).name, args);
    if (c.callee->kind() == NodeKind::Value) {
      const ConstantPtr& v = static_cast<const ValueNode&>(*c.callee).value;
      if (v && v->getObjectType() == OBJ_FUNCTION) {
        const auto* fn = static_cast<const FunctionDef*>(v.get());
        // A function value is accepted only if it is the very object the registry holds under its
        // name; another definition that merely shares the name is refused.
        FunctionDefPtr builtin = FunctionRegistry::instance().find(fn->getName());
        if (fn->isUserDefined() || builtin.get() != fn) refuse(fn->getName(), rules_.engine);
        return namedCall(fn->getName(), args);
      }
    }
    throw RuntimeException("The call '" + c.getScript() + "' cannot be used in a stream engine metric.");
  }

  // The function a call names: a builtin; anything else the session defines under
  // that name (a script or Python function) is refused.
  FunctionDefPtr resolve(const std::string& fname) {
    // A session variable that holds a function is refused first, then whatever the script host
    // finds that is not the registry's own object. A variable of that name holding plain data does
    // not get in the way. Without a heap the registry alone decides.
    if (heap_) {
      ConstantPtr v = heap_->getValue(fname);
      if (v && v->getObjectType() == OBJ_FUNCTION) refuse(fname, rules_.engine);
      if (ScriptHost* host = ScriptHost::instance()) {
        FunctionDefPtr fn = host->resolveFunction(heap_, fname);
        if (fn && (fn->isUserDefined() || FunctionRegistry::instance().find(fname).get() != fn.get())) refuse(fname, rules_.engine);
        if (fn) return fn;
      }
    }
    FunctionDefPtr fn = FunctionRegistry::instance().find(fname);
    if (!fn) throw RuntimeException("The function [" + fname + "] is not defined");
    return fn;
  }

  int namedCall(const std::string& fname, const std::vector<const ExprNode*>& args) {
    FunctionDefPtr fn = resolve(fname);
    // The order of these tests decides the meaning. Where the rules allow aggregates, an aggregate
    // becomes a per-group node even if a kernel of that name exists. Where they allow
    // order-dependent functions, the rest are plain calls over the rows given, without state. Only
    // after both is a kernel looked for, which carries its state from batch to batch.
    if (rules_.aggregates && fn->isAggregate()) return aggregate(fn, fname, args);
    if (rules_.orderDependent) return call(fn, args, fname);
    if (const sequential::KernelEntry* entry = sequential::findKernel(fname)) return stateful(fname, *entry, args);
    // Aggregates and order-dependent builtins without a kernel (next, rank, tmove ...):
    // over a batch they would see only that batch.
    if (fn->isAggregate() || fn->isSequential()) refuse(fname, rules_.engine);
    return call(fn, args, fname);
  }

  int call(const FunctionDefPtr& fn, const std::vector<const ExprNode*>& args, const std::string& label) {
    MetricProgram::Node n;
    n.kind = MetricProgram::Node::CALL;
    n.function = fn;
    std::vector<ConstantPtr> sampleArgs;
    bool rowLevel = false;
    // The node is added after its arguments, which keeps children ahead of parents. The reference
    // to the child holds only until the next compile(), which may move the list.
    for (const ExprNode* a : args) {
      n.children.push_back(compile(*a));
      sampleArgs.push_back(samples.back());
      const MetricProgram::Node& child = program_.nodes_.back();
      n.grouped = n.grouped || child.grouped;
      // Constants go with either kind: sum(a) + 1 passes because the sample of 1 is a scalar,
      // while sum(a) + b is refused, since one side has a value per group and the other a value
      // per row.
      rowLevel = rowLevel || (!child.grouped && !sampleArgs.back()->isScalar());
    }
    if (n.grouped && rowLevel)
      throw RuntimeException("The metric mixes values per row with aggregated values: " + label + " gets both.");
    ConstantPtr sample;
    try {
      // A trial call on the samples. Wrong argument types show up when the metric is compiled
      // instead of at the first batch, and the result serves as the sample for the parent.
      sample = fn->call(heap_, sampleArgs);
    } catch (const std::exception& e) {
      throw RuntimeException(std::string("The metric call of ") + label + " fails on the engine's columns: " + e.what());
    }
    return add(std::move(n), sample);
  }

  // An aggregate over the rows of each group; its arguments are evaluated per row.
  int aggregate(const FunctionDefPtr& fn, const std::string& fname, const std::vector<const ExprNode*>& args) {
    MetricProgram::Node n;
    n.kind = MetricProgram::Node::AGGREGATE;
    n.function = fn;
    n.name = fname;
    // This marks the value as one per group. call() passes the mark upward, and evaluateGroups()
    // reads it at the root to choose the length of the result.
    n.grouped = true;
    std::vector<ConstantPtr> sampleArgs;
    // Scalar arguments stay scalars in the trial call, while columns are stood for by one-row
    // vectors of the same type and scale.
    for (const ExprNode* a : args) {
      n.children.push_back(compile(*a));
      // Arguments must still have a value per row, so sum(avg(a)) stops here, and so does
      // sum(avg(a) + 1), because the mark has passed through the addition.
      if (program_.nodes_.back().grouped) throw RuntimeException("An aggregate of an aggregate: " + fname + ".");
      ConstantPtr sample = samples.back();
      // A one-row sample tells the type of the aggregate.
      sampleArgs.push_back(sample->isScalar() ? sample : Util::createVector(sample->getType(), 1, 1, true, sample->getScale()));
    }
    ConstantPtr sample;
    try {
      sample = fn->call(heap_, sampleArgs);
    } catch (const std::exception& e) {
      throw RuntimeException("The metric call of " + fname + " fails on the engine's columns: " + e.what());
    }
    return add(std::move(n), sample);
  }

  int stateful(const std::string& fname, const sequential::KernelEntry& entry, const std::vector<const ExprNode*>& args) {
    if (!rules_.stateful) refuse(fname, rules_.engine);
    if (static_cast<int>(args.size()) < entry.seriesCount)
      throw RuntimeException(fname + " needs " + std::to_string(entry.seriesCount) + " series.");
    MetricProgram::Node n;
    n.kind = MetricProgram::Node::STATEFUL;
    std::vector<ConstantPtr> bindArgs;
    // The first seriesCount arguments are series and become child nodes; the others are parameters
    // fixed at compile time. With a seriesCount of 1, f(price * 2, 20) computes price * 2 anew for
    // each batch, while 20 is bound into the kernel once.
    for (int s = 0; s < entry.seriesCount; ++s) {
      n.children.push_back(compile(*args[s]));
      ConstantPtr sample = samples.back();
      // run() stretches a scalar series to the length of the batch, so the kernel is bound to a
      // vector here too.
      if (sample->isScalar()) sample = Util::createRepeatingVector(sample, 0);
      bindArgs.push_back(sample);
    }
    for (size_t p = entry.seriesCount; p < args.size(); ++p) {
      if (readsColumns(*args[p])) refuse(fname, rules_.engine);  // a window that changes with the rows
      bindArgs.push_back(evaluateConstant(*args[p]));
    }
    n.kernel = entry.bind(fname.c_str(), bindArgs);
    // A null kernel means that bind() does not take these arguments, and the metric is refused.
    if (!n.kernel) refuse(fname, rules_.engine);
    // Inner stateful calls were compiled above and hold the lower slots: in f(g(x)) with slots_ at
    // 2, g gets 2 and f gets 3.
    n.slot = slots_++;
    VectorPtr sample = Util::createVector(n.kernel->resultType(), 0, 0);
    return add(std::move(n), sample);
  }

  Heap* heap_;
  TablePtr schema_;
  MetricRules rules_;
  int& slots_;
  MetricProgram& program_;
};

}  // namespace metric_program_detail

using metric_program_detail::MetricCompiler;

// stateSlots comes in as the first free slot and goes out as the next one, so metrics compiled in
// turn with the same counter never share a slot. It is written back only at the end; a metric that
// throws leaves it as it was.
MetricProgramPtr MetricProgram::compile(Heap* heap, const ConstantPtr& metric, const TablePtr& schema,
                                        const MetricRules& rules, int& stateSlots) {
  auto* meta = dynamic_cast<const MetaCode*>(metric.get());
  if (!meta || !meta->getCode() || !meta->getCode()->isExpression())
    throw RuntimeException("A metric must be code (<...>): " + (metric ? metric->getString() : std::string("NULL")));
  const auto& expr = static_cast<const script::ExprNode&>(*meta->getCode());
  auto program = std::make_shared<MetricProgram>();
  program->text_ = expr.getScript();
  // Only an alias or a bare name gives the program a name; for any other expression name_ is not
  // set here.
  if (expr.kind() == script::NodeKind::Alias) program->name_ = static_cast<const script::AliasNode&>(expr).alias;
  else if (expr.kind() == script::NodeKind::Name) program->name_ = static_cast<const script::NameNode&>(expr).name;
  int slots = stateSlots;
  // The samples are values over no rows: a dummy table given with rows lends only its
  // schema, so that columns and stateful results sampled together agree in length.
  TablePtr noRows = schema->size() == 0 ? schema : schema->getInstance(0).as<Table>();
  MetricCompiler compiler(heap, noRows, rules, slots, *program);
  compiler.compile(expr);
  // The root is compiled last, so the last sample and the last node describe the whole metric.
  ConstantPtr sample = compiler.samples.back();
  program->resultType_ = sample->getType();
  program->grouped_ = program->nodes_.back().grouped;
  stateSlots = slots;
  return program;
}

void MetricProgram::initStates(KeyStates& states) const {
  for (const Node& n : nodes_) {
    if (n.kind != Node::STATEFUL) continue;
    // The vector only grows, since other programs may keep their states in the same one. A program
    // whose slot is 3 makes an empty vector four long and leaves places 0 to 2 for their owners. A
    // state already in the program's own slot is replaced by a new one.
    if (static_cast<int>(states.size()) <= n.slot) states.resize(static_cast<size_t>(n.slot) + 1);
    states[static_cast<size_t>(n.slot)] = n.kernel->newState();
  }
}

// states[i] and backups[i] belong to the same key. Nothing is resized here, so both must already
// reach every slot of this program. The keys are gathered slot by slot, so that a kernel gets all
// count of them in one call.
void MetricProgram::backupStates(KeyStates* const* states, KeyStates* const* backups, INDEX count,
                                 sequential::StateJournal& journal) const {
  std::vector<const sequential::KernelState*> from(static_cast<size_t>(count));
  std::vector<sequential::KernelStatePtr*> to(static_cast<size_t>(count));
  for (const Node& n : nodes_) {
    if (n.kind != Node::STATEFUL) continue;
    const size_t slot = static_cast<size_t>(n.slot);
    for (INDEX i = 0; i < count; ++i) {
      from[static_cast<size_t>(i)] = (*states[i])[slot].get();
      to[static_cast<size_t>(i)] = &(*backups[i])[slot];
    }
    n.kernel->backupStates(from.data(), to.data(), count, journal);
  }
}

// Takes one key at a time, with the same need for slots in both vectors. Being noexcept, it can
// run while another error is being handled; an exception from a kernel here would end the process.
void MetricProgram::restoreStates(KeyStates& states, KeyStates& backups) const noexcept {
  for (const Node& n : nodes_)
    if (n.kind == Node::STATEFUL) n.kernel->restoreState(states[static_cast<size_t>(n.slot)], backups[static_cast<size_t>(n.slot)]);
}

// Gives one value per row. keyStates follows the runs and not the key numbers: keyStates[r]
// belongs to the key of run r.
ConstantPtr MetricProgram::evaluate(const std::vector<ConstantPtr>& columns, const sequential::KeyRuns& runs,
                                    KeyStates* const* keyStates) const {
  ConstantPtr out = run(columns, runs.rows, &runs, keyStates, nullptr);
  // A metric made of constants alone comes out as a scalar and is repeated for each row.
  if (out->isScalar()) out = Util::createRepeatingVector(out, runs.rows);
  // The kernels have already run on the key states when this check throws, so going back to the
  // earlier states is a matter for backupStates() and restoreStates().
  if (out->size() != runs.rows)
    throw RuntimeException("The metric " + text_ + " gives " + std::to_string(out->size()) + " values for " +
                           std::to_string(runs.rows) + " rows.");
  return out;
}

void MetricProgram::checkBatch(const std::vector<ConstantPtr>& columns, const sequential::KeyRuns& runs,
                               KeyStates* const* keyStates) const {
  std::vector<sequential::KernelState*> states;
  for (const Node& n : nodes_) {
    // A computed series has no values before run(), so only nodes whose first series is a plain
    // column can be checked ahead of the batch.
    if (n.kind != Node::STATEFUL || nodes_[static_cast<size_t>(n.children[0])].kind != Node::COLUMN) continue;
    states.resize(static_cast<size_t>(runs.runCount));
    for (INDEX r = 0; r < runs.runCount; ++r) states[r] = (*keyStates[r])[static_cast<size_t>(n.slot)].get();
    n.kernel->checkBatch({columns[static_cast<size_t>(nodes_[static_cast<size_t>(n.children[0])].column)]}, runs, states.data());
  }
}

// A flat figure that grows with the number of nodes, whatever their types: a program of 5 nodes
// answers 80.
long long MetricProgram::rowBytes() const noexcept { return static_cast<long long>(nodes_.size()) * 16; }

// Serves programs without stateful nodes, since it hands run() neither runs nor states. With 100
// rows in 4 groups, a grouped metric that comes out as a scalar is repeated to 4 values, any other
// scalar to 100.
ConstantPtr MetricProgram::evaluateGroups(const std::vector<ConstantPtr>& columns, INDEX rows,
                                          const sql::GroupIndex& groups) const {
  ConstantPtr out = run(columns, rows, nullptr, nullptr, &groups);
  INDEX expected = grouped_ ? groups.groupCount() : rows;
  if (out->isScalar()) out = Util::createRepeatingVector(out, expected);
  return out;
}

// runs and keyStates are read only by stateful nodes and groups only by aggregates, so a caller
// may pass null for what its program does not contain.
ConstantPtr MetricProgram::run(const std::vector<ConstantPtr>& columns, INDEX rows, const sequential::KeyRuns* runs,
                               KeyStates* const* keyStates, const sql::GroupIndex* groups) const {
  std::vector<ConstantPtr> values(nodes_.size());
  std::vector<sequential::KernelState*> states;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    switch (n.kind) {
      case Node::COLUMN: values[i] = columns[static_cast<size_t>(n.column)]; break;
      case Node::CONSTANT: values[i] = n.value; break;
      case Node::CALL: {
        std::vector<ConstantPtr> args;
        args.reserve(n.children.size());
        for (int c : n.children) args.push_back(values[static_cast<size_t>(c)]);
        values[i] = n.function->call(nullptr, args);
        break;
      }
      case Node::AGGREGATE: {
        std::vector<ConstantPtr> args;
        for (int c : n.children) args.push_back(values[static_cast<size_t>(c)]);
        // An empty result means that no kernel took the aggregate; the builtin is then called
        // group by group.
        ConstantPtr out = sql::aggregateByKernel(n.name, args, *groups);
        values[i] = out ? out : sql::callPerGroup(nullptr, *n.function, args, *groups);
        break;
      }
      case Node::STATEFUL: {
        std::vector<ConstantPtr> series;
        for (int c : n.children) {
          ConstantPtr s = values[static_cast<size_t>(c)];
          // A constant series is repeated to the batch's length. Any other length is an error,
          // because the runs address the series by row position.
          if (s->isScalar()) s = Util::createRepeatingVector(s, rows);
          else if (s->size() != rows)
            throw RuntimeException("The metric " + text_ + " gives " + std::to_string(s->size()) + " values for " +
                                   std::to_string(rows) + " rows.");
          series.push_back(s);
        }
        states.resize(static_cast<size_t>(runs->runCount));
        // The state pointers are gathered afresh for each stateful node, as each reads its own
        // slot of the same keys.
        for (INDEX r = 0; r < runs->runCount; ++r) states[r] = (*keyStates[r])[static_cast<size_t>(n.slot)].get();
        values[i] = n.kernel->runBatch(series, *runs, states.data());
        break;
      }
    }
  }
  // The root is the last node, so its value is the metric's.
  return values.back();
}

std::vector<ConstantPtr> metricCodes(const ConstantPtr& metrics, const char* op) {
  std::vector<ConstantPtr> out;
  auto isCode = [](const ConstantPtr& v) { return v && dynamic_cast<const MetaCode*>(v.get()) != nullptr; };
  auto take = [&](const ConstantPtr& v) {
    if (!isCode(v)) throw RuntimeException(std::string(op) + ": metrics must be code (<...>) or a vector of code.");
    // <[a, b]> stands for the two metrics a and b.
    const script::NodePtr& code = static_cast<const MetaCode*>(v.get())->getCode();
    // An array is opened one level deep: <[a, b]> gives two metrics, while in <[[a, b], c]> the
    // inner array stays a single metric.
    if (code && code->kind() == script::NodeKind::Array) {
      for (const script::ExprPtr& e : static_cast<const script::ArrayNode&>(*code).elements) out.push_back(new MetaCode(script::NodePtr(e.get())));
      return;
    }
    out.push_back(v);
  };
  // An ANY vector may mix single codes and arrays of codes; their metrics come out in order. A
  // null argument takes the other branch and is refused by take().
  if (metrics && metrics->isVector() && metrics->getType() == DT_ANY) {
    for (INDEX i = 0; i < metrics->size(); ++i) take(metrics->get(i));
  } else {
    take(metrics);
  }
  // An ANY vector without elements and an empty array <[]> both end up here.
  if (out.empty()) throw RuntimeException(std::string(op) + ": metrics must name at least one metric.");
  return out;
}

}  // namespace vlm::streaming
