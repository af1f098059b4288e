/*
 * Files the filled instances of a pool under their symbol text in one dictionary that lives as
 * long as the collector. Each delivery is first compared with the record of the last filing, and
 * on a match the dictionary is handed back as it stands; otherwise dictionary and record are
 * emptied and refilled together.
 */
#include "plugins/backtest/quotation/jit_message_collector.h"

#include "engine/values/containers.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/quotation/jit_message_conversions.h"

namespace vlm::BacktestPlugin {

JITMessageCollector::JITMessageCollector() : container_(createStringAnyDictionary()), key_(createEmptyStringScalar()) {
  container_->setPooled(true);
}

const ConstantPtr& JITMessageCollector::keyOf(const Falcore::JITOstrelInstance& instance) {
  if (Constant* text = textKeyOf(instance)) {
    objectKey_ = ConstantPtr(text);
    return objectKey_;
  }
  key_->setString(compiledKeyText(instance.value(0)));
  return key_;
}

bool JITMessageCollector::holds(const JITMsgInstances& pool, size_t count) {
  if (!filed_.unchanged(*container_, count)) return false;
  for (size_t i = 0; i < count; ++i) {
    const Falcore::JITOstrelInstance& instance = *pool.instances[i];
    Constant* text = textKeyOf(instance);
    // Instances are refilled in place, so the same address can carry another symbol: text and
    // address are both compared at position i.
    if (text ? !filed_.holds(i, scalarText(*text), &instance)
             : !filed_.holds(i, compiledKeyText(instance.value(0)), &instance))
      return false;
  }
  return true;
}

DictionaryPtr JITMessageCollector::collect(const JITMsgInstances& pool) {
  const size_t count = static_cast<size_t>(pool.fillCount);
  if (holds(pool, count)) return container_;
  container_->clear();
  filed_.restart();
  for (size_t i = 0; i < count; ++i) {
    const Falcore::JITOstrelInstancePtr& instance = pool.instances[i];
    const ConstantPtr& key = keyOf(*instance);
    container_->set(key, instance);
    // Recorded in pool order, since holds compares entry i with instance i.
    filed_.add(key->getStringRef(), instance.get());
  }
  // The key of the last instance is let go: an instance's text that only the instance
  // holds is rewritten in place by the next delivery.
  objectKey_ = ConstantPtr();
  filed_.seal(*container_);
  return container_;
}

}  // namespace vlm::BacktestPlugin
