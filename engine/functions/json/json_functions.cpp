// Builtin JSON functions. Two forms of JSON:
// - the engine form (toJson / fromJson) keeps a value's form and types, so that
//   fromJson(toJson(x)) gives x back: {"form":"vector","type":"INT","value":[1,2]};
// - standard JSON (toStdJson / fromStdJson) is what other programs write and read:
//   vectors are arrays, dictionaries objects, tables arrays of row objects.
// jsonExtract reads one value out of JSON documents by a path; parseJsonTable turns
// JSON rows into a table.
#include <algorithm>
#include <stdexcept>

#include "engine/functions/json/json_reader.h"
#include "engine/functions/json/json_table.h"
#include "engine/functions/json/json_value.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/tuple_support.h"
#include "engine/functions/text/text_support.h"
#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"

namespace vlm::json_functions {

using namespace fnargs;
using json::Value;

// Turns engine values into a tree of json::Value and back, and reads single values or whole tables
// out of JSON text. On the way out stdJson or engineJson builds the full tree before json::write
// makes the text; on the way in json::Reader builds the tree and stdValue or engineValue walks it.
// The four walkers call themselves for nested values with a depth one higher, and the check here
// ends a walk that goes past json::MAX_JSON_DEPTH. engineJson and engineValue are two halves of
// one format, so a member or form name changed in one must change in the other. jsonExtractFn and
// parseJsonTableFn build no nested engine values: they hand texts or rows to json_table, which
// makes the columns.
void checkDepth(const char* function, int depth) {
  if (depth > json::MAX_JSON_DEPTH)
    throwArgument(function, std::string(function) + ": the value nests deeper than " + std::to_string(json::MAX_JSON_DEPTH) + " levels.");
}

// Element `i` of a scalar or vector that is not ANY, as a JSON scalar: numbers as
// numbers (decimals exactly as their text), booleans, null, anything else as its text.
Value elementJson(const ConstantPtr& v, INDEX i) {
  // A null element returns this Value untouched, so the result relies on a new Value standing for
  // JSON null.
  Value out;
  if (v->isNull(i)) return out;
  int type = v->getType();
  DATA_CATEGORY cat = v->getCategory();
  // The type is tested before the category, so a BOOL comes out as true or false whichever
  // category it belongs to.
  if (type == DT_BOOL) {
    out.kind = Value::BOOL;
    out.boolean = v->getBool(i) != 0;
  } else if (cat == INTEGRAL) {
    out.kind = Value::INTEGER;
    out.integer = v->getLong(i);
  } else if (cat == FLOATING) {
    out.kind = Value::NUMBER;
    out.number = v->getDouble(i);
    // JSON has no way to write infinity or NaN, so such a number becomes null.
    if (!std::isfinite(out.number)) out.kind = Value::NUL;
  } else if (cat == DENARY) {
    out.kind = Value::NUMBER;
    // The decimal travels as text and is never turned into a double, which could not hold all its
    // digits.
    out.text = v->isScalar() ? v->getString() : v->getString(i);
  } else {
    out.kind = Value::STRING;
    out.text = v->isScalar() ? v->getString() : v->getString(i);
  }
  return out;
}

Value stringJson(const std::string& s) {
  Value v;
  v.kind = Value::STRING;
  v.text = s;
  return v;
}

Value integerJson(long long n) {
  Value v;
  v.kind = Value::INTEGER;
  v.integer = n;
  return v;
}

// The list is taken by value, so callers that move theirs in hand over the elements without
// copying them.
Value arrayOf(std::vector<Value> items) {
  Value v;
  v.kind = Value::ARRAY;
  v.items = std::move(items);
  return v;
}

// ---- standard JSON out ---------------------------------------------------------------------

Value stdJson(const ConstantPtr& v, int depth);

// The elements of a vector, pair or set as a JSON array.
Value stdArray(const ConstantPtr& v, int depth) {
  // Only an ANY vector holds whole values that may nest, so only its elements go back through
  // stdJson, one level deeper. Elements of other types are scalars and need no depth.
  std::vector<Value> items;
  items.reserve(v->size());
  for (INDEX i = 0; i < v->size(); ++i) items.push_back(v->getType() == DT_ANY ? stdJson(v->get(i), depth + 1) : elementJson(v, i));
  return arrayOf(std::move(items));
}

Value stdJson(const ConstantPtr& v, int depth) {
  // The depth counts engine values, not brackets: a table or matrix takes one level although it
  // writes arrays or objects inside an array.
  checkDepth("toStdJson", depth);
  if (v->isScalar()) return v->getType() == DT_FUNCTIONDEF ? stringJson(v->getString()) : elementJson(v, 0);
  if (v->isVector() || v->isPair()) return stdArray(v, depth);
  // The keys stay at the same depth because the set and its key vector make one JSON array, not
  // two.
  if (v->isSet()) return stdArray(v->keys(), depth);
  if (v->isMatrix()) {  // a list of rows
    std::vector<Value> rows;
    for (INDEX r = 0; r < v->rows(); ++r) {
      std::vector<Value> row;
      // Elements are stored column by column, so the position is column * rows + row. With 2 rows
      // and 3 columns, row 1 of column 2 is element 2 * 2 + 1 = 5.
      for (INDEX c = 0; c < v->columns(); ++c) row.push_back(elementJson(v, c * v->rows() + r));
      rows.push_back(arrayOf(std::move(row)));
    }
    return arrayOf(std::move(rows));
  }
  if (v->isDictionary()) {
    // Keys and values are two lists matched by position. JSON member names must be strings, so a
    // key of another type is written as its text; the engine form keeps the key type instead.
    ConstantPtr keys = v->keys(), values = v->values();
    Value out;
    out.kind = Value::OBJECT;
    for (INDEX i = 0; i < keys->size(); ++i)
      out.members.emplace_back(keys->getString(i), values->getType() == DT_ANY ? stdJson(values->get(i), depth + 1) : elementJson(values, i));
    return out;
  }
  if (v->isTable()) {  // a list of row objects
    auto* t = static_cast<Table*>(v.get());
    std::vector<ConstantPtr> cols;
    // The columns are fetched once here, since the loop below goes row by row and would otherwise
    // fetch each of them again for every row.
    for (INDEX c = 0; c < t->columns(); ++c) cols.push_back(t->getColumn(c));
    std::vector<Value> rows;
    for (INDEX r = 0; r < t->rows(); ++r) {
      Value row;
      row.kind = Value::OBJECT;
      for (INDEX c = 0; c < t->columns(); ++c)
        row.members.emplace_back(t->getColumnName(c), cols[c]->getType() == DT_ANY ? stdJson(cols[c]->get(r), depth + 1) : elementJson(cols[c], r));
      rows.push_back(std::move(row));
    }
    return arrayOf(std::move(rows));
  }
  throwArgument("toStdJson", "toStdJson can't write a " + getDataFormName(v->getForm()) + " as JSON.");
}

ConstantPtr toStdJsonFn(Heap*, std::vector<ConstantPtr>& a) { return Util::createString(json::write(stdJson(a[0], 0))); }

// ---- engine-form JSON out --------------------------------------------------------------------

Value engineJson(const ConstantPtr& v, int depth);

// engineValue compares the form with lower-case words such as "vector" and "dictionary", hence the
// lower case here.
std::string formName(const ConstantPtr& v) { return Util::lower(getDataFormName(v->getForm())); }

// {"form": ..., "type": ..., ["scale": ...]} of a value of one element type.
Value typedHeader(const ConstantPtr& v, int type) {
  // The type comes from the caller because a dictionary describes its values here and adds its key
  // type itself. The scale is written for decimals alone; engineValue takes 0 where it is absent.
  Value out;
  out.kind = Value::OBJECT;
  out.members.emplace_back("form", stringJson(formName(v)));
  out.members.emplace_back("type", stringJson(getDataTypeName(type)));
  if (isDecimalType(type)) out.members.emplace_back("scale", integerJson(v->getExtraParamForType()));
  return out;
}

Value engineArray(const ConstantPtr& v, int depth) {
  // Each element of an ANY vector becomes a full object with its own form and type. Elements of
  // other vectors are bare scalars, as the one type in the header covers them all.
  std::vector<Value> items;
  items.reserve(v->size());
  for (INDEX i = 0; i < v->size(); ++i)
    items.push_back(v->getType() == DT_ANY ? engineJson(v->get(i), depth + 1) : elementJson(v, i));
  return arrayOf(std::move(items));
}

Value engineJson(const ConstantPtr& v, int depth) {
  checkDepth("toJson", depth);
  // This also catches functions inside tuples, dictionaries and table columns, since nested values
  // come back through this method.
  if (v->isScalar() && v->getType() == DT_FUNCTIONDEF) throwArgument("toJson", "toJson can't write a function.");
  if (v->isScalar() || v->isVector() || v->isPair() || v->isMatrix() || v->isSet()) {
    if (isArrayType(v->getType())) throwArgument("toJson", "toJson can't write an array vector; convert it to a tuple first.");
    Value out = typedHeader(v, v->getType());
    // The matrix is written as one flat list in storage order, so its shape has to go along for
    // engineValue to rebuild it. A matrix of 2 rows and 3 columns gives six values.
    if (v->isMatrix()) {
      out.members.emplace_back("rows", integerJson(v->rows()));
      out.members.emplace_back("columns", integerJson(v->columns()));
    }
    // A scalar's value is written bare and the others as an array; engineValue wraps the bare one
    // again when it reads it.
    out.members.emplace_back("value", v->isScalar() ? elementJson(v, 0) : engineArray(v->isSet() ? v->keys() : v, depth));
    return out;
  }
  if (v->isDictionary()) {
    auto* d = static_cast<Dictionary*>(v.get());
    // The header's "type" is the type of the values; the type of the keys follows as "keyType".
    Value out = typedHeader(v, d->getValueType());
    out.members.emplace_back("keyType", stringJson(getDataTypeName(d->getKeyType())));
    out.members.emplace_back("ordered", [&] {
      Value b;
      b.kind = Value::BOOL;
      b.boolean = d->isOrdered();
      return b;
    }());
    // Two parallel arrays take the place of a JSON object, so that keys that are not strings keep
    // their type. engineValue pairs them again by position.
    out.members.emplace_back("keys", engineArray(v->keys(), depth));
    out.members.emplace_back("values", engineArray(v->values(), depth));
    return out;
  }
  if (v->isTable()) {
    auto* t = static_cast<Table*>(v.get());
    Value out;
    out.kind = Value::OBJECT;
    out.members.emplace_back("form", stringJson("table"));
    std::vector<Value> cols;
    // A table has no type of its own, so it gets no typed header. Each column is written as a
    // vector with its own type.
    for (INDEX c = 0; c < t->columns(); ++c) {
      ConstantPtr col = t->getColumn(c);
      Value entry = engineJson(col, depth + 1);
      // The name is added to the column's own object, not wrapped around it. engineValue can
      // therefore read the same object once for "name" and once as a vector.
      entry.members.insert(entry.members.begin(), {"name", stringJson(t->getColumnName(c))});
      cols.push_back(std::move(entry));
    }
    out.members.emplace_back("columns", arrayOf(std::move(cols)));
    return out;
  }
  throwArgument("toJson", "toJson can't write a " + getDataFormName(v->getForm()) + " as JSON.");
}

ConstantPtr toJsonFn(Heap*, std::vector<ConstantPtr>& a) { return Util::createString(json::write(engineJson(a[0], 0))); }

// ---- JSON in -----------------------------------------------------------------------------------

Value parseOrThrow(const char* function, std::string_view text) {
  // The reader reports failures as std::runtime_error without knowing which function called it.
  // The message is passed on with the function's name in front: a text of three blanks gives
  // "fromJson: invalid JSON at position 3: missing value."
  try {
    json::Reader reader;
    return reader.parse(text);
  } catch (const std::runtime_error& e) {
    throwArgument(function, std::string(function) + ": " + e.what() + ".");
  }
}


const Value& requireMember(const char* function, const Value& v, const char* key) {
  // A value that is not an object is reported like an object without the member, so callers can
  // pass any nested value without checking its kind. The result points into `v` and lives only as
  // long as `v` does.
  const Value* m = v.kind == Value::OBJECT ? v.member(key) : nullptr;
  if (!m) throwArgument(function, std::string(function) + ": the JSON object has no \"" + key + "\" member.");
  return *m;
}

// Declared ahead because the two call each other: typedVector reads ANY elements with engineValue,
// and engineValue reads its lists with typedVector.
ConstantPtr engineValue(const Value& v, int depth);

// The elements of a JSON array as a vector of `type`.
ConstantPtr typedVector(const Value& array, int type, int scale, int depth) {
  if (array.kind != Value::ARRAY) throwArgument("fromJson", "fromJson: \"value\" must be an array.");
  // The elements of an ANY vector are full engine-form objects, each naming its own type, so the
  // outer type and scale do not apply to them.
  if (type == DT_ANY) {
    std::vector<ConstantPtr> items;
    for (const Value& item : array.items) items.push_back(engineValue(item, depth + 1));
    return tuple_support::tupleOf(items);
  }
  // Typed elements pass through text, so one cast in json_table serves all types. Nested values
  // are refused first because castText would give their JSON text, which a STRING vector would
  // accept as an ordinary element.
  std::vector<std::string> texts;
  for (const Value& item : array.items) {
    if (item.kind == Value::ARRAY || item.kind == Value::OBJECT)
      throwArgument("fromJson", "fromJson: a " + getDataTypeName(type) + " vector can't hold nested JSON values.");
    texts.push_back(json::castText(item));
  }
  return json_table::castTexts(texts, type, scale);
}

int typeMember(const Value& v, const char* key) {
  const Value& t = requireMember("fromJson", v, key);
  // DT_OBJECT marks a name that can't be used, such as a number in place of a string. DT_VOID
  // counts as found only when the text is exactly "VOID"; with any other text it is treated as an
  // unknown name.
  int type = t.kind == Value::STRING ? getDataTypeCode(t.text) : DT_OBJECT;
  if (type == DT_OBJECT || (type == DT_VOID && t.text != "VOID"))
    throwArgument("fromJson", "fromJson: unknown type \"" + json::castText(t) + "\".");
  return type;
}

ConstantPtr engineValue(const Value& v, int depth) {
  checkDepth("fromJson", depth);
  const Value& form = requireMember("fromJson", v, "form");
  // A form that is not a string becomes an empty text, which matches none of the forms below and
  // ends in the unknown form error.
  std::string f = form.kind == Value::STRING ? form.text : "";
  // Tables must be handled before "type" is read, because a table object has no such member.
  if (f == "table") {
    const Value& cols = requireMember("fromJson", v, "columns");
    if (cols.kind != Value::ARRAY) throwArgument("fromJson", "fromJson: \"columns\" must be an array.");
    std::vector<std::string> names;
    std::vector<ConstantPtr> columns;
    for (const Value& c : cols.items) {
      names.push_back(json::castText(requireMember("fromJson", c, "name")));
      columns.push_back(engineValue(c, depth + 1));
      if (!columns.back()->isVector()) throwArgument("fromJson", "fromJson: a table column must be a vector.");
    }
    return Util::createTable(names, columns);
  }
  // The type is read before the other forms are told apart. An object with an unknown form and no
  // "type" is therefore reported for the missing type.
  int type = typeMember(v, "type");
  const Value* scaleMember = v.member("scale");
  int scale = scaleMember && scaleMember->kind == Value::INTEGER ? static_cast<int>(scaleMember->integer) : 0;
  if (f == "scalar") {
    // The bare value is put into an array of one so that typedVector can convert it: 5 becomes
    // [5], and element 0 of the result is the scalar.
    Value one = arrayOf({requireMember("fromJson", v, "value")});
    return typedVector(one, type, scale, depth)->get(0);
  }
  if (f == "dictionary") {
    int keyType = typeMember(v, "keyType");
    ConstantPtr keys = typedVector(requireMember("fromJson", v, "keys"), keyType, 0, depth);
    ConstantPtr values = typedVector(requireMember("fromJson", v, "values"), type, scale, depth);
    // Keys and values are matched by position, so lists of different length have no meaning. This
    // must be checked before they are handed to the dictionary.
    if (keys->size() != values->size()) throwArgument("fromJson", "fromJson: a dictionary needs one value per key.");
    const Value* ordered = v.member("ordered");
    DictionaryPtr d = Util::createDictionary(keyType, SymbolBasePtr(), type, SymbolBasePtr(), 0, scale,
                                             ordered && ordered->kind == Value::BOOL && ordered->boolean);
    // An empty dictionary is complete once created, so the call that stores the pairs is left out
    // when there are none.
    if (!d || (keys->size() > 0 && !d->set(keys, values))) throwArgument("fromJson", "fromJson: can't build the dictionary.");
    return d;
  }
  // The remaining forms all keep their elements in "value" and differ only in what is built from
  // the vector, which is why it is read once for all of them.
  ConstantPtr values = typedVector(requireMember("fromJson", v, "value"), type, scale, depth);
  if (f == "vector") return values;
  if (f == "pair") {
    if (values->size() != 2) throwArgument("fromJson", "fromJson: a pair has two values.");
    return OperatorImp::pair(values->get(0), values->get(1));
  }
  if (f == "set") {
    SetPtr s = Util::createSet(type, SymbolBasePtr(), values->size(), scale);
    if (!s || !s->append(values)) throwArgument("fromJson", "fromJson: can't build the set.");
    return s;
  }
  if (f == "matrix") {
    const Value& rows = requireMember("fromJson", v, "rows");
    const Value& cols = requireMember("fromJson", v, "columns");
    // The vector is reshaped in place and then returned itself. The reshape takes columns before
    // rows, the reverse of the order in which they are read here.
    auto* m = static_cast<Vector*>(values.get());
    if (rows.kind != Value::INTEGER || cols.kind != Value::INTEGER || rows.integer * cols.integer != m->size() ||
        !m->reshape(static_cast<INDEX>(cols.integer), static_cast<INDEX>(rows.integer)))
      throwArgument("fromJson", "fromJson: the matrix shape does not match its values.");
    return values;
  }
  throwArgument("fromJson", "fromJson: unknown form \"" + f + "\".");
}

ConstantPtr fromJsonFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string text = text_support::textParam("fromJson", "jsonStr", a[0]);
  // The whole text is parsed before any engine value is built, so text that is not JSON fails with
  // its position and not with a missing member.
  return engineValue(parseOrThrow("fromJson", text), 0);
}

