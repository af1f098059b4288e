#include "plugins/backtest/quotation/jit_message_collector.h"

#include "engine/types/data_type.h"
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

Constant* JITMessageCollector::textKeyOf(const Falcore::JITOstrelInstance& instance) {
  const FalcoreValue& symbol = instance.value(0);
  // A text attribute holds its STRING scalar, which serves as the key itself.
  if (symbol.type == FalcoreValue::COUNTER && symbol.payload.object && symbol.payload.object->getType() == DT_STRING &&
      symbol.payload.object->isScalar())
    return symbol.payload.object;
  return nullptr;
}

bool JITMessageCollector::holds(const JITMsgInstances& pool, size_t count) {
  if (static_cast<size_t>(container_->size()) != count) return false;
  for (size_t i = 0; i < count; ++i) {
    const Falcore::JITOstrelInstancePtr& instance = pool.instances[i];
    Constant* text = textKeyOf(*instance);
    if (!text) {
      if (container_->getMember(keyOf(*instance)).get() != instance.get()) return false;
      continue;
    }
    // The instance's own text looks itself up without being counted for it.
    struct Lent {
      ConstantPtr key;
      ~Lent() { key.detach(); }
    } lent{ConstantPtr::uncounted(text)};
    if (container_->getMember(lent.key).get() != instance.get()) return false;
  }
  return true;
}

DictionaryPtr JITMessageCollector::collect(const JITMsgInstances& pool) {
  const size_t count = static_cast<size_t>(pool.fillCount);
  if (holds(pool, count)) return container_;
  container_->clear();
  for (size_t i = 0; i < count; ++i) {
    const Falcore::JITOstrelInstancePtr& instance = pool.instances[i];
    container_->set(keyOf(*instance), instance);
  }
  return container_;
}

}  // namespace vlm::BacktestPlugin
