/*
 * Binds the plugin's function names to the backtest engine registry and puts them into, or takes
 * them out of, the engine's function registry. A call passes through up to three layers:
 * guardedBody converts standard library failures, the forwarding entry it looks up picks the
 * operation, and for queries `reading` holds the memory overdraft around that operation. The
 * public table is built from the forwarding one, with the same names and order but guarded bodies.
 * Installing and removing both walk the public table, so they cover the same names.
 */
#include "plugins/backtest/api/function_table.h"

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>

#include "engine/util/util.h"
#include "engine_support/memory_budget.h"
#include "plugins/backtest/api/compiled_accessors.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"

namespace vlm::BacktestPlugin {

namespace function_table {

// Names the module the functions are added to and also the prefix that removal builds its names
// from, so the two must stay one string. The keys of `descriptions` repeat it as literal text and
// have to follow a change by hand.
const char* MODULE = "BacktestPlugin";
constexpr int MAX_ARGUMENTS = 128;

// Looked up at each call instead of being kept in the entries, so building the tables during
// static initialization does not touch the registry.
BacktestEngineRegistry& registry() { return getBacktestEngineRegistry(); }

using Args = std::vector<ConstantPtr>;

// A query of an engine's results, state or settings, read with the headroom of queries.
template <SystemFunctionBody query>
ConstantPtr reading(Heap* heap, Args& args) {
  // The lambda may capture by reference because withQueryHeadroom runs it before returning. The
  // overdraft is a local there, so it ends when the query returns or throws and does not reach
  // into a later call.
  return withQueryHeadroom([&] { return query(heap, args); });
}

// The forwarding entries: each hands the call to its registry operation and adds nothing
// (but the queries read under an overdraft of the memory limit).
const std::array<BacktestFunctionEntry, BACKTEST_FUNCTION_COUNT> forwarding{{
    {"setUniverse", [](Heap*, Args& a) { return registry().setUniverse(a); }},
    {"createBacktestEngine", [](Heap* h, Args& a) { return registry().createBacktestEngine(h, a); }},
    {"dropBacktestEngine", [](Heap* h, Args& a) { return registry().destroyBacktestEngine(h, a); }},
    {"submitOrder", [](Heap* h, Args& a) { return registry().submitOrder(h, a); }},
    {"cancelOrder", [](Heap* h, Args& a) { return registry().cancelOrder(h, a); }},
    {"getPosition", reading<[](Heap* h, Args& a) { return registry().getPosition(h, a); }>},
    {"getDailyPosition", reading<[](Heap* h, Args& a) { return registry().getDailyPosition(h, a); }>},
    {"appendQuotationMsg", [](Heap* h, Args& a) { return registry().appendQuotationMsg(h, a); }},
    {"getAvailableCash", reading<[](Heap* h, Args& a) { return registry().getAvailableCash(h, a); }>},
    {"getTodayPnl", reading<[](Heap*, Args& a) { return registry().getTodayPnl(a); }>},
    {"getTradeDetails", reading<[](Heap* h, Args& a) { return registry().getTradeDetails(h, a); }>},
    {"getContextDict", reading<[](Heap*, Args& a) { return registry().getContextDict(a); }>},
    {"getDailyTotalPortfolios", reading<[](Heap* h, Args& a) { return registry().getDailyTotalPortfolios(h, a); }>},
    {"getReturnSummary", reading<[](Heap* h, Args& a) { return registry().getReturnSummary(h, a); }>},
    {"backtestGetOpenOrders", reading<[](Heap* h, Args& a) { return registry().backtestGetOpenOrders(h, a); }>},
    {"getBacktestEngineList", reading<[](Heap* h, Args&) { return registry().getBacktestEngineList(h); }>},
    {"subscribeIndicator", [](Heap* h, Args& a) { return registry().subscribeIndicator(h, a); }},
    {"getLastestPrices", reading<[](Heap*, Args& a) { return registry().getLastestPrices(a); }>},
    {"getTotalPortfolios", reading<[](Heap* h, Args& a) { return registry().getTotalPortfolios(h, a); }>},
    {"getMarginSecuPosition", reading<[](Heap*, Args& a) { return registry().getMarginPosition(a, 0); }>},
    {"getMarginTradingPosition", reading<[](Heap*, Args& a) { return registry().getMarginPosition(a, 1); }>},
    {"getSecuLendingPosition", reading<[](Heap*, Args& a) { return registry().getMarginPosition(a, 2); }>},
    {"setSecurityReferenceData", [](Heap*, Args& a) { return registry().setSecurityReferenceData(a); }},
    {"endWaitAPI", [](Heap*, Args&) { return voidResult(); }},
    {"initialize", [](Heap* h, Args&) { return bindCompiledAccessors(h); }},
    {"setRealTimeOutputTable", [](Heap* h, Args& a) { return registry().setRealTimeOutputTable(h, a); }},
    {"genIndicatorColumns", [](Heap* h, Args& a) { return registry().genIndicatorColumns(h, a); }},
    {"createBacktester", [](Heap* h, Args& a) { return registry().createBacktester(h, a); }},
    {"triggerDailySettlement", [](Heap* h, Args& a) { return registry().triggerDailySettlement(h, a); }},
    {"getStockTotalPortfolios",
     reading<[](Heap*, Args& a) { return registry().getGroupTotalPortfolios(a, STOCK_GROUP, "getStockTotalPortfolios"); }>},
    {"getFuturesTotalPortfolios",
     reading<[](Heap*, Args& a) { return registry().getGroupTotalPortfolios(a, FUTURES_GROUP, "getFuturesTotalPortfolios"); }>},
    {"getOptionTotalPortfolios",
     reading<[](Heap*, Args& a) { return registry().getGroupTotalPortfolios(a, OPTION_GROUP, "getOptionTotalPortfolios"); }>},
    {"setSimulatorTradingMode", [](Heap*, Args& a) { return registry().setSimulatorTradingMode(a); }},
    {"updatePosition", [](Heap* h, Args& a) { return registry().updatePosition(h, a); }},
    {"getCryptocurrencyPosition", reading<[](Heap* h, Args& a) { return registry().getPosition(h, a); }>},
    {"getCryptocurrencyTotalPortfolios", reading<[](Heap* h, Args& a) { return registry().getTotalPortfolios(h, a); }>},
    {"setPosition", [](Heap*, Args& a) { return registry().setPosition(a); }},
    {"getConfig", reading<[](Heap*, Args& a) { return registry().getConfig(a); }>},
    {"appendEndMarker", [](Heap* h, Args& a) { return registry().appendEndMarker(h, a); }},
}};

// Entry `Index` behind a guard: a failure of the standard library (a lookup out of range,
// a bad cast, ...) leaves the plugin function as an engine error that names the function
// and what failed, never as that library type. Engine errors and the errors of a Python
// callback pass unchanged.
template <size_t Index>
ConstantPtr guardedBody(Heap* heap, Args& args) {
  // Looked up in `forwarding`, not in `entries`: the body stored in `entries` at this index is
  // this very function, and calling that would recurse without end. The index is a template
  // argument because a body receives just the heap and the arguments and could not tell its entry
  // from those.
  const BacktestFunctionEntry& entry = forwarding[Index];
  // Declared to return a ConstantPtr although it always throws, so that each handler can be
  // written as a return statement.
  auto fail = [&](const char* what) -> ConstantPtr {
    // A missing optional in getConfig, for example, reads "[PLUGIN::BACKTEST] getConfig failed: a
    // missing value."
    throw RuntimeException("[PLUGIN::BACKTEST] " + std::string(entry.name) + " failed: " + what);
  };
  // The handled types are unrelated branches below std::exception, so the order of the handlers is
  // free. There is no handler for std::exception itself: std::bad_alloc and std::runtime_error,
  // for instance, go on to the caller as they are.
  try {
    return entry.body(heap, args);
  } catch (const std::logic_error& e) {
    // Covers derived classes too, such as std::out_of_range and std::invalid_argument. Their own
    // text is kept, while the handlers below use fixed wording.
    return fail(e.what());
  } catch (const std::bad_variant_access&) {
    return fail("a value of an unexpected kind.");
  } catch (const std::bad_optional_access&) {
    return fail("a missing value.");
  } catch (const std::bad_function_call&) {
    return fail("a missing function.");
  } catch (const std::bad_cast&) {
    // Also reached by a failed dynamic_cast to a reference and by std::bad_any_cast, which derives
    // from std::bad_cast.
    return fail("a value of an unexpected type.");
  }
}

// Makes the guarded table from the index sequence 0 to 38: each index yields the forwarding name
// and the address of its own guardedBody instance. Position is the link between the two tables, so
// index 5 here, getPosition, runs index 5 of `forwarding`.
template <size_t... Index>
std::array<BacktestFunctionEntry, BACKTEST_FUNCTION_COUNT> guardAll(std::index_sequence<Index...>) {
  return {{{forwarding[Index].name, &guardedBody<Index>}...}};
}

// Defined after `forwarding`, whose names it copies, as globals of one source file are initialized
// in the order of their definition. An entry added above needs BACKTEST_FUNCTION_COUNT raised with
// it: too many initializers do not compile, while too few leave a tail of null names and bodies.
const std::array<BacktestFunctionEntry, BACKTEST_FUNCTION_COUNT> entries =
    guardAll(std::make_index_sequence<BACKTEST_FUNCTION_COUNT>());

// Keyed by full names as literal text, apart from the tables above, so the compiler does not
// notice when an entry is renamed or added without its line here.
const FunctionDescriptions descriptions{
    {"BacktestPlugin::setUniverse", "Limits the symbols whose quotations a backtest engine processes."},
    {"BacktestPlugin::createBacktestEngine", "Creates a backtest engine with positional strategy callbacks."},
    {"BacktestPlugin::dropBacktestEngine", "Closes a backtest engine and removes it, by resource or name."},
    {"BacktestPlugin::submitOrder", "Submits user orders to a backtest engine; returns their ids."},
    {"BacktestPlugin::cancelOrder", "Cancels open orders of a backtest engine by ids, symbol or label."},
    {"BacktestPlugin::getPosition", "The positions of a backtest engine, of one symbol or of all."},
    {"BacktestPlugin::getDailyPosition", "The daily position rows of a backtest engine."},
    {"BacktestPlugin::appendQuotationMsg", "Feeds a table of quotations to a backtest engine."},
    {"BacktestPlugin::getAvailableCash", "The available cash of a backtest engine's account."},
    {"BacktestPlugin::getTodayPnl", "Today's profit and loss per symbol of a backtest engine."},
    {"BacktestPlugin::getTradeDetails", "The order and trade rows a backtest engine recorded."},
    {"BacktestPlugin::getContextDict", "The strategy context of a backtest engine."},
    {"BacktestPlugin::getDailyTotalPortfolios", "The daily total-portfolio rows of a backtest engine."},
    {"BacktestPlugin::getReturnSummary", "The return summary of a backtest engine's run."},
    {"BacktestPlugin::backtestGetOpenOrders", "The open orders of a backtest engine."},
    {"BacktestPlugin::getBacktestEngineList", "Every backtest engine by name, as engine resources."},
    {"BacktestPlugin::subscribeIndicator", "Subscribes indicators of a quotation kind from initialize."},
    {"BacktestPlugin::getLastestPrices", "The last prices a backtest engine knows."},
    {"BacktestPlugin::getTotalPortfolios", "The current total portfolio of a backtest engine."},
    {"BacktestPlugin::getMarginSecuPosition", "The collateral positions of a margin backtest engine."},
    {"BacktestPlugin::getMarginTradingPosition", "The margin-buy positions of a margin backtest engine."},
    {"BacktestPlugin::getSecuLendingPosition", "The securities-lending positions of a margin backtest engine."},
    {"BacktestPlugin::setSecurityReferenceData", "Replaces the security reference data of a backtest engine."},
    {"BacktestPlugin::endWaitAPI", "Does nothing and returns VOID."},
    {"BacktestPlugin::initialize", "Binds the compiled accessors of the backtest functions."},
    {"BacktestPlugin::setRealTimeOutputTable", "Binds tables that a backtest engine appends results to."},
    {"BacktestPlugin::genIndicatorColumns", "The empty output table of an indicator subscription."},
    {"BacktestPlugin::createBacktester", "Creates a backtest engine with callbacks given by name."},
    {"BacktestPlugin::triggerDailySettlement", "Runs a backtest engine's day end now."},
    {"BacktestPlugin::getStockTotalPortfolios", "The stock account's total portfolio of a backtest engine."},
    {"BacktestPlugin::getFuturesTotalPortfolios", "The futures account's total portfolio of a backtest engine."},
    {"BacktestPlugin::getOptionTotalPortfolios", "The option account's total portfolio of a backtest engine."},
    {"BacktestPlugin::setSimulatorTradingMode", "Switches a backtest engine's backtest mode on or off."},
    {"BacktestPlugin::updatePosition", "Changes a position of a bond backtest engine."},
    {"BacktestPlugin::getCryptocurrencyPosition", "The positions of a cryptocurrency backtest engine."},
    {"BacktestPlugin::getCryptocurrencyTotalPortfolios", "The total portfolio of a cryptocurrency backtest engine."},
    {"BacktestPlugin::setPosition", "Sets a position of a backtest engine directly."},
    {"BacktestPlugin::getConfig", "The configuration a backtest engine was created with."},
    {"BacktestPlugin::appendEndMarker", "Ends a backtest engine's data: the last day end, then finalize."},
};

}  // namespace function_table

using namespace function_table;

// Hands out the guarded entries, so a caller that runs a body directly gets the same error
// conversion as a script call.
const std::array<BacktestFunctionEntry, BACKTEST_FUNCTION_COUNT>& backtestFunctionTable() { return entries; }

FunctionDefPtr makeBacktestFunction(const BacktestFunctionEntry& entry) {
  // A minimum of 0 lets a call without arguments reach the body, where the operation can report
  // the missing engine under its own name, as getConfig does through checkArgumentCount.
  return Util::createSystemFunction(entry.name, entry.body, 0, MAX_ARGUMENTS);
}

// Makes new definitions at each call and keeps none of them here, so it can run again after
// removeBacktestPluginFunctions.
void installBacktestPluginFunctions() {
  FunctionRegistry& functions = FunctionRegistry::instance();
  for (const BacktestFunctionEntry& entry : entries) functions.addToModule(MODULE, makeBacktestFunction(entry));
}

// Needs no record of what was installed: the names are rebuilt from the same constant table, as in
// "BacktestPlugin::getConfig".
void removeBacktestPluginFunctions() {
  FunctionRegistry& functions = FunctionRegistry::instance();
  for (const BacktestFunctionEntry& entry : entries) functions.remove(std::string(MODULE) + "::" + entry.name);
}

}  // namespace vlm::BacktestPlugin
