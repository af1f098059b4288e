// The compiled messages of one delivery gathered by symbol into a dictionary that is
// kept from one delivery to the next: a timestamp with the symbols of the previous one,
// in the same order, finds it as it must be and rebuilds nothing, as the dictionary
// messages of script strategies do.
#pragma once

#include "engine/types/data_type.h"
#include "engine/values/constant.h"
#include "plugins/backtest/quotation/container_record.h"
#include "plugins/backtest/quotation/jit_msg_instances.h"

namespace vlm::BacktestPlugin {

class JITMessageCollector {
 public:
  JITMessageCollector();
  // The pool's filled instances by the text of their attribute 0 (a later one of a
  // symbol wins). The dictionary is pooled: a strategy that keeps it keeps a copy.
  DictionaryPtr collect(const JITMsgInstances& pool);

 private:
  // Whether the container is unchanged since it filed the same keys on the same instances.
  bool holds(const JITMsgInstances& pool, size_t count);
  // The dictionary key of an instance's symbol (attribute 0).
  const ConstantPtr& keyOf(const Falcore::JITOstrelInstance& instance);
  // The STRING scalar of attribute 0 when it holds one (it serves as the key itself).
  static Constant* textKeyOf(const Falcore::JITOstrelInstance& instance) {
    const FalcoreValue& symbol = instance.value(0);
    Constant* object = symbol.type == FalcoreValue::COUNTER ? symbol.payload.object : nullptr;
    return object && object->getType() == DT_STRING && object->isScalar() ? object : nullptr;
  }

  DictionaryPtr container_;
  ConstantPtr key_;
  ConstantPtr objectKey_;
  ContainerRecord filed_;  // what collect last filed into the container
};

}  // namespace vlm::BacktestPlugin
