// The engine operations of stream tables, as script functions and operators take them
// (arguments in the order of the script functions of the same name).
#pragma once

#include <vector>

#include "engine/values/constant.h"

namespace vlm::streaming {

ConstantPtr streamTableFunction(Heap* heap, std::vector<ConstantPtr>& args);
ConstantPtr keyedStreamTableFunction(Heap* heap, std::vector<ConstantPtr>& args);
ConstantPtr latestKeyedStreamTableFunction(Heap* heap, std::vector<ConstantPtr>& args);
ConstantPtr enableTablePersistenceFunction(Heap* heap, std::vector<ConstantPtr>& args);
ConstantPtr enableTableCachePurgeFunction(Heap* heap, std::vector<ConstantPtr>& args);
ConstantPtr disableTablePersistenceFunction(Heap* heap, std::vector<ConstantPtr>& args);
ConstantPtr clearTablePersistenceFunction(Heap* heap, std::vector<ConstantPtr>& args);
ConstantPtr setStreamTableTimestampFunction(Heap* heap, std::vector<ConstantPtr>& args);
ConstantPtr setStreamTableFilterColumnFunction(Heap* heap, std::vector<ConstantPtr>& args);
ConstantPtr getStreamTablePropertyFunction(Heap* heap, std::vector<ConstantPtr>& args);
ConstantPtr getPersistenceMetaFunction(Heap* heap, std::vector<ConstantPtr>& args);

}  // namespace vlm::streaming
