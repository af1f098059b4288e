// The cryptocurrency engine's creation: its accounts, its result layouts, the contract
// terms and funding schedule, the strategy's callbacks and each account's cash; the
// account lookup and the close at the drop.
#include "plugins/backtest/crypto/cryptocurrency.h"

#include <cmath>
#include <exception>

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/decimal_math.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"
#include "plugins/backtest/accounts/future_manager.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/config_parsing.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/core/user_policy_interpreter.h"
#include "plugins/backtest/core/user_policy_jit.h"
#include "plugins/backtest/crypto/crypto_schemas.h"

namespace vlm::BacktestPlugin {

namespace cryptocurrency_engine {

// The order must match the accounts array and accountIndexByName, since the constructor uses the
// same index for an account and its name. An engine named "bt" gives its accounts the names
// "bt_spot", "bt_futures" and "bt_option".
const char* const accountNames[Cryptocurrency::ACCOUNT_COUNT] = {"spot", "futures", "option"};

// The quotation mode of a data type: 0 snapshots, 1 snapshots with trades, 2 bars, 3 other.
int quoteModeOf(int dataType) {
  // Types 3 and 4 are both bars. Mode 3 takes in any type outside 1 to 4, and setCallbacks then
  // asks for neither onBar nor onSnapshot.
  switch (dataType) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
    case 4:
      return 2;
    default:
      return 3;
  }
}

// An account's configured cash at scale 8: a DOUBLE rounded half away from zero, a
// DECIMAL128 rescaled; false for other types (the account then counts as without cash).
// 0 is an amount; a negative, null or non-finite one is refused.
bool readCash(const ConstantPtr& value, const std::string& account, decimal128& out) {
  // There are two ways to fail: false lets the caller report that cash isn't set, while a value of
  // the right type but with a bad amount throws here.
  if (!value || !value->isScalar()) return false;
  auto invalid = [&] { throwBacktestArgumentError("setCash", "Invalid cash for " + account + "."); };
  if (value->getType() == DT_DOUBLE) {
    double v = value->getDouble();
    if (value->isNull() || !std::isfinite(v)) invalid();
    try {
      // The result is held at scale 8, so 1000.5 becomes the raw value 100050000000. The sign is
      // tested after this conversion, on the rounded amount.
      out = decimal128::fromDouble(v);
    } catch (const std::exception&) {
      invalid();
    }
    // An account may start without cash (a strategy that leaves an account unused gives
    // it 0); a debt is refused like a bad value.
    if (out.raw() < 0) invalid();
    return true;
  }
  if (value->getType() == DT_DECIMAL128) {
    if (value->isNull()) invalid();
    try {
      // Rescaling moves the value from its own scale to 8: 12.34 at scale 2 has raw 1234 and
      // becomes 1234000000. An exception on the way, such as for an amount that doesn't fit, is
      // reported as invalid cash.
      out = decimal128::fromRaw(decimal::rescale<int128, int128>(value->getDecimal128(value->getScale()),
                                                                 value->getScale(), decimal128::SCALE));
    } catch (const std::exception&) {
      invalid();
    }
    if (out.raw() < 0) invalid();
    return true;
  }
  return false;
}

// An id that is present with a null function counts as absent, which matters because setCallbacks
// fills unused ids with nulls.
bool hasCallback(const CallbackMap& callbacks, int id) {
  auto found = callbacks.find(id);
  return found != callbacks.end() && found->second;
}

}  // namespace cryptocurrency_engine

using namespace cryptocurrency_engine;

