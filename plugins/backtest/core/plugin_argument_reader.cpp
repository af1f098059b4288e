/*
 * Walks a call's arguments with one cursor and converts each into the caller's variable. Every
 * typed read asks next() for a pointer to the argument; null means the read takes nothing and the
 * destination keeps the value it had, which is how defaults of optional arguments survive. In
 * checking mode next() moves a second cursor through the specs and has check() compare form and
 * type or category before any conversion. Reads must therefore come in the order of the specs.
 */
#include "plugins/backtest/core/plugin_argument_reader.h"

#include "engine/plugin_bases/matching/order_time.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

// The references are bound to the reader's own members, which works because the own vectors are
// declared, and so initialized, before them.
PluginArgumentReader::PluginArgumentReader(std::vector<ConstantPtr> arguments, std::vector<PluginArgumentSpec> specs,
                                           int required, int maximum)
    : ownArguments_(std::move(arguments)),
      ownSpecs_(std::move(specs)),
      arguments_(ownArguments_),
      specs_(ownSpecs_),
      checking_(true),
      required_(required),
      maximum_(maximum) {}

PluginArgumentReader::PluginArgumentReader(std::vector<ConstantPtr> arguments)
    : ownArguments_(std::move(arguments)), arguments_(ownArguments_), specs_(ownSpecs_) {}

PluginArgumentReader::PluginArgumentReader(InPlace, const std::vector<ConstantPtr>& arguments,
                                           const std::vector<PluginArgumentSpec>& specs, int required, int maximum)
    : arguments_(arguments), specs_(specs), checking_(true), required_(required), maximum_(maximum) {}

// Moves the argument cursor alone: count_ and currentSpec_ stay, so in checking mode a later
// next() would pair the following argument with the spec of the one taken.
ConstantPtr PluginArgumentReader::take() {
  if (current_ >= arguments_.size()) {
    exhausted_ = true;
    return ConstantPtr();
  }
  return arguments_[current_++];
}

const ConstantPtr* PluginArgumentReader::next() {
  ++count_;
  bool left = current_ < arguments_.size();
  if (!checking_) {
    if (!left) {
      exhausted_ = true;
      return nullptr;
    }
    return &arguments_[current_++];
  }
  // Tested before the spec lookup, so a read past the maximum needs no spec. With required 1,
  // maximum 3 and two arguments, the third read finds nothing left and the fourth stops here; both
  // give null.
  if (count_ > maximum_) return nullptr;
  if (currentSpec_ >= specs_.size()) throwBacktestError("Failed to read argument " + std::to_string(count_) + ".");
  const PluginArgumentSpec& spec = specs_[currentSpec_];
  // An optional argument left out at the end or passed as VOID is skipped, but its spec is still
  // used up, otherwise the next argument would be checked against the wrong one. A VOID in a
  // required position goes on to check() like any other value.
  if (count_ > required_) {
    if (!left) {
      ++currentSpec_;
      return nullptr;
    }
    if (arguments_[current_]->getType() == DT_VOID) {
      ++current_;
      ++currentSpec_;
      return nullptr;
    }
  }
  if (!left) throwBacktestError("Failed to read argument " + spec.name + ".");
  check(arguments_[current_], spec);
  ++currentSpec_;
  return &arguments_[current_++];
}

void PluginArgumentReader::check(const ConstantPtr& argument, const PluginArgumentSpec& spec) const {
  if (argument->getForm() != spec.form)
    throwBacktestError("Invalid data form of argument " + spec.name + ", should be " +
                       Util::getDataFormString(spec.form) + ".");
  auto badCategory = [&] {
    throwBacktestError("Invalid data category of arg " + spec.name + ", should be " + getCategoryName(spec.category) +
                       " type.");
  };
  // With category 0 the exact type decides.
  if (spec.category == 0) {
    int type = argument->getType();
    if (type != spec.type && !(spec.type == DT_RESOURCE && type == DT_LONG))
      throwBacktestError("Invalid data type of argument " + spec.name + ", should be " +
                         Util::getDataTypeString(spec.type) + ".");
  } else if (spec.form == DF_VECTOR && argument->getType() == DT_ANY) {
    // An ANY vector has no single element type to compare, so each element must be a scalar of the
    // category; an empty one passes.
    for (INDEX i = 0; i < argument->size(); ++i) {
      ConstantPtr element = argument->get(i);
      if (!element->isScalar() || element->getCategory() != spec.category) badCategory();
    }
  } else if (Util::getCategory(argument->getType()) != spec.category) {
    badCategory();
  }
}

PluginArgumentReader& readPluginArgumentString(PluginArgumentReader& reader, std::string& out) {
  if (const ConstantPtr* a = reader.next()) out = (*a)->getString();
  return reader;
}

PluginArgumentReader& readPluginArgumentLong(PluginArgumentReader& reader, long long& out) {
  if (const ConstantPtr* a = reader.next()) out = (*a)->getLong();
  return reader;
}

PluginArgumentReader& readPluginArgumentTime(PluginArgumentReader& reader, long long& out, const std::string& field) {
  const ConstantPtr* a = reader.next();
  if (!a) return reader;
  const Constant& value = **a;
  if (value.getCategory() != TEMPORAL) {
    out = value.getLong();
    return reader;
  }
  // The type is tested first, so readOrderTimes only meets types isOrderTimeType accepts; failing
  // either gives the same refusal.
  if (!MatchingEnginePlugin::isOrderTimeType(value.getType()) ||
      !MatchingEnginePlugin::readOrderTimes(value, 0, 1, &out))
    throwBacktestError(MatchingEnginePlugin::orderTimeTypeRefusal(field, value.getType()));
  return reader;
}

PluginArgumentReader& readPluginArgumentInt(PluginArgumentReader& reader, int& out) {
  if (const ConstantPtr* a = reader.next()) out = (*a)->getInt();
  return reader;
}

PluginArgumentReader& readPluginArgumentBool(PluginArgumentReader& reader, bool& out) {
  if (const ConstantPtr* a = reader.next()) out = (*a)->getBool() != 0;
  return reader;
}

PluginArgumentReader& readPluginArgumentDouble(PluginArgumentReader& reader, double& out) {
  if (const ConstantPtr* a = reader.next()) out = (*a)->getDouble();
  return reader;
}

PluginArgumentReader& readPluginArgumentDecimal128(PluginArgumentReader& reader, int128& out) {
  // At scale 8 a value of 1.5 is stored as 150000000.
  if (const ConstantPtr* a = reader.next()) out = (*a)->getDecimal128(8);
  return reader;
}

PluginArgumentReader& readPluginArgumentLongVector(PluginArgumentReader& reader, std::vector<long long>& out) {
  if (const ConstantPtr* a = reader.next()) {
    // Cleared only when an argument was taken, so a skipped optional one leaves the earlier
    // elements.
    out.clear();
    const ConstantPtr& v = *a;
    if (v->isArray())
      for (INDEX i = 0; i < v->size(); ++i) out.push_back(v->getLong(i));
  }
  return reader;
}

}  // namespace vlm::BacktestPlugin
