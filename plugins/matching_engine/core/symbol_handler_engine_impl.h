// The bodies of SymbolHandlerEngine (included by matching_engine_imp.h).
#pragma once

#include "engine/plugin_bases/matching/simulator_manager.h"
#include "engine/runtime/blocking_region.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "plugins/matching_engine/core/short_text.h"

namespace vlm::MatchingEnginePlugin {

template <class Handler>
void SymbolHandlerEngine<Handler>::finalize() {
  // Done before the engine mutex is taken, so this function does not hold that mutex during the
  // manager's call.
  SimulatorManager::getInstance().unregisterEngine(this);
  // Declared outside the locked block so that the handlers given up here are released after the
  // mutex is, not under it.
  std::unordered_map<std::string, HandlerPtr> released;
  {
    std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
    released.swap(handlers);
    handlerList_.reset();
    // lastHandler_ and the slot cache hold addresses of map entries, which have just moved to
    // `released` and die with it. The new set number makes every HandlerPlace filled earlier
    // stale.
    lastSymbol_.clear();
    lastHandler_ = nullptr;
    slotCache_.clear();
    handlerSet_ = newHandlerSet();
    MatchEngine::finalize();
  }
}

// The handlers stay in the map and only their state is reset, so the cached entry addresses and
// the handler set remain valid. Sequence numbers and order ids start again from 1.
template <class Handler>
void SymbolHandlerEngine<Handler>::reset(bool cancelOrders) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  for (auto& entry : handlers) entry.second->resetState(cancelOrders);
  options.nextSeqNum = 1;
  nextOrderId = 1;
  afterReset();
}

template <class Handler>
ConstantPtr SymbolHandlerEngine<Handler>::getAllSymbol() {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  VectorPtr symbols = Util::createVector(DT_STRING, 0, static_cast<INDEX>(handlers.size()));
  std::vector<std::string> names;
  names.reserve(handlers.size());
  for (const auto& entry : handlers) names.push_back(entry.first);
  if (!names.empty()) symbols->appendString(names.data(), static_cast<int>(names.size()));
  return symbols;
}

// Drops the handler with its state; the next lookUpHandler for the symbol creates a new one. The
// caches are cleared as a whole, even when the symbol was unknown, because they may hold the
// address of the erased entry.
template <class Handler>
void SymbolHandlerEngine<Handler>::resetSymbol(const std::string& symbol) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  handlers.erase(symbol);
  handlerList_.reset();
  lastSymbol_.clear();
  lastHandler_ = nullptr;
  slotCache_.clear();
  handlerSet_ = newHandlerSet();
}

template <class Handler>
TablePtr SymbolHandlerEngine<Handler>::getOpenOrders(const std::string& symbol) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  if (!symbol.empty()) {
    // Uses findHandler so that a query does not create a handler: an unknown symbol gives an empty
    // table with the usual columns. An empty symbol asks for the orders of every handler.
    if (HandlerPtr handler = findHandler(symbol)) return handler->getOpenOrders();
    return Util::createTable(openOrderNames, openOrderTypes, 0, 1, openOrderScales);
  }
  TablePtr result = Util::createTable(openOrderNames, openOrderTypes, 0, 1, openOrderScales);
  for (auto& entry : handlers) appendOpenOrders(result, entry.second->getOpenOrders());
  return result;
}

template <class Handler>
std::pair<typename SymbolHandlerEngine<Handler>::Price, typename SymbolHandlerEngine<Handler>::Price>
SymbolHandlerEngine<Handler>::convertedLimits(double up, double down) const {
  Price u = toLimitPrice(up);
  Price d = toLimitPrice(down);
  // Zero for the upper limit means none, and has to be tested before the comparison: up 0 with
  // down 9.5 is accepted, while up 9 with down 9.5 throws.
  if (u == 0) return {Handler::kNoUpperLimit, d};
  if (u < d) throw RuntimeException("upLimitPrice must be not less than downLimitPrice");
  return {u, d};
}