// Prepares the layouts and the three accounts; contract terms, cash and the policy come later
// through setSecurityInfo and setCallbacks. The keys read here go into accountConfig, the copy the
// accounts are created from.
Cryptocurrency::Cryptocurrency(Heap* callerHeap, const std::string& engineName, const BacktestConfig& given)
    : BacktestEngine(callerHeap, engineName, given), accountConfig(given) {
  // The configuration's common part ends before these keys for this group; the accounts
  // need them.
  setConfig(accountConfig.benchmark, given.configDictionary, "benchmark", "", true);
  setConfig(accountConfig.enableIndicatorOptimize, given.configDictionary, "enableIndicatorOptimize", false);
  // The base class's configuration needs the benchmark too, because setSecurityInfo compares
  // config.benchmark with the contracts of each book.
  config.benchmark = accountConfig.benchmark;
  hasBenchmark = false;  // each account has its own benchmark flag
  startDate = config.startDate;
  endDate = config.endDate;
  // Must be known before the loop below, which passes it to each account.
  quoteMode = quoteModeOf(config.dataType);
  positionSpec.createClass(cryptoPositionColumns, "CryptocurrencyPosition");
  dailyPositionSpec.createClass(cryptoDailyPositionColumns, "DailyPosition");
  equitySpec.createClass(cryptoEquityColumns, "CryptocurrencyEquity");
  positionRow = std::make_unique<DecimalResultRow>(cryptoPositionColumns);
  positionInstance = createDefaultJITInstance(getCryptocurrencyPositionClass(), cryptoPositionColumns);
  equityInstance = createDefaultJITInstance(getCryptocurrencyTotalPortfolioClass(), cryptoEquityColumns);
  orderSpec.createClass(cryptoOrderColumns, "Order");
  tradeSpec.createClass(cryptoTradeColumns, "Trade");
  // The specs are assigned to the accounts after their classes have been created above; moving
  // this loop up would hand over specs without a layout.
  for (int i = 0; i < ACCOUNT_COUNT; ++i) {
    CryptocurrencyEngine& account = accounts[static_cast<size_t>(i)];
    account.createSecurityManager(callerHeap, engineName + "_" + accountNames[i], accountConfig, i, quoteMode);
    account.context = context;
    account.tradeDetailsTable = tradeSpec;
    account.positionTable = positionSpec;
    account.dailyPositionTable = dailyPositionSpec;
    account.portfolioTable = equitySpec;
    // The accounts sit inside the engine's own array, which doesn't reallocate, so these pointers
    // hold as long as the engine does.
    heapFollowers.push_back(&account);
  }
}

Cryptocurrency::~Cryptocurrency() = default;

// The pointers are borrowed from the engine. An empty name gives the accounts in index order:
// spot, futures, option.
std::vector<CryptocurrencyEngine*> Cryptocurrency::getAccount(const std::string& accountName) {
  if (accountName.empty()) return {&accounts[0], &accounts[1], &accounts[2]};
  auto found = accountIndexByName.find(accountName);
  if (found == accountIndexByName.end())
    throwBacktestArgumentError("getAccount", "unknown accountType: " + accountName);
  return {&accounts[static_cast<size_t>(found->second)]};
}

// Several contract types can share an account: futures (1) and perpetuals (2) both lead to account
// 1, and options (3) to account 2, so a contract type must not be used as an account index.
CryptocurrencyEngine& Cryptocurrency::accountOfContract(int contractType) {
  auto found = accountByContractType.find(contractType);
  if (found == accountByContractType.end()) {
    std::string n = std::to_string(contractType);
    log_inst.print(LOG_ERROR, "unknown contract type: ", n);
    throwBacktestError("unknown contract type: " + n);
  }
  return accounts[static_cast<size_t>(found->second)];
}

