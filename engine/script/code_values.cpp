// Executable value expressions: constants, variables, containers, ranges, function
// literals, partial application, indexing and member access.
#include <cctype>
#include <climits>
#include <cstring>
#include <typeinfo>

#include "engine/functions/registry.h"
#include "engine/ops/elem_type.h"
#include "engine/ops/operator_imp.h"
#include "engine/runtime/session.h"
#include "engine/runtime/session_heap.h"
#include "engine/script/code_nodes.h"
#include "engine/script/partial_function.h"
#include "engine/script/run_scope.h"
#include "engine/script/script_class.h"
#include "engine/script/script_state.h"
#include "engine/script/type_name_constants.h"
#include "engine/script/value_convert.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/pooled.h"
#include "engine/values/containers.h"
#include "engine/values/dictionary.h"
#include "engine/values/element_convert.h"
#include "engine/values/fixed_vector.h"
#include "engine/values/scalar_factory.h"
#include "engine/values/vector.h"

namespace vlm::script {

std::string atPosition(const SourcePosition& pos) {
  return " (line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column) + ")";
}

void throwAt(const SourcePosition& pos, const std::string& message) { throw RuntimeException(message + atPosition(pos)); }

namespace code_values_detail {
bool namesPlace(const std::string& message) { return message.find(" (line ") != std::string::npos; }
}  // namespace code_values_detail

void rethrowAt(const SourcePosition& pos) {
  using code_values_detail::namesPlace;
  try {
    throw;
  } catch (const RuntimeException& e) {
    if (typeid(e) != typeid(RuntimeException) || namesPlace(e.message())) throw;
    throw RuntimeException(e.message() + atPosition(pos));
  } catch (const IncompatibleTypeException& e) {
    if (typeid(e) != typeid(IncompatibleTypeException) || namesPlace(e.what())) throw;
    throw IncompatibleTypeException(e.what() + atPosition(pos));
  } catch (const IllegalArgumentException& e) {
    if (typeid(e) != typeid(IllegalArgumentException) || namesPlace(e.message())) throw;
    throw IllegalArgumentException(e.functionName(), e.message() + atPosition(pos));
  }
}

std::string withArticle(const std::string& noun) {
  bool vowel = !noun.empty() && std::strchr("AEIOaeio", noun[0]) != nullptr;
  return (vowel ? "an " : "a ") + noun;
}

