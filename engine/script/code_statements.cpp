// Executable statements: assignments, control flow, errors, sharing and definitions.
#include <optional>
#include <typeinfo>

#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/runtime/session.h"
#include "engine/runtime/shared_objects.h"
#include "engine/script/code_statements.h"
#include "engine/script/operators.h"
#include "engine/script/run_scope.h"
#include "engine/script/script_class.h"
#include "engine/script/script_state.h"
#include "engine/script/step_budget.h"
#include "engine/values/pooled.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/scalar.h"
#include "engine/values/scalar_factory.h"
#include "engine/values/vector.h"
#include "engine/values/weighed_write.h"
#include "engine_support/cancellation.h"

namespace vlm::script {

// ---- variables -----------------------------------------------------------------------------------

void VarTarget::store(Frame& frame, ConstantPtr value) const {
  // The slot number means two things. For a local it indexes frame.slots, for an attribute it
  // indexes the attributes of frame.self. Globals go by name instead.
  switch (kind) {
    case LOCAL: frame.slots[slot] = storableLocal(frame, slot, std::move(value)); break;
    case GLOBAL: assignGlobal(frame.heap, name, storable(std::move(value))); break;
    case SELF_ATTR:
      if (!frame.self) throw RuntimeException("The attribute [" + name + "] is set outside a method.");
      frame.self->setAttribute(slot, value);
      break;
  }
}

// Reads the value that a change in place starts from. Each kind leaves v empty when it finds
// nothing, including an attribute asked for with no frame.self, so one test below turns all those
// cases into the same error at pos.
ConstantPtr VarTarget::current(Frame& frame, const SourcePosition& pos) const {
  ConstantPtr v;
  switch (kind) {
    case LOCAL: v = ownLocal(frame, slot); break;
    case GLOBAL: v = lookupGlobal(frame.heap, name); break;
    case SELF_ATTR:
      if (frame.self) v = frame.self->getAttribute(slot);
      break;
  }
  if (!v) throwAt(pos, "Variable [" + name + "] is not defined");
  return v;
}

Flow ExprStmt::exec(Frame& frame) const {
  ConstantPtr v = expr_->eval(frame);
  // The statement still returns Normal, so the block goes on and a later kept expression replaces
  // this result.
  if (keep_) frame.result = v;
  return Flow::Normal;
}

// Chooses the shortcut once, so that exec needs no type tests. At most one of accumulate_, join_
// and read_ is set. They point into the tree that value_ owns and hold no count, so value_ must
// stay in place as long as they are used.
AssignStmt::AssignStmt(SourcePosition pos, VarTarget target, ExprCode value)
    : Stmt(pos), target_(std::move(target)), value_(std::move(value)) {
  if (target_.kind != VarTarget::LOCAL) return;
  if (auto* binary = dynamic_cast<const BinaryExpr*>(value_.get())) {
    // Asked before joins(), so x = x + y on a local x accumulates even if it could also join. x =
    // 1 + x does not qualify, because leftIsLocal looks at the left operand alone.
    if (binary->leftIsLocal(target_.slot)) accumulate_ = binary;
    else if (binary->joins()) join_ = binary;
  } else if (auto* read = dynamic_cast<const IndexExpr*>(value_.get())) {
    if (read->readsOneElement()) read_ = read;
  }
}

// Stores one element read without making a new scalar where possible. The slot's own Double is
// overwritten when it qualifies, otherwise a new scalar replaces it.
void AssignStmt::readInto(Frame& frame) const {
  double raw;
  // An empty result means that the element is a double left in raw. A non-empty one is the
  // finished value, and raw is then not read.
  ConstantPtr value = read_->readOne(frame, &raw, keySlot_);
  ConstantPtr& slot = frame.slots[target_.slot];
  if (!value) {
    // Checked once the read is made: nothing the read evaluated holds the value now.
    Constant* held = slot.get();
    // The class is compared exactly, so an object of a class derived from Double is replaced, not
    // written through setDouble.
    if (overwritable(held) && &typeid(*held) == &typeid(Double)) {
      held->setDouble(raw);
      return;
    }
    value = createScalarFromStorage<double>(DT_DOUBLE, 0, raw);
  }
  slot = storableLocal(frame, target_.slot, std::move(value));
}

// Tries the shortcut picked by the constructor, then falls back to evaluating and storing. The
// right side is evaluated before the slot changes, so x = f(x) reads the old x.
Flow AssignStmt::exec(Frame& frame) const {
  if (accumulate_) {
    accumulate_->assignToLeft(frame, frame.slots[target_.slot]);
    return Flow::Normal;
  }
  // A parameter's slot may hold a value lent by the caller (not counted).
  if ((join_ || read_) && !isParameterSlot(frame, target_.slot)) {
    if (join_) join_->joinInto(frame, frame.slots[target_.slot], target_.slot);
    else readInto(frame);
    return Flow::Normal;
  }
  if (target_.kind == VarTarget::LOCAL) frame.slots[target_.slot] = storableLocal(frame, target_.slot, value_->eval(frame));
  else target_.store(frame, value_->eval(frame));
  return Flow::Normal;
}

// Gathers every value before the first store, so a, b = b, a swaps the two variables. Both count
// checks also come before any store, so a mismatch changes no target.
Flow MultiAssignStmt::exec(Frame& frame) const {
  std::vector<ConstantPtr> values;
  if (values_.size() == 1) {
    // a, b = f(): the parts of one value.
    ConstantPtr v = values_[0]->eval(frame);
    if (v->isScalar() || static_cast<size_t>(v->size()) != targets_.size())
      throwAt(position(), std::to_string(targets_.size()) + " variables are assigned from a value of " +
                              (v->isScalar() ? std::string("one part") : std::to_string(v->size()) + " parts"));
    // A table is taken apart by columns, any other value by its elements.
    for (size_t i = 0; i < targets_.size(); ++i)
      values.push_back(v->isTable() ? v->getColumn(static_cast<INDEX>(i)) : v->get(static_cast<INDEX>(i)));
  } else {
    if (values_.size() != targets_.size())
      throwAt(position(), std::to_string(targets_.size()) + " variables are assigned " + std::to_string(values_.size()) +
                              " values");
    for (const auto& e : values_) values.push_back(e->eval(frame));
  }
  // Targets are stored from left to right, so a name listed twice ends with the later value.
  for (size_t i = 0; i < targets_.size(); ++i) targets_[i].store(frame, std::move(values[i]));
  return Flow::Normal;
}

namespace code_statements_detail {

// The container that an assignment changes in place: the variable's value, or a
// member of it (t.col[i] = v changes the column of t).
ConstantPtr placeOf(Frame& frame, const VarTarget& target, const std::vector<std::string>& members,
                    const SourcePosition& pos) {
  if (target.readOnly)
    throwAt(pos, "The parameter [" + target.name + "] is read-only: declare it mutable to change it in place");
  // Callers change the returned object and never store it back, so this has to be the object that
  // the variable holds.
  ConstantPtr place = target.current(frame, pos);
  if (place->isStatic()) throwAt(pos, "[" + target.name + "] can't be changed in place");
  // Each step replaces place by its member: for a.b.c[i] = v the walk goes from a to b and then to
  // c. With no members the variable's own value is the place.
  for (const std::string& m : members) place = MemberExpr::memberToChange(place, m, pos);
  // A table's column reached other than through its table (a parameter, a tuple's
  // element) is changed only as its table lets it.
  if (place->isArray()) {
    try {
      static_cast<const Vector&>(*place).checkChange(Vector::Change::kValues, {});
    } catch (...) {
      rethrowAt(pos);
    }
  }
  return place;
}

// Null stands for the plain "=", so callers use the pointer itself to tell whether the old value
// must be read. For a compound operator it is the function of its base operator with two operands.
std::unique_ptr<OperatorFunction> compoundFunction(const std::string& op) {
  if (op == "=") return nullptr;
  return std::make_unique<OperatorFunction>(operatorFunctionName(compoundBaseOperator(op), 2));
}

// The old value is the left operand, which matters for operators such as minus: an element 7 with
// -= 2 gives 7 - 2 = 5. Without a function the old value is ignored, so callers may pass an empty
// one.
ConstantPtr combined(Frame& frame, const OperatorFunction* fn, const std::string& op, const ConstantPtr& old,
                     const ConstantPtr& value, const SourcePosition& pos) {
  if (!fn) return value;
  return BinaryExpr::apply(frame.heap, *fn, BinaryExpr::fastOpOf(compoundBaseOperator(op)), old, value, pos);
}

// Writes `value` into the existing column `name` of `table`, in place: a scalar into
// every row, a vector element by element. The memory the write takes is weighed before
// the first row changes, so that the limit refuses it whole or lets it finish.
void assignColumn(const ConstantPtr& table, const std::string& name, const ConstantPtr& value, const SourcePosition& pos) {
  ConstantPtr column = MemberExpr::memberToChange(table, name, pos);
  // Refused before any row is written: a vector of 2 does not fit a column of 3. A scalar skips
  // the test because it is repeated for each row.
  if (!value->isScalar() && value->size() != column->size())
    throwAt(pos, "The column [" + name + "] has " + std::to_string(column->size()) + " rows, the value " +
                     std::to_string(value->size()));
  // Declared outside the if so that the scope lasts until the function returns and covers
  // whichever loop below does the writing.
  std::optional<weighed_write::Scope> whole;
  if (column->isVector()) whole.emplace(static_cast<const Vector&>(*column), *value, column->size());
  if (value->isScalar()) {
    for (INDEX r = 0; r < column->size(); ++r)
      if (!column->set(r, value)) throwAt(pos, "Failed to assign the column [" + name + "]");
    return;
  }
  // The third argument picks the element of value, so row r takes element r.
  for (INDEX r = 0; r < column->size(); ++r)
    if (!column->set(r, value, r)) throwAt(pos, "Failed to assign the column [" + name + "]");
}

// x[index] = value for vectors and matrices, with the positions that reading
// x[index] selects.
void fillIndexed(const ConstantPtr& place, const ConstantPtr& index, const ConstantPtr& value, const SourcePosition& pos) {
  // The vector holds handles, not copies, so filling the first argument changes the caller's
  // object.
  std::vector<ConstantPtr> args{place, index, value};
  try {
    OperatorImp::fillInPlace(nullptr, args);
  } catch (...) {
    rethrowAt(pos);
  }
}

}  // namespace code_statements_detail

// The parameters op and indices are already moved from when fn_ and keyJoin_ are built, so both
// read the members. Members are initialised in the order the class declares them, so op_ must be
// declared before fn_, and indices_ before keyJoin_.
IndexAssignStmt::IndexAssignStmt(SourcePosition pos, VarTarget target, std::vector<std::string> members,
                                 std::vector<ExprCode> indices, ExprCode value, std::string op)
    : Stmt(pos), target_(std::move(target)), members_(std::move(members)), indices_(std::move(indices)),
      value_(std::move(value)), op_(std::move(op)), fn_(code_statements_detail::compoundFunction(op_)),
      keyJoin_(joinedKeyOf(indices_)) {}

// Finds the place first, then evaluates the right side, then the index. The place is held from the
// start, so a right side that gives the variable a new value does not redirect the write. What
// follows picks the write by the number of indices and the kind of container.
Flow IndexAssignStmt::exec(Frame& frame) const {
  using namespace code_statements_detail;
  ConstantPtr place = placeOf(frame, target_, members_, position());
  ConstantPtr value = value_->eval(frame);
  if (indices_.size() == 2) {
    ConstantPtr row = indices_[0]->eval(frame), col = indices_[1]->eval(frame);
    if (row->isScalar() && col->isScalar()) {
      // Scripts write the row first, while get and set take the column first: m[1, 2] becomes
      // get(2, 1).
      ConstantPtr old = fn_ ? place->get(col->getIndex(), row->getIndex()) : ConstantPtr();
      if (!place->set(col->getIndex(), row->getIndex(), combined(frame, fn_.get(), op_, old, value, position())))
        throwAt(position(), "Failed to assign the element [" + row->getString() + ", " + col->getString() + "]");
      return Flow::Normal;
    }
    // Rows and columns chosen by ranges, lists or masks: m[0:2, 1] = v.
    if (fn_) value = combined(frame, fn_.get(), op_, place->getSlice(row, col), value, position());
    // Starts empty with room for two, then takes the row and the column in script order, unlike
    // the get and set calls above.
    VectorPtr both = Util::createVector(DT_ANY, 0, 2);
    both->append(row);
    both->append(col);
    fillIndexed(place, both, value, position());
    return Flow::Normal;
  }
  // A key slot may be set only when keyJoin_ is not null, since it is dereferenced here. The
  // joined text is then built in that frame slot, and index is a second handle on it until exec
  // returns.
  ConstantPtr index = keySlot_ >= 0 ? joinedKey(frame, *keyJoin_, keySlot_) : indices_[0]->eval(frame);
  // The index is evaluated once and used for both the read and the write, so x[f()] += 1 calls f a
  // single time.
  if (fn_) value = combined(frame, fn_.get(), op_, readIndexed(frame.heap, place, index, position()), value, position());
  value = storable(std::move(value));
  if (auto* inst = asInstance(place.get())) {
    bool stored = false;
    try {
      // An instance reports failure in two ways: an exception gets this statement's position, and
      // false becomes the message about a missing attribute.
      stored = inst->set(index, value);
    } catch (...) {
      rethrowAt(position());
    }
    if (!stored) throwAt(position(), inst->noAttributeMessage(index->getString()));
    return Flow::Normal;
  }
  // A single text index on a table names a column, so t["price"] = v does the same as t.price = v.
  if (place->isTable() && index->isScalar() && index->getCategory() == LITERAL) {
    assignColumn(place, index->getString(), value, position());
    return Flow::Normal;
  }
  if (place->isVector() && index->isScalar() && !index->isPair()) {
    // Checks a single position before the fill, so the error can name the index and the length. A
    // vector of 3 elements accepts 0 to 2 and refuses -1, 3 and null.
    long long i = index->getLong();
    if (index->isNull() || i < 0 || i >= place->size())
      throwAt(position(), "The index " + index->getString() + " is out of range for a vector of " +
                              std::to_string(place->size()) + " elements");
  }
  if (place->isVector() || place->isMatrix()) {
    // The positions that reading x[index] gives: an element, a range a:b (open ends
    // allowed), a list of positions or a mask.
    fillIndexed(place, index, value, position());
    return Flow::Normal;
  }
  // Reached by the containers not handled above, such as a dictionary, whose own set decides
  // whether key and value fit.
  if (!place->set(index, value))
    throwAt(position(), "Failed to assign " + withArticle(getDataTypeName(value->getType())) + " to " + target_.name + "[" +
                            index->getString() + "]");
  return Flow::Normal;
}

MemberAssignStmt::MemberAssignStmt(SourcePosition pos, VarTarget target, std::vector<std::string> members,
                                   ExprCode value, std::string op)
    : Stmt(pos), target_(std::move(target)), members_(std::move(members)), value_(std::move(value)), op_(std::move(op)),
      fn_(code_statements_detail::compoundFunction(op_)) {}

Flow MemberAssignStmt::exec(Frame& frame) const {
  using namespace code_statements_detail;
  // Everything but the last name is walked to find the place, and the last one is assigned in it:
  // a.b.c = v finds b in a and then sets c. members_ must not be empty, or end() - 1 is invalid.
  std::vector<std::string> path(members_.begin(), members_.end() - 1);
  const std::string& last = members_.back();
  ConstantPtr place = placeOf(frame, target_, path, position());
  ConstantPtr value = value_->eval(frame);
  // The old member is read after the right side has run, so a change that the right side makes to
  // it is seen.
  if (fn_) value = combined(frame, fn_.get(), op_, MemberExpr::member(place, last, position()), value, position());
  if (auto* inst = asInstance(place.get())) {
    bool stored = false;
    try {
      stored = inst->setMember(last, detachPooled(value));
    } catch (...) {
      rethrowAt(position());
    }
    if (!stored) throwAt(position(), inst->noAttributeMessage(last));
    return Flow::Normal;
  }
  if (place->isDictionary()) {
    auto* dict = static_cast<Dictionary*>(place.get());
    // The key is made in the dictionary's own key type, a symbol for SYMBOL keys and a string
    // otherwise.
    ConstantPtr key = dict->getKeyType() == DT_SYMBOL ? Util::createSymbol(last) : Util::createString(last);
    if (!dict->set(key, storable(std::move(value)))) throwAt(position(), "Failed to set the key [" + last + "]");
    return Flow::Normal;
  }
  if (place->isTable()) {
    assignColumn(place, last, value, position());
    return Flow::Normal;
  }
  // No return follows, so throwAt must not come back.
  throwAt(position(), capitalized(withArticle(getDataFormName(place->getForm()))) + " has no member [" + last + "] to assign");
}

// ---- control flow ---------------------------------------------------------------------------------

Flow BlockStmt::exec(Frame& frame) const {
  for (const StmtCode& s : body_) {
    Flow f = s->exec(frame);
    // Break and Return skip the remaining statements and pass outward until a loop or the caller
    // deals with them. An empty block ends Normal.
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

Flow IfStmt::exec(Frame& frame) const {
  if (holds(*condition_, frame)) return then_->exec(frame);
  return else_ ? else_->exec(frame) : Flow::Normal;
}

namespace {

// Whether a loop's local variable holding `held` can take its next value of `type` in
// place: a scalar of that type that nothing else holds (nor a producer that rewrites it).
bool takesCountInPlace(const ConstantPtr& held, int type) {
  // overwritable comes first because the other tests dereference held, so it has to refuse an
  // empty slot. A variable that last held another type gets a new scalar instead.
  return overwritable(held.get()) && held->getType() == type && held->isScalar();
}

}  // namespace

ForStmt::ForStmt(SourcePosition pos, VarTarget variable, ExprCode collection, StmtCode body)
    : Stmt(pos), variable_(std::move(variable)), collection_(std::move(collection)), body_(std::move(body)) {
  // Set for a range a..b, which exec then counts through without evaluating the collection. Like
  // the pointers in AssignStmt it borrows from the tree, here the one that collection_ owns.
  range_ = dynamic_cast<const RangeExpr*>(collection_.get());
  if (!collection_->evalCopies()) return;
  ConstantPtr value = collection_->constantValue();
  if (!value || value->getForm() != DF_VECTOR || value->isPooled()) return;
  // An element of these types is read out as a scalar of its own; an ANY vector's
  // elements are the literal's objects, which the copy keeps to itself.
  const DATA_CATEGORY c = value->getCategory();
  if (!isArrayType(value->getType()) &&
      (c == LOGICAL || c == INTEGRAL || c == FLOATING || c == TEMPORAL || c == LITERAL))
    literal_ = std::move(value);
}

Flow ForStmt::exec(Frame& frame) const {
  // Each item is the variable's own (an element read out is held nowhere else: no copy).
  auto run = [&](ConstantPtr item) -> int {
    // Checked before every item, so that even a loop with an empty body can be cancelled and uses
    // up its steps. The lambda returns 0 to go on, 1 for a break and 2 for a return.
    cancellation::check();
    StepBudget::take();
    variable_.store(frame, std::move(item));
    Flow f = body_->exec(frame);
    if (f == Flow::Break) return 1;
    if (f == Flow::Return) return 2;
    return 0;
  };
  // A break ends here and becomes Normal, so it does not also stop an enclosing loop. A return
  // keeps travelling outward.
  auto finish = [](int r) { return r == 2 ? Flow::Return : Flow::Normal; };
  if (const RangeExpr* range = range_) {
    // for (i in a..b) counts without building the range (temporal ranges too).
    long long from, to;
    int type;
    range->bounds(frame, from, to, type);
    // Ranges also run downwards: 5..1 visits 5, 4, 3, 2, 1, and 3..3 visits 3 once.
    long long step = from <= to ? 1 : -1;
    ConstantPtr* slot = variable_.kind == VarTarget::LOCAL ? &frame.slots[variable_.slot] : nullptr;
    // The end is tested after the body, not in the header. Both bounds are visited, and i never
    // steps past to, which would overflow if to were the largest long long.
    for (long long i = from;; i += step) {
      cancellation::check();
      // A local counter that nothing else holds is counted on in place.
      if (slot && takesCountInPlace(*slot, type)) {
        StepBudget::take();
        // The setter follows the width of the type, so temporal counters stored in eight bytes
        // take setLong and the others setInt.
        if (getTypeWidth(type) == static_cast<int>(sizeof(long long))) (*slot)->setLong(i);
        else (*slot)->setInt(static_cast<int>(i));
        Flow f = body_->exec(frame);
        if (f == Flow::Break) break;
        if (f == Flow::Return) return f;
      } else {
        // Taken when the slot is empty, has another type or shares its value, for instance because
        // the body kept the last counter elsewhere. The new scalar leaves that kept value alone,
        // and a later round may count in place again.
        ConstantPtr item = RangeExpr::element(type, i);
        int r = run(std::move(item));
        if (r) return finish(r);
      }
      if (i == to) break;
    }
    return Flow::Normal;
  }
  if (literal_) {
    const INDEX n = literal_->size();
    const int type = literal_->getType();
    // A local INT or LONG variable that nothing else holds takes the next element in
    // place, as a range's counter does (for (side in 0 1)).
    ConstantPtr* slot = (type == DT_INT || type == DT_LONG) && variable_.kind == VarTarget::LOCAL &&
                                !isParameterSlot(frame, variable_.slot)
                            ? &frame.slots[variable_.slot]
                            : nullptr;
    for (INDEX i = 0; i < n; ++i) {
      // Tested again each round, since the body may have stored the variable elsewhere or changed
      // its type. A null element goes through run, which stores the element as the literal gives
      // it.
      if (slot && takesCountInPlace(*slot, type) && !literal_->isNull(i)) {
        cancellation::check();
        StepBudget::take();
        if (type == DT_LONG) (*slot)->setLong(literal_->getLong(i));
        else (*slot)->setInt(literal_->getInt(i));
        Flow f = body_->exec(frame);
        if (f == Flow::Break) break;
        if (f == Flow::Return) return f;
      } else if (int r = run(literal_->get(i))) {
        return finish(r);
      }
    }
    return Flow::Normal;
  }
  ConstantPtr coll = collection_->eval(frame);
  // A scalar is treated as a collection of one, so the body runs once.
  if (coll->isScalar()) return finish(run(coll));
  // Dictionaries and sets are walked by their keys, which then go through the tests below like any
  // other collection.
  if (coll->isDictionary() || coll->isSet()) coll = coll->keys();
  if (coll->isTable()) {
    // A table gives its rows, each as a dictionary of column name to value.
    for (INDEX i = 0; i < coll->rows(); ++i)
      if (int r = run(coll->get(i))) return finish(r);
    return Flow::Normal;
  }
  if (coll->isMatrix()) {
    for (INDEX c = 0; c < coll->columns(); ++c)
      if (int r = run(coll->getColumn(c))) return finish(r);
    return Flow::Normal;
  }
  if (coll.get()->refCount() > 1) coll = coll->getValue();  // the body may change the variable it came from
  // The length is fixed before the first round, so the body cannot lengthen the loop.
  INDEX n = coll->size();
  for (INDEX i = 0; i < n; ++i)
    if (int r = run(coll->get(i))) return finish(r);
  return Flow::Normal;
}

Flow WhileStmt::exec(Frame& frame) const {
  // Without testFirst_ the body runs once before the condition is looked at. Later rounds are the
  // same for both forms, with the test at the bottom of the loop.
  if (testFirst_ && !holds(*condition_, frame)) return Flow::Normal;
  while (true) {
    cancellation::check();
    StepBudget::take();
    Flow f = body_->exec(frame);
    if (f == Flow::Break) return Flow::Normal;
    if (f == Flow::Return) return f;
    if (!holds(*condition_, frame)) return Flow::Normal;
  }
}

Flow ReturnStmt::exec(Frame& frame) const {
  // A bare return sets the void value explicitly, so a result left by an earlier kept expression
  // is not returned by mistake.
  if (value_) frame.result = value_->eval(frame);
  else frame.result = Util::voidConstant();
  return Flow::Return;
}

// Runs the handler after the catch clauses have ended, so an error thrown by the handler goes
// outward and is not caught here again. Nothing is rolled back: variables that the body changed
// before the error keep their new values.
Flow TryStmt::exec(Frame& frame) const {
  std::string message;
  try {
    return body_->exec(frame);
  } catch (const MemoryException&) {
    // The first matching clause wins, so the two rethrowing clauses must stay above the general
    // one, or the script's handler could swallow them.
    throw;
  } catch (const InterruptedException&) {
    throw;  // a cancelled run stops whatever the script catches
  } catch (const std::exception& e) {
    // The text is copied because e no longer exists once the clause ends.
    message = e.what();
  }
  if (named_) variable_.store(frame, Util::createString(message));
  return handler_->exec(frame);
}

Flow ThrowStmt::exec(Frame& frame) const {
  ConstantPtr v = value_->eval(frame);
  // The error carries the type name of the thrown value as well as its text, so throwing a string
  // gives STRING and its characters.
  throw UserException(getDataTypeName(v->getType()), v->getString());
}

Flow ShareStmt::exec(Frame& frame) const {
  ConstantPtr v = value_->eval(frame);
  SharedObjectRegistry::instance().share(name_, v);
  return Flow::Normal;
}

Flow UndefStmt::exec(Frame& frame) const {
  // Names are removed one by one, so when one is undefined the names before it are already gone.
  for (const VarTarget& t : targets_) {
    bool removed = false;
    if (t.kind == VarTarget::LOCAL) {
      removed = static_cast<bool>(frame.slots[t.slot]);
      // The slot is emptied but keeps its place, since other code reaches locals by index. An
      // empty slot is what counts as not defined.
      frame.slots[t.slot].clear();
    } else {
      removed = frame.heap->remove(t.name);
      // A function is looked for only when no variable of that name was removed, so one undef
      // never removes both.
      if (!removed) removed = ScriptState::of(frame.heap).removeFunction(t.name);
    }
    if (!removed) throwAt(position(), "Variable [" + t.name + "] is not defined");
  }
  return Flow::Normal;
}

Flow DefineFunctionStmt::exec(Frame& frame) const {
  // Tested when the statement runs, before the function is made, so a clash with a builtin defines
  // nothing.
  if (FunctionRegistry::instance().contains(name_))
    throwAt(position(), "[" + name_ + "] is a builtin function and can't be redefined");
  ScriptState::of(frame.heap).defineFunction(name_, literal_->make(frame));
  return Flow::Normal;
}

Flow DefineClassStmt::exec(Frame& frame) const {
  if (FunctionRegistry::instance().contains(name_))
    throwAt(position(), "[" + name_ + "] is a builtin function and can't name a class");
  OstrelClassPtr cls(new OstrelClass("", name_));
  for (const Attribute& a : attributes_) cls->addAttributeWithType(a.name, 0, a.defaultValue);
  for (const auto& m : methods_) cls->addMethod(m.first, m.second->make(frame));
  // Called once all attributes and methods are in and before the class is registered. If making a
  // method throws, the name is left as it was.
  cls->finish();
  ScriptState::of(frame.heap).defineClass(name_, cls);
  return Flow::Normal;
}

}  // namespace vlm::script