// Works in two passes, funding rates first, because each perpetual contract in the second pass
// picks up its schedule from the first. The benchmark flags come last. An exception partway leaves
// the rows already handled in their books.
void Cryptocurrency::setSecurityInfo(const TablePtr& securityInfo) {
  ConstantPtr fundingRate = lookupKey(config.configDictionary, "fundingRate");
  if (!fundingRate || fundingRate->isNull() || !fundingRate->isTable())
    throwBacktestArgumentError("setSecurityInfo", "Invalid config: fundingRate must be a table.");
  TablePtr funding = fundingRate.as<Table>();
  // The number of columns, not a name, decides whether mark prices are read; the layout is then
  // bound with four or three fields to match.
  const bool withMarkPrice = funding->columns() >= 4;
  TableSpec fundingSpec;
  fundingSpec.createClass(FieldList(cryptoFundingRateColumns.begin(), cryptoFundingRateColumns.begin() + (withMarkPrice ? 4 : 3)),
                          "fundingRate");
  fundingSpec.bindTable(funding);
  for (INDEX r = 0; r < funding->size(); ++r) {
    FundingEntry entry;
    // Copied into an owned string because the cell is a view into the table, while the schedule's
    // key has to outlast it.
    std::string symbol(specCell<std::string_view>(fundingSpec, 0, r));
    entry.time = specCell<long long>(fundingSpec, 1, r);
    entry.rate = decimal128::fromRaw(specCell<int128>(fundingSpec, 2, r));
    if (withMarkPrice) {
      decimal128 mark = decimal128::fromRaw(specCell<int128>(fundingSpec, 3, r));
      // A mark price of zero or below counts as not given, and entry.markPrice keeps its default.
      entry.hasMarkPrice = mark > decimal128();
      if (entry.hasMarkPrice) entry.markPrice = mark;
    }
    // Entries stay in table row order for each symbol; nothing here sorts them by time or merges
    // repeated ones.
    fundingSchedule[symbol].push_back(entry);
  }

  TableSpec securitySpec;
  securitySpec.createClass(cryptoSecurityInfoColumns, "SecurityInfo");
  securitySpec.bindTable(securityInfo);
  const decimal128 one = decimal128::fromInteger(1);
  for (INDEX r = 0; r < securityInfo->size(); ++r) {
    std::string symbol(specCell<std::string_view>(securitySpec, 0, r));
    int contractType = specCell<int>(securitySpec, 1, r);
    SymbolReference reference;
    reference.contractSize = decimal128::fromRaw(specCell<int128>(securitySpec, 2, r));
    reference.marginRatio = decimal128::fromRaw(specCell<int128>(securitySpec, 3, r));
    reference.tradeUnit = decimal128::fromRaw(specCell<int128>(securitySpec, 4, r));
    reference.takerRate = decimal128::fromRaw(specCell<int128>(securitySpec, 5, r));
    reference.makerRate = decimal128::fromRaw(specCell<int128>(securitySpec, 6, r));
    reference.deliveryCommissionMode = specCell<int>(securitySpec, 7, r);
    // A null or overflowing multiplier fails before the other checks.
    (void)(reference.contractSize * reference.tradeUnit);
    // Runs before the row reaches a book, as does the spot check below, so a refused row leaves no
    // terms behind.
    if (reference.deliveryCommissionMode != 1 && reference.deliveryCommissionMode != 2)
      throwBacktestArgumentError("setSecurityInfo", "Invalid security info: deliveryCommissionMode must be 1 or 2.");
    std::vector<FundingEntry> entries;
    // Funding applies to perpetuals alone: other contracts keep an empty list even if the funding
    // table names them. The schedule is copied, so it remains in fundingSchedule, and a symbol
    // without rates gets an empty list.
    if (contractType == PERPETUAL_CONTRACT) entries = fundingSchedule[symbol];
    CryptocurrencyEngine& account = accountOfContract(contractType);
    // A spot quantity is the amount itself, so a multiplier other than 1 would distort its value;
    // the comparison is exact at scale 8.
    if (account.isSpot() && (reference.contractSize != one || reference.tradeUnit != one))
      throw RuntimeException("For spot account type, both contractSize and tradeUnit must be set to 1.");
    SecurityManager& book = account.book();
    book.setSymbolReference(symbol, reference);
    // A futures book takes the schedule through its own method. For the other books it goes
    // straight into the symbol's account, with the cursor set back to the first entry.
    if (auto* futures = dynamic_cast<FutureManager*>(&book)) {
      futures->setFundingSchedule(symbol, std::move(entries));
    } else {
      SymbolAccount& s = book.symbolAccount(symbol);
      s.fundingEntries = std::move(entries);
      s.fundingCursor = 0;
    }
  }
  // Done after the row loop so that the contracts it gave to the books can be found. The flag is
  // per account: a benchmark held by the futures book alone leaves spot and option without one.
  for (CryptocurrencyEngine& account : accounts)
    account.hasBenchmark = !config.benchmark.empty() && account.book().accounts.count(config.benchmark) > 0;
}

