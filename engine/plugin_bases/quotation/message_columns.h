// The pending values of one column of a quotation message layout, read from the fields
// of message bodies. A field is the text of one value: numbers in decimal, temporal
// values as an integer in the type's unit (milliseconds for TIMESTAMP) or in the
// engine's text form, text as it stands; an empty field is null. An array field lists
// its values separated by '|' (a trailing '|' ends the list, an empty field is a row
// of no values). Parsing reads only the given characters.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/values/vector.h"

namespace vlm::quotation {

class MessageColumn {
 public:
  virtual ~MessageColumn() = default;
  // Appends the value of `field`; false (nothing appended) when the field does not
  // read as a value of the column's type.
  virtual bool append(std::string_view field) = 0;
  // Appends the value of the field that starts at `at` and runs to the next ',' or to
  // `end`, as append would; returns where the field ends (its ',' or `end`), or nullptr
  // (nothing appended) when it does not read as a value of the column's type. Integral
  // columns read a plain integer while they look for its end.
  virtual const char* appendField(const char* at, const char* end);
  // Where the field that starts at `at` ends: the next ',' or `end`. Fields are short: a
  // plain scan finds the comma sooner than a library search (and inline, without a call).
  static const char* fieldEnd(const char* at, const char* end) {
    while (at != end && *at != ',') ++at;
    return at;
  }
  // Removes the last appended value (a message refused after this field was read).
  virtual void dropLast() = 0;
  virtual void clear() = 0;
  virtual INDEX size() const = 0;
  // A new engine vector of the pending values.
  virtual VectorPtr toVector() const = 0;
  // What a field of the column must be, for messages: "a DOUBLE", "a list of LONG".
  virtual std::string expected() const = 0;
  // Pending value `row` without building a vector: of an integral or temporal column as
  // a 64-bit integer (a null as the LONG null), of a numeric column as a double (a null
  // as the DOUBLE null), of a text column as its text. A column of another kind gives the
  // null (empty text).
  virtual long long getLong(INDEX row) const;
  virtual double getDouble(INDEX row) const;
  virtual std::string_view getText(INDEX row) const;

  // The column of `type`, or an empty pointer for a type message text can't carry.
  static std::unique_ptr<MessageColumn> create(int type);
};

}  // namespace vlm::quotation
