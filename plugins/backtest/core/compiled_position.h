// The compiled position object a compiled strategy's getPosition answers: the position
// fields of one row written into their attributes (the symbol is written by the caller).
#pragma once

namespace vlm::Falcore {
class JITOstrelInstance;
}

namespace vlm::BacktestPlugin {

struct PositionRow;

void writeCompiledPosition(Falcore::JITOstrelInstance& position, const PositionRow& row);

}  // namespace vlm::BacktestPlugin
