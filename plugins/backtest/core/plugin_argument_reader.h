// Typed reads of plugin-function arguments. A reader is a cursor over a call's arguments
// (the engine handle first) that checks each one against its declared spec (data form and
// exact type or category) before converting it; the same cursor with checking off reads
// the fields of a tuple one after the other.
//
//   PluginArgumentReader reader(args, specs, 1, 3);
//   readPluginArgumentString(readPluginArgumentLong(reader, handle), symbol);
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

struct PluginArgumentSpec {
  std::string name;  // used in messages
  int type = 0;      // the exact type when category is 0; RESOURCE also takes a LONG
  int form = 0;
  int category = 0;  // 0: check the type; else the category required (elementwise for an ANY vector)
};

class PluginArgumentReader {
 public:
  // Checking reads: the first `required` positions must be present, positions from
  // `maximum` on are not read; `specs` holds one entry per position read.
  PluginArgumentReader(std::vector<ConstantPtr> arguments, std::vector<PluginArgumentSpec> specs, int required,
                       int maximum);
  // Unchecked reads over `arguments` (a tuple's fields).
  explicit PluginArgumentReader(std::vector<ConstantPtr> arguments);
  // Checking reads over `arguments` and `specs` where they are, without a copy of either:
  // both must outlive the reader (a call's arguments, a constant list of specs).
  struct InPlace {};
  PluginArgumentReader(InPlace, const std::vector<ConstantPtr>& arguments, const std::vector<PluginArgumentSpec>& specs,
                       int required, int maximum);
  PluginArgumentReader(const PluginArgumentReader&) = delete;
  PluginArgumentReader& operator=(const PluginArgumentReader&) = delete;

  // The next argument for a read, or null when the read takes nothing (the destination
  // keeps its value). Checks it in checking mode; the failures are RuntimeExceptions
  // naming the spec's argument.
  const ConstantPtr* next();
  // The next argument as it is, advancing the cursor; null when none is left.
  ConstantPtr take();

  bool exhausted() const noexcept { return exhausted_; }
  int count() const noexcept { return count_; }
  size_t position() const noexcept { return current_; }

 private:
  void check(const ConstantPtr& argument, const PluginArgumentSpec& spec) const;

  // The arguments and specs read: the reader's own, or the caller's (InPlace).
  std::vector<ConstantPtr> ownArguments_;
  std::vector<PluginArgumentSpec> ownSpecs_;
  const std::vector<ConstantPtr>& arguments_;
  const std::vector<PluginArgumentSpec>& specs_;
  size_t current_ = 0;
  bool exhausted_ = false;
  size_t currentSpec_ = 0;
  bool checking_ = false;
  int required_ = 0;
  int maximum_ = 0;
  int count_ = 0;
};

// Each reads the next argument into its destination and returns the reader.
PluginArgumentReader& readPluginArgumentString(PluginArgumentReader& reader, std::string& out);
// A RESOURCE reads as the engine handle it carries.
PluginArgumentReader& readPluginArgumentLong(PluginArgumentReader& reader, long long& out);
// A temporal value as milliseconds since the epoch; it must name a moment (a time of day
// or a month is refused, the refusal naming `field`). Any other value reads as
// readPluginArgumentLong reads it.
PluginArgumentReader& readPluginArgumentTime(PluginArgumentReader& reader, long long& out, const std::string& field);
PluginArgumentReader& readPluginArgumentInt(PluginArgumentReader& reader, int& out);
PluginArgumentReader& readPluginArgumentBool(PluginArgumentReader& reader, bool& out);
PluginArgumentReader& readPluginArgumentDouble(PluginArgumentReader& reader, double& out);
// The value × 10^8 (at scale 8).
PluginArgumentReader& readPluginArgumentDecimal128(PluginArgumentReader& reader, int128& out);
// The elements of a vector, pair or matrix as integers; any other form gives no elements.
PluginArgumentReader& readPluginArgumentLongVector(PluginArgumentReader& reader, std::vector<long long>& out);

}  // namespace vlm::BacktestPlugin
