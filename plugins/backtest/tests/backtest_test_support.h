// Small builders of engine values for the backtester's tests.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/tables/table.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "engine/values/function_def.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"

namespace vlm::backtest_test {

// Builds engine values from C++ literals and observes what tested code does with them. The vector
// builders share one pattern: create an empty vector with room for the values, copy the constant
// initializer list into a std::vector and append from that array. RecordingFunction keeps the
// arguments of its calls, and failure() turns an expected exception into text.
inline ConstantPtr date(const char* text) { return Util::createTemporal(DT_DATE, text::parseDate(text)); }
// Gives the bare day number, for fields that hold a date as an int.
inline int day(const char* text) { return text::parseDate(text); }
inline ConstantPtr str(const std::string& s) { return Util::createString(s); }

// A STRING -> ANY dictionary of the given entries.
inline DictionaryPtr dict(std::initializer_list<std::pair<const char*, ConstantPtr>> entries) {
  // The ANY value type lets one dictionary mix strings, numbers and flags.
  DictionaryPtr d = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
  for (const auto& [key, value] : entries) d->set(Util::createString(key), value);
  return d;
}

inline VectorPtr doubles(std::initializer_list<double> values) {
  VectorPtr v = Util::createVector(DT_DOUBLE, 0, static_cast<INDEX>(values.size()));
  std::vector<double> copy(values);
  v->appendDouble(copy.data(), static_cast<int>(copy.size()));
  return v;
}

// The ints go in as raw storage, so for a DATE vector they have to be day numbers.
inline VectorPtr ints(int type, std::initializer_list<int> values) {
  VectorPtr v = Util::createVector(type, 0, static_cast<INDEX>(values.size()));
  std::vector<int> copy(values);
  v->appendInt(copy.data(), static_cast<int>(copy.size()));
  return v;
}

inline VectorPtr longs(int type, std::initializer_list<long long> values) {
  VectorPtr v = Util::createVector(type, 0, static_cast<INDEX>(values.size()));
  std::vector<long long> copy(values);
  v->appendLong(copy.data(), static_cast<int>(copy.size()));
  return v;
}

inline VectorPtr strings(std::initializer_list<std::string> values, int type = DT_STRING) {
  VectorPtr v = Util::createVector(type, 0, static_cast<INDEX>(values.size()));
  std::vector<std::string> copy(values);
  v->appendString(copy.data(), static_cast<int>(copy.size()));
  return v;
}

inline VectorPtr dates(std::initializer_list<const char*> texts) {
  VectorPtr v = Util::createVector(DT_DATE, 0, static_cast<INDEX>(texts.size()));
  for (const char* t : texts) {
    // A null pointer in the list becomes a null date.
    int d = t ? text::parseDate(t) : INT_NULL;
    v->appendInt(&d, 1);
  }
  return v;
}

// An array-vector column of `elementType` (DOUBLE, LONG or INT) with the given rows.
template <class T>
inline VectorPtr arrayColumn(int elementType, const std::vector<std::vector<T>>& rows) {
  // Rows are stored as running end positions over one flat value vector: rows {1,2}, {} and {3}
  // give ends 2, 2, 3 and values 1, 2, 3. An empty row repeats the previous end.
  VectorPtr ends = Util::createVector(DT_INT, 0, static_cast<INDEX>(rows.size()));
  VectorPtr values = Util::createVector(elementType, 0, 0);
  int end = 0;
  for (const std::vector<T>& row : rows) {
    for (T v : row) {
      // T selects the append call at compile time and must agree with elementType; any T other
      // than double or int is appended as a long.
      if constexpr (std::is_same_v<T, double>)
        values->appendDouble(&v, 1);
      else if constexpr (std::is_same_v<T, int>)
        values->appendInt(&v, 1);
      else
        values->appendLong(&v, 1);
    }
    end += static_cast<int>(row.size());
    ends->appendInt(&end, 1);
  }
  return VectorPtr(new ArrayVector(ends, values));
}

inline TablePtr table(std::vector<std::string> names, std::vector<ConstantPtr> columns) {
  return Util::createTable(names, columns);
}

// A function that records its calls and returns VOID.
class RecordingFunction : public FunctionDef {
 public:
  // The count serves as both minimum and maximum, so the function takes exactly that many
  // arguments.
  explicit RecordingFunction(std::string name, int params = 2)
      : FunctionDef(SYSFUNC, std::move(name), params, params, true, false, false) {}
  // Mutable because callImpl is const and still has to add to it.
  mutable std::vector<std::vector<ConstantPtr>> calls;

 protected:
  ConstantPtr callImpl(Heap*, std::vector<ConstantPtr>& args) const override {
    // Copies the list of pointers, not the values, so a later change to an argument shows here
    // too.
    calls.push_back(args);
    return Util::nullConstant();
  }
};
// Keeps the concrete type so that tests can read calls.
inline ObjectPtr<RecordingFunction> recorder(const std::string& name, int params = 2) {
  return ObjectPtr<RecordingFunction>(new RecordingFunction(name, params));
}

// The message of the RuntimeException or IllegalArgumentException `f` throws; "no
// exception" when it throws none.
inline std::string failure(const std::function<void()>& f) {
  // Exceptions of other types pass through and fail the test.
  try {
    f();
  } catch (const RuntimeException& e) {
    return e.message();
  } catch (const IllegalArgumentException& e) {
    return e.message();
  }
  return "no exception";
}

}  // namespace vlm::backtest_test
