// Reads one bar row of a checked bar table into a bar record (stock or futures): prices
// times `scale`, a null open, low, high or close as the 64-bit minimum (no order fills at
// it), a null limit as 0 (none).
#pragma once

#include <string>

#include "engine/plugin_bases/matching/engine_argument.h"
#include "engine/plugin_bases/matching/price_scale.h"
#include "plugins/matching_engine/core/result_set.h"
#include "plugins/matching_engine/core/short_text.h"

namespace vlm::MatchingEnginePlugin {

template <class Bar>
void readBarRow(ResultSet& rows, INDEX row, const MidLowFreqTableIndex& index, double scale, Bar& bar,
                std::string& symbol) {
  constexpr long long kNullPrice = LONG_NULL;
  rows.setRow(row);
  std::string_view text = rows.getString(index.symbol);
  keepText(symbol, text);
  bar.time = rows.getTime(index.tradeTime);
  bar.open = scalePrice(rows.getDouble(index.open), scale, kNullPrice);
  bar.low = scalePrice(rows.getDouble(index.low), scale, kNullPrice);
  bar.high = scalePrice(rows.getDouble(index.high), scale, kNullPrice);
  bar.close = scalePrice(rows.getDouble(index.close), scale, kNullPrice);
  bar.volume = rows.getLong(index.volume);
  bar.upLimitPrice = scalePrice(rows.getDouble(index.upLimitPrice), scale);
  bar.downLimitPrice = scalePrice(rows.getDouble(index.downLimitPrice), scale);
}

}  // namespace vlm::MatchingEnginePlugin