// Standard JSON as engine values: objects are ordered dictionaries (STRING keys, ANY
// values), arrays of scalars of one kind typed vectors (whole numbers INT, or LONG when
// one does not fit; DOUBLE once a number has a fraction), other arrays ANY vectors.
ConstantPtr stdValue(const Value& v, int depth) {
  checkDepth("fromStdJson", depth);
  switch (v.kind) {
    case Value::NUL: return Util::nullConstant();
    case Value::BOOL: return Util::createBool(v.boolean);
    case Value::INTEGER:
      // The lowest int is left out of the INT range: -2147483647 gives an INT, while -2147483648
      // gives a LONG, as does 2147483648.
      return v.integer >= INT_MIN + 1LL && v.integer <= INT_MAX ? Util::createInt(static_cast<int>(v.integer))
                                                                : Util::createLong(v.integer);
    // The reader uses this kind for any number written with a fraction or exponent and for whole
    // numbers beyond 64 bits. So 1e3 becomes the DOUBLE 1000, not an INT.
    case Value::NUMBER: return Util::createDouble(v.number);
    case Value::STRING: return Util::createString(v.text);
    case Value::OBJECT: {
      // The last argument asks for an ordered dictionary, so members keep the order they have in
      // the text. Values are ANY because each member may have its own type.
      DictionaryPtr d = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
      for (const auto& [key, value] : v.members) d->set(Util::createString(key), stdValue(value, depth + 1));
      return d;
    }
    case Value::ARRAY: break;
  }
  // All elements are converted before a type is chosen, since a later one can still widen it or
  // rule out a typed vector.
  std::vector<ConstantPtr> items;
  bool scalars = true;
  for (const Value& item : v.items) {
    items.push_back(stdValue(item, depth + 1));
    // Nesting has to be noted from the JSON kinds. In [[1],[2]] both items become INT vectors
    // whose type is INT, so the type loop below would take them for scalars.
    scalars = scalars && item.kind != Value::ARRAY && item.kind != Value::OBJECT;
  }
  // DT_VOID means that no type has been seen yet, and nulls are skipped so they do not affect the
  // choice. [1, null, 3000000000] goes from INT to LONG; [1, 2.5, 3000000000] goes to DOUBLE and
  // stays there; ["a", 1] becomes ANY, which no later element changes.
  int type = DT_VOID;
  for (const ConstantPtr& item : items) {
    int t = item->getType();
    if (t == DT_VOID) continue;
    if (type == DT_VOID || type == t) type = t;
    else if ((type == DT_INT || type == DT_LONG || type == DT_DOUBLE) && (t == DT_INT || t == DT_LONG || t == DT_DOUBLE))
      type = type == DT_DOUBLE || t == DT_DOUBLE ? DT_DOUBLE : DT_LONG;
    else type = DT_ANY;
  }
  // An empty array and one of nothing but nulls still have DT_VOID here, so they become tuples as
  // well.
  if (!scalars || type == DT_VOID || type == DT_ANY) return tuple_support::tupleOf(items);
  // Items can be narrower than the chosen type: for [1, 3000000000] the type is LONG while the
  // first item is an INT.
  return Util::createVectorFrom(type, items);
}