// Checks the callbacks and the cash before a policy is made, so bad input fails before strategy
// code is involved. It relies on quoteMode from the constructor: data type 4 is mode 2 and needs
// onBar.
void Cryptocurrency::setCallbacks(CallbackMap& callbacks) {
  if (quoteMode == 2 && !hasCallback(callbacks, ON_BAR))
    throwBacktestArgumentError("setCallbacks", "onBar is needed when dataType is " + std::to_string(config.dataType));
  if ((quoteMode == 0 || quoteMode == 1) && !hasCallback(callbacks, ON_SNAPSHOT))
    throwBacktestArgumentError("setCallbacks",
                               "onSnapshot is needed when dataType is " + std::to_string(config.dataType));
  ConstantPtr cash = lookupKey(config.configDictionary, "cash");
  if (!cash || cash->isNull() || !cash->isDictionary())
    throwBacktestArgumentError("setCallbacks", "Invalid config: cash must be a dict type in cryptocurrency.");
  DictionaryPtr cashByAccount = cash.as<Dictionary>();
  for (CryptocurrencyEngine& account : accounts) {
    decimal128 amount;
    ConstantPtr key = Util::createString(account.accountName);
    // A missing account gives a null value, which readCash answers with false, so it ends in the
    // same message as a value of the wrong type.
    ConstantPtr value = cashByAccount->hasKey(key) ? cashByAccount->getMember(key) : ConstantPtr();
    // An integer 100000 is refused here, while 100000.0 is accepted and stored as raw
    // 10000000000000. All three accounts need an entry, even an unused one, which can be given
    // 0.0.
    if (!readCash(value, account.accountName, amount))
      throwBacktestArgumentError("setCash", "please set cash for " + account.accountName);
    // Starting equity and book cash begin equal; the first keeps the opening amount while the
    // second is the book's own balance.
    account.startingEquity = amount;
    account.book().cash = amount;
  }
  std::shared_ptr<UserPolicy> created;
  ConstantPtr strategyContext = context;
  if (config.jit) {
    created = std::make_shared<UserPolicyJIT>(this);
    // A JIT strategy gets the configured context, or a new dictionary if there is none, instead of
    // the engine's own context that script strategies share.
    strategyContext = config.context ? config.context : ConstantPtr(createStringAnyDictionary());
  } else {
    created = std::make_shared<UserPolicyInterpreter>(this, config.msgAsTable);
  }
  created->heap = heap;
  // Adds a null function for each of the ids 0 to 7 the caller left out and keeps those given.
  // This changes the caller's map, which is passed by reference.
  for (int id = 0; id < 8; ++id) callbacks.try_emplace(id, FunctionDefPtr());
  created->setCallbacks(callbacks, strategyContext);
  // Published after the policy has accepted its callbacks, so an exception there doesn't leave the
  // engine or its accounts holding a half-prepared policy. All the accounts then share this one
  // object.
  policy = created;
  for (CryptocurrencyEngine& account : accounts) account.policy = created;
}

// Marks the engine as dropped first, with release order, so a thread that sees the flag through an
// acquire load also sees the writes made before it. The simulators stop before the indicator
// engines go, and both steps run under the caller's heap, which is popped before the policy's heap
// pointer is cleared.
ConstantPtr Cryptocurrency::close(Heap* callerHeap) {
  dropped.store(true, std::memory_order_release);
  pushHeap(callerHeap);
  for (CryptocurrencyEngine& account : accounts) account.stopMatchEngine();
  // The policy is null if close comes before setCallbacks has completed, hence the test here and
  // below.
  if (policy) policy->dropIndicatorEngines(callerHeap);
  popHeap();
  // The policy may outlive this call; it must not reach for a heap that may be gone then.
  if (policy) policy->heap = nullptr;
  return Util::createBool(1);
}

}  // namespace vlm::BacktestPlugin
