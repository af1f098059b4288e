// How an account calls its simulator: the order events reported during the call are
// applied once it returns (see CryptocurrencyEngine).
#pragma once

#include "plugins/backtest/crypto/crypto_account.h"

namespace vlm::BacktestPlugin {

template <class Call>
void CryptocurrencyEngine::callSimulator(Call&& call) {
  ++simulatorCalls;
  try {
    call();
  } catch (...) {
    --simulatorCalls;
    queuedEvents.clear();
    throw;
  }
  if (--simulatorCalls == 0) applyQueuedEvents();
}

}  // namespace vlm::BacktestPlugin