template <class Handler>
void SymbolHandlerEngine<Handler>::checkSymbolLimitPrice(double upLimitPrice, double downLimitPrice) const {
  // Called for its exception alone; the converted pair is dropped and no handler is touched.
  convertedLimits(upLimitPrice, downLimitPrice);
}

template <class Handler>
void SymbolHandlerEngine<Handler>::setSymbolLimitPrice(const std::string& symbol, double upLimitPrice,
                                                       double downLimitPrice) {
  std::unique_lock<Mutex> lock = lockBlocking(engineMutex());
  // Converted before the handler is looked up, so a refused pair creates no handler for a new
  // symbol.
  auto [up, down] = convertedLimits(upLimitPrice, downLimitPrice);
  getOrCreateHandler(symbol)->setLimitPrices(up, down);
}

template <class Handler>
typename SymbolHandlerEngine<Handler>::HandlerPtr SymbolHandlerEngine<Handler>::findHandler(
    const std::string& symbol) const {
  auto it = handlers.find(symbol);
  return it == handlers.end() ? HandlerPtr() : it->second;
}

// Tries the slot cache, then the map, and creates the handler when both miss. The reference
// returned is to the map's own entry: adding symbols does not move it, but it dangles once that
// entry is erased.
template <class Handler>
const typename SymbolHandlerEngine<Handler>::HandlerPtr& SymbolHandlerEngine<Handler>::lookUpHandler(
    const std::string& symbol) {
  auto* entry = static_cast<const HandlerPtr*>(slotCache_.find(symbol));
  if (!entry) {
    auto it = handlers.find(symbol);
    if (it == handlers.end()) {
      it = handlers.emplace(symbol, createHandler(symbol)).first;
      // The list lacks the new handler and is rebuilt by the next forEachHandler. handlerSet_
      // stays, since the existing handlers have not moved.
      handlerList_.reset();
    }
    entry = &it->second;
    slotCache_.remember(symbol, entry);
  }
  lastSymbol_ = symbol;
  lastHandler_ = entry;
  return *entry;
}

template <class Handler>
template <class Visit>
void SymbolHandlerEngine<Handler>::forEachHandler(Visit&& visit) {
  if (!handlerList_) {
    auto list = std::make_shared<std::vector<HandlerPtr>>();
    list->reserve(handlers.size());
    for (const auto& entry : handlers) list->push_back(entry.second);
    handlerList_ = std::move(list);
  }
  // The local copy keeps the list and its handlers alive if `visit` adds or removes symbols.
  // Handlers added during the pass are not visited. If visiting A resets B, B is skipped, even
  // when B has been created again, because the pointers then differ.
  const std::shared_ptr<const std::vector<HandlerPtr>> list = handlerList_;
  const unsigned long long set = handlerSet_;
  for (const HandlerPtr& handler : *list) {
    // Once a handler has left, each one is checked to be still the engine's.
    if (handlerSet_ != set && findHandler(handler->getSymbol()) != handler) continue;
    visit(*handler);
  }
}

template <class Handler>
Handler& SymbolHandlerEngine<Handler>::handlerAt(const std::string& symbol, HandlerPlace& place) {
  // The set number must be compared before place.handler is used, as that pointer may belong to a
  // handler already destroyed. The symbol is compared next because one place can serve different
  // symbols in turn.
  if (place.handlerSet == handlerSet_) {
    // Handlers of one set stay in place (the map owns them through shared pointers).
    auto* handler = static_cast<Handler*>(const_cast<void*>(place.handler));
    if (sameText(handler->getSymbol(), symbol)) return *handler;
  }
  Handler& handler = *getOrCreateHandler(symbol);
  place.handler = &handler;
  place.handlerSet = handlerSet_;
  return handler;
}

}  // namespace vlm::MatchingEnginePlugin