ConstantPtr fromStdJsonFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string text = text_support::textParam("fromStdJson", "jsonStr", a[0]);
  return stdValue(parseOrThrow("fromStdJson", text), 0);
}

// ---- jsonExtract ---------------------------------------------------------------------------------

// One step of a path: a member name or an array position.
struct PathStep {
  // Tells which of the other two fields counts: `index` when true, `key` when false.
  bool isIndex = false;
  std::string key;
  long long index = 0;
};

// "$", "$.a.b", "$['a b'][0]", "$.list[-1]" (a negative position counts from the end).
std::vector<PathStep> parsePath(const std::string& path) {
  // The code after each call counts on this not returning. Otherwise a failed search would go on
  // with an end position of npos.
  auto bad = [&] { throwArgument("jsonExtract", "jsonExtract: '" + path + "' is not a JSON path like $.a.b[0]."); };
  if (path.empty() || path[0] != '$') bad();
  std::vector<PathStep> steps;
  size_t i = 1;
  // Each pass reads one step and leaves `i` on the character after it. In "$.a[0]" the first pass
  // takes the name at 2 and stops at 3, the second finds ']' at 5 and sets `i` to 6, the end. A
  // path of just "$" gives no steps and means the whole document.
  while (i < path.size()) {
    PathStep step;
    if (path[i] == '.') {
      size_t start = ++i;
      while (i < path.size() && path[i] != '.' && path[i] != '[') ++i;
      // An empty name is refused, as in "$." or "$..a". A name that itself holds a dot or '[' has
      // to be given in quotes within brackets.
      if (i == start) bad();
      step.key = path.substr(start, i - start);
    } else if (path[i] == '[' && i + 1 < path.size() && (path[i + 1] == '\'' || path[i + 1] == '"')) {
      char quoteChar = path[i + 1];
      // The name runs to the next quote of the same sort, with no escapes, so a name holding one
      // sort of quote is written inside the other. For "$['a b'][0]" the start is 3 and the end 6,
      // and reading goes on at 8.
      size_t start = i + 2, end = path.find(quoteChar, start);
      if (end == std::string::npos || end + 1 >= path.size() || path[end + 1] != ']') bad();
      step.key = path.substr(start, end - start);
      i = end + 2;
    } else if (path[i] == '[') {
      size_t end = path.find(']', i);
      if (end == std::string::npos) bad();
      std::string number = path.substr(i + 1, end - i - 1);
      try {
        // stoll stops at the first character it can't use, so the count it reports must cover the
        // whole text: "1x" uses 1 of 2 and is refused. An empty or too large number makes it
        // throw, and both exceptions are std::logic_error.
        size_t used = 0;
        step.index = std::stoll(number, &used);
        if (used != number.size()) bad();
      } catch (const std::logic_error&) {
        bad();
      }
      step.isIndex = true;
      i = end + 1;
    } else {
      bad();
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

const Value* follow(const Value& root, const std::vector<PathStep>& steps) {
  // Nothing is copied: the result points into `root`, and with no steps it is `root` itself.
  const Value* at = &root;
  for (const PathStep& s : steps) {
    if (s.isIndex) {
      if (at->kind != Value::ARRAY) return nullptr;
      // The size is made signed so that negative positions work. With 3 items, -1 gives 2, the
      // last one, while -4 gives -1 and leads nowhere.
      long long n = static_cast<long long>(at->items.size());
      long long i = s.index < 0 ? n + s.index : s.index;
      if (i < 0 || i >= n) return nullptr;
      at = &at->items[static_cast<size_t>(i)];
    } else {
      if (at->kind != Value::OBJECT) return nullptr;
      at = at->member(s.key);
      if (!at) return nullptr;
    }
  }
  return at;
}

// A type given by its code or name.
int typeArg(const char* function, const ConstantPtr& t) {
  // DT_OBJECT is not in the list of accepted types, so an argument that is neither a whole number
  // nor text ends in the error without a test of its own.
  int type = DT_OBJECT;
  if (t->isScalar() && t->getCategory() == INTEGRAL) type = t->getInt();
  else if (t->isScalar() && t->getCategory() == LITERAL) type = getDataTypeCode(t->getString());
  if (type == DT_BOOL || type == DT_CHAR || type == DT_SHORT || type == DT_INT || type == DT_LONG || type == DT_FLOAT ||
      type == DT_DOUBLE || type == DT_STRING || type == DT_SYMBOL || isTemporalType(type))
    return type;
  throwArgument(function, std::string(function) + ": the type must be a number, BOOL, STRING, SYMBOL or temporal type.");
}

// jsonExtract(json, location, type): the value at `location` of each JSON document,
// as `type`; null where the document is not JSON, the path leads nowhere or the value
// does not read as that type (objects and arrays read only as STRING, their JSON text).
ConstantPtr jsonExtractFn(Heap*, std::vector<ConstantPtr>& a) {
  text_support::TextInput in("jsonExtract", a[0]);
  // The path and type hold for all documents, so they are checked once before the loop. A bad path
  // or type fails the whole call, while a bad document affects only its own row.
  std::vector<PathStep> steps = parsePath(text_support::textParam("jsonExtract", "location", a[1]));
  int type = typeArg("jsonExtract", a[2]);
  std::vector<std::string> texts(in.size());
  // One reader serves every row, so its parser and text buffer are reused instead of being set up
  // for each document.
  json::Reader reader;
  for (INDEX i = 0; i < in.size(); ++i) {
    Value doc;
    try {
      doc = reader.parse(in[i]);
    } catch (const std::runtime_error&) {
      continue;
    }
    // `found` points into `doc`, which ends with this pass of the loop, so its text is taken
    // before then.
    const Value* found = follow(doc, steps);
    if (!found) continue;
    bool nested = found->kind == Value::ARRAY || found->kind == Value::OBJECT;
    if (nested && type != DT_STRING && type != DT_SYMBOL) continue;
    texts[i] = json::castText(*found);
  }
  // All rows are cast together, which keeps the result in line with the input: row i comes from
  // document i, including those skipped above.
  ConstantPtr out = json_table::castTexts(texts, type, 0);
  return in.scalar() ? out->get(0) : out;
}

// ---- parseJsonTable ---------------------------------------------------------------------------------

// parseJsonTable(json, [schema], [keyCaseSensitive=true]): a table of JSON objects, one
// row each. `json` is a JSON array of objects or objects one after another, or a
// vector of texts holding one object each. `schema` is a table with columns `name`
// and `type` naming the columns to read and their types; without it every member
// becomes a column (in order of first appearance) of the type that holds its values.
ConstantPtr parseJsonTableFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "parseJsonTable";
  text_support::TextInput in(name, a[0]);
  ConstantPtr schemaArg = optionalArg(a, 1);
  if (schemaArg && schemaArg->getType() == DT_VOID) schemaArg = ConstantPtr();  // NULL: no schema
  ConstantPtr caseArg = optionalArg(a, 2);
  bool caseSensitive = caseArg ? boolParam(name, "keyCaseSensitive", caseArg) : true;
  json_table::JsonColumns columns(caseSensitive);
  // Rows mostly take a line each (a hint for the room columns take at first).
  size_t rows = in.scalar() ? static_cast<size_t>(std::count(in[0].begin(), in[0].end(), '\n')) + 1
                            : static_cast<size_t>(in.size());
  // The hint is capped at 4,194,304 rows, because a count of line breaks can be far above the
  // number of rows. A text with two line breaks gives a hint of 3.
  columns.expectRows(std::min<size_t>(rows, size_t{1} << 22));
  if (schemaArg) {
    if (!schemaArg->isTable()) throwArgument(name, std::string(name) + ": schema must be a table with columns name and type.");
    auto* schema = static_cast<Table*>(schemaArg.get());
    ConstantPtr nameCol = schema->getColumn(std::string("name")), typeCol = schema->getColumn(std::string("type"));
    if (!nameCol || !typeCol) throwArgument(name, std::string(name) + ": schema must be a table with columns name and type.");
    // Schema columns are added before any JSON is read, so they stand in the order of the schema's
    // rows and not in that of the members.
    for (INDEX i = 0; i < schema->rows(); ++i) columns.addColumn(nameCol->getString(i), typeArg(name, typeCol->get(i)));
  }
  // Counts the rows added so far and serves only the error message; it starts at 0, so the third
  // row is reported as row 2.
  size_t row = 0;
  auto addRow = [&](Value& v) {
    if (v.kind != Value::OBJECT) throwArgument(name, std::string(name) + ": row " + std::to_string(row) + " is not a JSON object.");
    // The second argument is true only without a schema; that is when members may open new
    // columns. The row must be used up during this call, since the reader may fill the same Value
    // again for the next one.
    columns.addRow(v, !schemaArg);
    ++row;
  };
  try {
    json::Reader reader;
    if (in.scalar()) {
      // A single text may hold many rows, either in one array or one after another. In a vector
      // each text must be exactly one value, and one that holds an array is refused by addRow.
      reader.forEachInSequence(in[0], addRow);
    } else {
      for (INDEX i = 0; i < in.size(); ++i) {
        Value v = reader.parse(in[i]);
        addRow(v);
      }
    }
  } catch (const std::runtime_error& e) {
    throwArgument(name, std::string(name) + ": " + e.what() + ".");
  }
  return columns.table(static_cast<bool>(schemaArg));
}

// The two numbers are the fewest and most arguments. jsonExtractFn reads a[0] to a[2] directly, so
// its minimum must stay 3, while parseJsonTableFn fetches its last two through optionalArg and can
// do without them.
const FunctionRegistrar registrars[] = {
    {"fromJson", fromJsonFn, 1, 1, {"jsonStr"}},
    {"fromStdJson", fromStdJsonFn, 1, 1, {"jsonStr"}},
    {"jsonExtract", jsonExtractFn, 3, 3, {"json", "location", "type"}},
    {"parseJsonTable", parseJsonTableFn, 1, 3, {"json", "schema", "keyCaseSensitive"}},
    {"toJson", toJsonFn, 1, 1, {"obj"}},
    {"toStdJson", toStdJsonFn, 1, 1, {"obj"}},
};

}  // namespace vlm::json_functions