std::string capitalized(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

ConstantPtr storableShared(ConstantPtr value) {
  if (!value) return Util::voidConstant();
  // Its producer will rewrite it: keep it as it is now.
  if (value->isPooled()) return detachPooled(value);
  // Another holder (a variable, a table's column, a dictionary) sees this object:
  // the variable gets its own copy, so changing it in place changes nothing else.
  if (value->refCount() > 1 && !value->isStatic()) {
    DATA_FORM form = value->getForm();
    bool copied = isContainerForm(form) ||
                  (form == DF_SCALAR && value->getType() != DT_FUNCTIONDEF && value->getType() != DT_CODE);
    if (copied) {
      ConstantPtr copy = value->getValue();
      copy->setTemporary(false);
      // A copy of a container shares its elements: pooled ones would change with it.
      if (form != DF_SCALAR) detachPooledElements(*copy);
      return copy;
    }
    return value;
  }
  if (value->isTemporary() && !value->isStatic()) value->setTemporary(false);
  return value;  // moved out: no counting
}

bool conditionValue(const ConstantPtr& value, const SourcePosition& pos) {
  if (!value->isScalar()) {
    if (value->size() == 1 && value->isVector()) return !value->isNull(0) && value->getBool(0);
    throwAt(pos, "A condition must be a scalar, not " + withArticle(getDataFormName(value->getForm())));
  }
  if (value->isNull()) return false;
  DATA_CATEGORY c = value->getCategory();
  if (c != LOGICAL && c != INTEGRAL && c != FLOATING)
    throwAt(pos, "A condition must be a boolean or a number, not " + withArticle(getDataTypeName(value->getType())));
  return value->getBool() != 0;
}

ConstantPtr lookupVariable(Heap* heap, const std::string& name, bool ownOnly) {
  if (RunScope* run = RunScope::current(heap)) {
    ConstantPtr bound = run->find(name);
    if (bound) return bound;
  }
  // Skips the registry of shared objects (a lock and a walk of its list).
  if (ownOnly && &typeid(*heap) == &typeid(SessionHeap)) return static_cast<const SessionHeap*>(heap)->getVariable(name);
  return heap->getValue(name);
}

ConstantPtr lookupGlobal(Heap* heap, const std::string& name) {
  ConstantPtr v = lookupVariable(heap, name);
  if (v) return v;
  ScriptState& state = ScriptState::of(heap);
  if (FunctionDefPtr fn = state.findFunction(name)) return fn;
  if (FunctionDefPtr fn = FunctionRegistry::instance().find(name)) return fn;
  if (ObjectPtr<OstrelClass> cls = state.findClass(name)) return cls;
  // The object kinds that defined and undef take.
  if (name == "VAR") return Util::createInt(OBJ_VAR);
  if (name == "SHARED") return Util::createInt(OBJ_SHARED);
  if (name == "DEF") return Util::createInt(OBJ_FUNCTION);
  if (ConstantPtr type = typeNameConstant(name)) return type;
  return storageNameConstant(name);
}

void assignGlobal(Heap* heap, const std::string& name, const ConstantPtr& value) {
  if (RunScope* run = RunScope::current(heap))
    if (run->assign(name, value)) return;
  heap->set(name, value);
}

// ---- values ------------------------------------------------------------------------------------

thread_local NonScalarLiterals* NonScalarLiterals::current_ = nullptr;

ConstExpr::ConstExpr(SourcePosition pos, ConstantPtr value) : Expr(pos), value_(std::move(value)) {
  // A literal is shared by every run of the code: nothing may change it in place.
  value_->setTemporary(false);
  copied_ = isContainerForm(value_->getForm());
  if (!value_->isScalar()) NonScalarLiterals::note();
}

ConstantPtr ConstExpr::copyOf(const ConstantPtr& literal) {
  ConstantPtr copy = literal->getValue();
  if (copy->getType() == DT_ANY && copy->isVector())
    for (INDEX i = 0; i < copy->size(); ++i) {
      ConstantPtr item = copy->get(i);
      if (isContainerForm(item->getForm())) copy->set(i, copyOf(item));
    }
  return copy;
}

void LocalRef::unassigned() const { throwAt(position(), "Variable [" + name_ + "] is used before it is assigned"); }

ConstantPtr GlobalRef::eval(Frame& frame) const {
  ConstantPtr v = lookupGlobal(frame.heap, name_);
  if (!v) throwAt(position(), "Variable [" + name_ + "] is not defined");
  return v;
}

ConstantPtr SelfAttrRef::eval(Frame& frame) const {
  if (!frame.self) throwAt(position(), "An attribute is read outside a method");
  return frame.self->getAttribute(index_);
}

namespace {
// A list of at most this many elements is gathered on the stack.
constexpr size_t kShortList = 8;
}  // namespace

BuildVector::BuildVector(SourcePosition pos, std::vector<ExprCode> elements) : Expr(pos), elements_(std::move(elements)) {
  if (elements_.empty() || elements_.size() > kShortList) return;
  for (const ExprCode& e : elements_) {
    auto* read = dynamic_cast<const IndexExpr*>(e.get());
    if (!read || !read->readsOneElement()) {
      reads_.clear();
      return;
    }
    reads_.push_back(read);
  }
}

ConstantPtr BuildVector::readDoubles(Frame& frame, ConstantPtr* values) const {
  // Elements of DOUBLE vectors go straight into the new vector, without a scalar each.
  const size_t n = reads_.size();
  double raw[kShortList];
  bool allRaw = true;
  for (size_t i = 0; i < n; ++i) {
    ConstantPtr value = reads_[i]->readOne(frame, &raw[i]);
    if (!value) continue;
    allRaw = false;
    if (value->isPooled()) value = detachPooled(value);
    values[i] = std::move(value);
  }
  if (allRaw) {
    // What the general way makes of scalars of one type: a vector of it, the same elements.
    VectorPtr vec = Util::createVector(DT_DOUBLE, 0, static_cast<INDEX>(n), true, 0);
    if (vec && vec->appendDouble(raw, static_cast<int>(n))) return vec;
  }
  // Some other element: the ones read in place become the scalars the read gives.
  for (size_t i = 0; i < n; ++i)
    if (!values[i]) values[i] = createScalarFromStorage<double>(DT_DOUBLE, 0, raw[i]);
  return ConstantPtr();
}

ConstantPtr BuildVector::eval(Frame& frame) const {
  // A short list (a pair of prices, the fields of an order) is gathered on the stack.
  const size_t n = elements_.size();
  ConstantPtr inPlace[kShortList];
  if (!reads_.empty()) {
    if (ConstantPtr vec = readDoubles(frame, inPlace)) return vec;
    return makeVectorOf(std::span<ConstantPtr>(inPlace, n));
  }
  std::vector<ConstantPtr> longer(n > kShortList ? n : 0);
  ConstantPtr* values = n > kShortList ? longer.data() : inPlace;
  for (size_t i = 0; i < n; ++i) {
    ConstantPtr value = elements_[i]->eval(frame);
    // Elements of an ANY vector are the objects themselves: pooled ones as they are now.
    if (value->isPooled()) value = detachPooled(value);
    values[i] = std::move(value);
  }
  return makeVectorOf(std::span<ConstantPtr>(values, n));
}

ConstantPtr BuildDict::eval(Frame& frame) const {
  std::vector<ConstantPtr> keys, values;
  for (size_t i = 0; i < keys_.size(); ++i) {
    keys.push_back(keys_[i]->eval(frame));
    values.push_back(values_[i]->eval(frame));
    if (!keys.back()->isScalar()) throwAt(keys_[i]->position(), "A dictionary key must be a scalar");
  }
  int keyType = keys.empty() ? DT_STRING : commonScalarType(keys);
  if (keyType == DT_ANY || keyType == DT_VOID) throwAt(position(), "The keys of a dictionary must share one type");
  int valueType = values.empty() ? DT_ANY : commonScalarType(values);
  if (valueType == DT_VOID) valueType = DT_ANY;
  DictionaryPtr dict = Util::createDictionary(keyType, SymbolBasePtr(), valueType, SymbolBasePtr());
  if (!dict) throwAt(position(), "Dictionaries with " + getDataTypeName(keyType) + " keys are not supported");
  for (size_t i = 0; i < keys.size(); ++i) {
    ConstantPtr key = convertToType(keys[i], keyType);
    ConstantPtr value = valueType == DT_ANY ? storable(std::move(values[i])) : convertToType(values[i], valueType);
    if (!key || !value || !dict->set(key, value)) throwAt(keys_[i]->position(), "Can't add the key to the dictionary");
  }
  return dict;
}

void RangeExpr::bounds(Frame& frame, long long& from, long long& to, int& type) const {
  ConstantPtr a = from_->eval(frame), b = to_->eval(frame);
  auto integral = [](const ConstantPtr& v) {
    DATA_CATEGORY c = v->getCategory();
    return v->isScalar() && (c == INTEGRAL || c == LOGICAL) && !v->isNull();
  };
  // Temporal bounds of one type step by one unit of it: 2024.01.01..2024.01.05.
  bool temporal = a->isScalar() && b->isScalar() && isTemporalType(a->getType()) && a->getType() == b->getType() &&
                  !a->isNull() && !b->isNull();
  if (!temporal && !(integral(a) && integral(b)))
    throwAt(position(), "The bounds of a range a..b must be integers, or temporal values of one type, that are not null");
  from = a->getLong();
  to = b->getLong();
  if (temporal) type = a->getType();
  else type = a->getType() == DT_LONG || b->getType() == DT_LONG ? DT_LONG : DT_INT;
}

ConstantPtr RangeExpr::element(int type, long long value) {
  if (type == DT_INT) return Util::createInt(static_cast<int>(value));
  if (type == DT_LONG) return Util::createLong(value);
  return Util::createTemporal(type, value);
}

ConstantPtr RangeExpr::eval(Frame& frame) const {
  long long from, to;
  int type;
  bounds(frame, from, to, type);
  long long n = (from <= to ? to - from : from - to) + 1;
  if (n > INT_MAX) throwAt(position(), "The range is too long");
  VectorPtr v = Util::createVector(type, static_cast<INDEX>(n));
  long long step = from <= to ? 1 : -1;
  if (v->getUnitLength() == static_cast<int>(sizeof(int))) {
    int* data = static_cast<int*>(v->getDataArray());
    for (long long i = 0; i < n; ++i) data[i] = static_cast<int>(from + i * step);
  } else {
    long long* data = static_cast<long long*>(v->getDataArray());
    for (long long i = 0; i < n; ++i) data[i] = from + i * step;
  }
  return v;
}

FunctionDefPtr FunctionLiteral::make(Frame& frame) const {
  const FunctionTemplate& t = *template_;
  std::vector<ParamPtr> params;
  params.reserve(t.params.size());
  for (size_t i = 0; i < t.params.size(); ++i) {
    ConstantPtr def;
    if (t.defaults[i]) def = storable(t.defaults[i]->eval(frame));
    params.emplace_back(new Param(t.params[i].name, !t.params[i].isMutable, def));
  }
  std::vector<ConstantPtr> captured;
  captured.reserve(t.captures.size());
  // A closure outlives the call: a pooled value a local kept is captured as it is now.
  for (const auto& c : t.captures) captured.push_back(frame.slots ? detachPooled(frame.slots[c.first]) : ConstantPtr());
  return FunctionDefPtr(new UserFunction(template_, std::move(params), std::move(captured)));
}

ConstantPtr FunctionLiteral::eval(Frame& frame) const { return make(frame); }

ConstantPtr PartialExpr::eval(Frame& frame) const {
  ConstantPtr callee = callee_->eval(frame);
  if (callee->getType() != DT_FUNCTIONDEF || !callee->isScalar())
    throwAt(position(), "Partial application needs a function, not " + withArticle(getDataTypeName(callee->getType())));
  std::vector<ConstantPtr> fixed;
  fixed.reserve(args_.size());
  for (const auto& a : args_) fixed.push_back(a ? storable(a->eval(frame)) : ConstantPtr());
  return ConstantPtr(new PartialFunction(callee.as<FunctionDef>(), std::move(fixed)));
}

// ---- indexing and members ---------------------------------------------------------------------

ConstantPtr readIndexed(Heap* heap, const ConstantPtr& target, const ConstantPtr& index, const SourcePosition& pos) {
  if (auto* inst = asInstance(target.get())) {
    try {
      return inst->getElement(*index);
    } catch (...) {
      rethrowAt(pos);
    }
  }
  if (target->isTable() && index->isScalar() && index->getCategory() == LITERAL)
    return MemberExpr::member(target, index->getString(), pos);
  if (target->isDictionary()) {
    ConstantPtr v = target->getMember(index);
    if (!v) throwAt(pos, "The dictionary has no key [" + index->getString() + "]");
    return v;
  }
  if (target->isTable()) return target->get(index);
  // The at builtin's own work, without the call around it (an argument list per read).
  return OperatorImp::at(heap, target, index);
}

namespace {

// Whether target[index] is a read of a plain dictionary (exactly HashDictionary) by a STRING
// scalar, which readKeyed serves. A pooled message counts the values it hands out
// (Dictionary::countUsesIn): it is read the general way, every time.
[[gnu::always_inline]] inline bool readsKeyed(const Constant& target, const Constant& index) {
  return index.getType() == DT_STRING && target.getForm() == DF_DICTIONARY && index.isScalar() &&
         &typeid(target) == &typeid(HashDictionary) && !target.isPooled();
}

// readIndexed of such a read by `reader`: the frame's last one again while the dictionary's
// pairs are unchanged (the same key gives the same value object). `unused` counts the times
// in a row the reader found the read it kept unused; at kUnusedReads it reads the general
// way from then on (`keyed` cleared).
constexpr int kUnusedReads = 64;
ConstantPtr readKeyed(Frame& frame, const ConstantPtr& dictionary, const ConstantPtr& key, const SourcePosition& pos,
                      const void* reader, std::atomic<bool>& keyed, std::atomic<int>& unused) {
  KeyedRead& last = frame.lastKeyed;
  const uint64_t changes = static_cast<const Dictionary&>(*dictionary).changeCount();
  const std::string& text = key->getStringRef();
  if (last.dictionary.get() == dictionary.get() && last.changes == changes && last.key == text) {
    last.hit = true;
    return last.value;
  }
  ConstantPtr value = readIndexed(frame.heap, dictionary, key, pos);
  if (last.reader == reader) {
    if (last.hit) unused.store(0, std::memory_order_relaxed);
    else if (unused.fetch_add(1, std::memory_order_relaxed) + 1 >= kUnusedReads) keyed.store(false, std::memory_order_relaxed);
  }
  last.dictionary = dictionary;
  last.changes = changes;
  last.key = text;
  last.value = value;
  last.reader = reader;
  last.hit = false;
  return value;
}

}  // namespace

IndexExpr::IndexExpr(SourcePosition pos, ExprCode target, std::vector<ExprCode> indices)
    : Expr(pos), target_(std::move(target)), indices_(std::move(indices)) {
  if (indices_.size() == 1) slice_ = dynamic_cast<const SliceExpr*>(indices_[0].get());
  targetCopies_ = target_->evalCopies();
  indexCopies_ = !indices_.empty() && indices_[0]->evalCopies();
  keyJoin_ = joinedKeyOf(indices_);
  keyedRead_.store(indices_.size() == 1 && dynamic_cast<const LocalRef*>(indices_[0].get()) != nullptr,
                   std::memory_order_relaxed);
}

[[gnu::always_inline]] inline const ConstantPtr& IndexExpr::targetOf(Frame& frame, ConstantPtr& holder) const {
  // A local is read in place (not counted again): nothing the index evaluates rebinds
  // a variable. A container literal is read as the copy eval gives, so that no element
  // of the literal itself is handed out.
  return targetCopies_ ? (holder = target_->eval(frame)) : target_->evalRef(frame, holder);
}

template <bool kRaw>
[[gnu::always_inline]] inline ConstantPtr IndexExpr::readOneOf(Frame& frame, const ConstantPtr& target, double* raw,
                                                                int keySlot) const {
  ConstantPtr indexHolder;
  const ExprCode& index = indices_[0];
  const ConstantPtr& at = keySlot >= 0 ? joinedKey(frame, *keyJoin_, keySlot)
                          : indexCopies_ ? (indexHolder = index->eval(frame))
                                         : index->evalRef(frame, indexHolder);
  // A plain DOUBLE vector at one whole-number position: the element its get would make
  // a scalar of (the null past either end, and for a null position).
  if (kRaw && &typeid(*target) == &typeid(FixedVector<double>) && target->getForm() == DF_VECTOR &&
      target->getType() == DT_DOUBLE && at->isScalar() && ops::isIntegralType(at->getType())) {
    const long long p = at->isNull() ? -1 : at->getLong();
    const auto& v = static_cast<const FixedVector<double>&>(*target);
    *raw = p >= 0 && p < v.size() ? static_cast<const double*>(v.getDataArray())[p] : nullValueOf<double>();
    return ConstantPtr();
  }
  if (keyedRead_.load(std::memory_order_relaxed) && readsKeyed(*target, *at))
    return readKeyed(frame, target, at, position(), this, keyedRead_, unusedKeyed_);
  return readIndexed(frame.heap, target, at, position());
}

ConstantPtr IndexExpr::readOne(Frame& frame, double* raw, int keySlot) const {
  ConstantPtr targetHolder;
  return readOneOf<true>(frame, targetOf(frame, targetHolder), raw, keySlot);
}

ConstantPtr IndexExpr::eval(Frame& frame) const {
  ConstantPtr targetHolder;
  const ConstantPtr& target = targetOf(frame, targetHolder);
  if (indices_.size() == 1) {
    if (slice_) return slice_->slice(frame, target);
    return readOneOf<false>(frame, target, nullptr, -1);
  }
  if (indices_.size() == 2) {
    ConstantPtr row = indices_[0]->eval(frame), col = indices_[1]->eval(frame);
    if (row->isScalar() && col->isScalar()) {
      if (row->getIndex() < 0 || row->getIndex() >= target->rows() || col->getIndex() < 0 ||
          col->getIndex() >= target->columns())
        throwAt(position(), "The index [" + row->getString() + ", " + col->getString() + "] is out of range");
      return target->get(col->getIndex(), row->getIndex());
    }
    return target->getSlice(row, col);
  }
  throwAt(position(), "Too many indices");
}

ConstantPtr IndexExpr::evalForChange(Frame& frame) const {
  if (indices_.size() != 1 || slice_) return eval(frame);
  ConstantPtr targetHolder;
  const ConstantPtr& target = targetOf(frame, targetHolder);
  if (!target->isTable()) return readOneOf<false>(frame, target, nullptr, -1);
  ConstantPtr at = indices_[0]->eval(frame);
  if (at->isScalar() && at->getCategory() == LITERAL) {
    std::string name = at->getString();
    if (static_cast<const Table&>(*target).getColumnIndex(name) >= 0)
      return MemberExpr::memberToChange(target, name, position());
  }
  return readIndexed(frame.heap, target, at, position());
}

ConstantPtr SliceExpr::eval(Frame& frame) const {
  throwAt(position(), "A slice a:b with an open end can only stand inside x[...]");
}

ConstantPtr SliceExpr::slice(Frame& frame, const ConstantPtr& target) const {
  INDEX size = target->isTable() || target->isMatrix() ? target->rows() : target->size();
  auto bound = [&](const ExprCode& e, INDEX dflt) -> INDEX {
    if (!e) return dflt;
    ConstantPtr v = e->eval(frame);
    if (!v->isScalar() || v->isNull() || (v->getCategory() != INTEGRAL && v->getCategory() != LOGICAL))
      throwAt(e->position(), "A slice bound must be an integer");
    long long b = v->getLong();
    if (b < 0) b += size;  // counts from the end
    if (b < 0) b = 0;
    if (b > size) b = size;
    return static_cast<INDEX>(b);
  };
  INDEX from = bound(from_, 0), to = bound(to_, size);
  if (to < from) to = from;
  if (target->isVector()) return static_cast<Vector*>(target.get())->getSubVector(from, to - from);
  if (target->isTable() || target->isMatrix()) return target->getWindow(0, static_cast<int>(target->columns()), from, to - from);
  throwAt(position(), capitalized(withArticle(getDataFormName(target->getForm()))) + " can't be sliced");
}

ConstantPtr MemberExpr::member(const ConstantPtr& target, const std::string& name, const SourcePosition& pos) {
  if (auto* inst = asInstance(target.get())) {
    try {
      return inst->getMember(name);
    } catch (...) {
      rethrowAt(pos);
    }
  }
  if (target->isTable()) {
    auto* table = static_cast<Table*>(target.get());
    INDEX col = table->getColumnIndex(name);
    if (col < 0) throwAt(pos, "The table has no column [" + name + "]");
    return table->getColumn(col);
  }
  if (target->isDictionary()) {
    auto* dict = static_cast<Dictionary*>(target.get());
    ConstantPtr key = dict->getKeyType() == DT_SYMBOL ? Util::createSymbol(name) : Util::createString(name);
    ConstantPtr value = dict->getMember(key);
    if (!value) throwAt(pos, "The dictionary has no key [" + name + "]");
    return value;
  }
  throwAt(pos, capitalized(withArticle(getDataTypeName(target->getType()) + " " + getDataFormName(target->getForm()))) +
                   " has no member [" + name + "]");
}

ConstantPtr MemberExpr::eval(Frame& frame) const { return member(target_->eval(frame), member_, position()); }

ConstantPtr MemberExpr::memberToChange(const ConstantPtr& target, const std::string& name, const SourcePosition& pos) {
  if (!target->isTable()) return member(target, name, pos);
  auto* table = static_cast<Table*>(target.get());
  INDEX col = table->getColumnIndex(name);
  if (col < 0) throwAt(pos, "The table has no column [" + name + "]");
  try {
    return table->columnToChange(col);
  } catch (...) {
    rethrowAt(pos);
  }
}

ConstantPtr MemberExpr::evalForChange(Frame& frame) const {
  return memberToChange(target_->eval(frame), member_, position());
}

ConstantPtr AliasExpr::eval(Frame& frame) const {
  ConstantPtr v = expr_->eval(frame);
  if (!v->isVector()) return v;
  if (v->refCount() > 1) v = v->getValue();  // named without renaming what others hold
  static_cast<Vector*>(v.get())->setName(alias_);
  return v;
}

ConstantPtr CaseWhenExpr::eval(Frame& frame) const {
  for (size_t i = 0; i < conditions_.size(); ++i) {
    ConstantPtr c = conditions_[i]->eval(frame);
    if (!c->isScalar()) return elementwise(frame, i, c);
    if (conditionValue(c, conditions_[i]->position())) return values_[i]->eval(frame);
  }
  return otherwise_ ? otherwise_->eval(frame) : Util::nullConstant();
}

// From the first condition that is a vector on (a column in a query), each element
// takes the value of the first branch whose condition holds for it; a null condition
// does not hold. Scalar conditions hold or fail for every element.
ConstantPtr CaseWhenExpr::elementwise(Frame& frame, size_t first, const ConstantPtr& firstCondition) const {
  static const FunctionDefPtr iif = FunctionRegistry::instance().find("iif");
  if (!iif) throwAt(position(), "case when needs the function [iif]");
  std::vector<ConstantPtr> conditions{firstCondition}, values;
  for (size_t i = first + 1; i < conditions_.size(); ++i) conditions.push_back(conditions_[i]->eval(frame));
  for (size_t i = first; i < values_.size(); ++i) values.push_back(values_[i]->eval(frame));
  INDEX n = firstCondition->size();
  ConstantPtr result = otherwise_ ? otherwise_->eval(frame) : Util::nullConstant();
  for (size_t k = conditions.size(); k-- > 0;) {
    const ConstantPtr& c = conditions[k];
    const SourcePosition& pos = conditions_[first + k]->position();
    if (c->isScalar()) {
      if (conditionValue(c, pos)) result = values[k];
      continue;
    }
    if (!c->isVector() || c->getType() != DT_BOOL)
      throwAt(pos, "A condition of case when must be BOOL, not " + withArticle(getDataTypeName(c->getType()) + " " +
                                                                                getDataFormName(c->getForm())));
    if (c->size() != n)
      throwAt(pos, "The conditions of case when have " + std::to_string(n) + " and " + std::to_string(c->size()) +
                       " elements");
    std::vector<char> flags(static_cast<size_t>(n));
    if (n > 0) c->getBool(0, n, flags.data());
    for (char& f : flags) f = f == 1;  // null does not hold
    VectorPtr holds = Util::createVector(DT_BOOL, 0, n);
    holds->appendBool(flags.data(), n);
    std::vector<ConstantPtr> args{holds, values[k], result};
    try {
      result = iif->call(frame.heap, args);
    } catch (...) {
      rethrowAt(values_[first + k]->position());
    }
  }
  return result;
}

}  // namespace vlm::script
