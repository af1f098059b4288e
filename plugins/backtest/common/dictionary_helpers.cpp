#include "plugins/backtest/common/dictionary_helpers.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

ConstantPtr lookupKey(const DictionaryPtr& dict, const std::string& key) {
  ConstantPtr value = dict->getMember(Util::createString(key));
  return value ? value : Util::nullConstant();
}

DictionaryPtr createStringAnyDictionary() {
  return Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
}

ConstantPtr createEmptyStringScalar() { return Util::createString(std::string()); }

namespace {
void checkSameSize(size_t keys, size_t values) {
  if (keys != values) throwBacktestError("The sizes of dictionary keys and values are not consistent.");
}
}  // namespace

void setDictionaryItems(const DictionaryPtr& dict, const std::vector<ConstantPtr>& keys,
                        const std::vector<ConstantPtr>& values) {
  checkSameSize(keys.size(), values.size());
  for (size_t i = 0; i < keys.size(); ++i) dict->set(keys[i], values[i]);
}

void setDictionaryStringItems(const DictionaryPtr& dict, const std::vector<std::string>& keys,
                              const std::vector<std::string>& values) {
  checkSameSize(keys.size(), values.size());
  for (size_t i = 0; i < keys.size(); ++i) dict->set(Util::createString(keys[i]), Util::createString(values[i]));
}

ConstantPtr tableRowsToSymbolDict(const TablePtr& table) {
  if (!table) return ConstantPtr(new Void(false, false));
  DictionaryPtr dict = createStringAnyDictionary();
  addTableRowsToSymbolDict(table, dict);
  return dict;
}

void addTableRowsToSymbolDict(const TablePtr& table, const DictionaryPtr& dict) {
  if (!table) return;
  ConstantPtr symbols = table->getColumn(0);
  for (INDEX i = 0, n = table->rows(); i < n; ++i)
    dict->set(Util::createString(symbols->getString(i)), table->getRow(i));
}

DictionaryPtr copyDictionary(const DictionaryPtr& dict) {
  DictionaryPtr copy =
      Util::createDictionary(dict->getKeyType(), SymbolBasePtr(), dict->getValueType(), SymbolBasePtr());
  ConstantPtr keys = dict->keys(), values = dict->values();
  for (INDEX i = 0, n = keys->size(); i < n; ++i) copy->set(keys->get(i), values->get(i)->getValue());
  return copy;
}

}  // namespace vlm::BacktestPlugin
