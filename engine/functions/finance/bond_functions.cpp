// Builtin fixed-rate bond analytics. They share the leading arguments
//   (start, maturity, faceValue, coupon, frequency, dayCount, bondType, settlement)
// and the pricing ones add (price, priceType): priceType "YTM" reads price as the
// yield, "CleanPrice" and "DirtyPrice" as a price in the units of faceValue. Every
// argument may be a scalar or a vector (one bond per element); a null element gives a
// null result. The arithmetic is in bond_math.h.
#include <cmath>

#include "engine/functions/finance/bond_math.h"
#include "engine/functions/support/breadth_support.h"
#include "engine/functions/finance/finance_args.h"
#include "engine/functions/registry.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::bond_functions {

using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;
using finance::ElementArgs;

enum Arg { START, MATURITY, FACE, COUPON, FREQUENCY, DAY_COUNT, BOND_TYPE, SETTLEMENT, PRICE, PRICE_TYPE, METHOD };
enum class PriceType { Yield, Clean, Dirty };

// The day-count convention: a number 0 .. 4 or its name.
bond::DayCount parseDayCount(const char* name, const ConstantPtr& arg, const ElementArgs& in, INDEX i) {
  static const char* const kNames[] = {"Thirty360US", "ActualActual", "Actual360", "Actual365", "Thirty360EU"};
  if (arg->getCategory() == LITERAL) {
    std::string s = in.text(DAY_COUNT, i);
    for (int k = 0; k < 5; ++k)
      if (s == kNames[k]) return static_cast<bond::DayCount>(k);
    throwArgument(name, std::string(name) + ": dayCount must be 0 .. 4 or one of Thirty360US, ActualActual, Actual360, Actual365, Thirty360EU.");
  }
  double v = in.number(DAY_COUNT, i);
  if (v != std::floor(v) || v < 0 || v > 4)
    throwArgument(name, std::string(name) + ": dayCount must be 0 .. 4 or one of Thirty360US, ActualActual, Actual360, Actual365, Thirty360EU.");
  return static_cast<bond::DayCount>(static_cast<int>(v));
}

PriceType parsePriceType(const char* name, const std::string& s) {
  if (s == "YTM") return PriceType::Yield;
  if (s == "CleanPrice") return PriceType::Clean;
  if (s == "DirtyPrice") return PriceType::Dirty;
  throwArgument(name, std::string(name) + ": priceType must be YTM, CleanPrice or DirtyPrice.");
}

// Checks the argument kinds shared by the family.
void checkKinds(const ElementArgs& in, size_t count) {
  in.requireDate(START, "start");
  in.requireDate(MATURITY, "maturity");
  in.requireNumber(FACE, "faceValue");
  in.requireNumber(COUPON, "coupon");
  in.requireNumber(FREQUENCY, "frequency");
  in.requireText(BOND_TYPE, "bondType");
  if (count > SETTLEMENT) in.requireDate(SETTLEMENT, "settlement");
  if (count > PRICE) in.requireNumber(PRICE, "price");
  if (count > PRICE_TYPE) in.requireText(PRICE_TYPE, "priceType");
}

// The bond of element i, or false when one of its values is null.
bool bondAt(const char* name, const Args& a, const ElementArgs& in, INDEX i, bond::Bond& b) {
  for (size_t k = START; k <= BOND_TYPE; ++k)
    if (in.isNull(k, i)) return false;
  b.start = in.date(START, i);
  b.maturity = in.date(MATURITY, i);
  b.face = in.number(FACE, i);
  b.coupon = in.number(COUPON, i);
  double f = in.number(FREQUENCY, i);
  if (f != 1 && f != 2 && f != 4 && f != 12) throwArgument(name, std::string(name) + ": frequency must be 1, 2, 4 or 12.");
  b.frequency = static_cast<int>(f);
  b.basis = parseDayCount(name, a[DAY_COUNT], in, i);
  std::string type = in.text(BOND_TYPE, i);
  if (type != "FixedRate" && type != "ZeroCoupon") throwArgument(name, std::string(name) + ": bondType must be FixedRate or ZeroCoupon.");
  b.zeroCoupon = type == "ZeroCoupon";
  if (!(b.face > 0)) throwArgument(name, std::string(name) + ": faceValue must be positive.");
  if (b.coupon < 0) throwArgument(name, std::string(name) + ": coupon must not be negative.");
  if (b.maturity <= b.start) throwArgument(name, std::string(name) + ": maturity must be after start.");
  if (bond::couponCount(b, b.start) > bond::kMaxCoupons)
    throwArgument(name, std::string(name) + ": the bond has more than " + std::to_string(bond::kMaxCoupons) + " coupon periods.");
  return true;
}

// The schedule of element i seen from its settlement, or false when null.
bool positionAt(const char* name, const Args& a, const ElementArgs& in, INDEX i, bond::Bond& b, bond::Position& pos) {
  if (!bondAt(name, a, in, i, b) || in.isNull(SETTLEMENT, i)) return false;
  int settlement = in.date(SETTLEMENT, i);
  if (settlement < b.start || settlement >= b.maturity)
    throwArgument(name, std::string(name) + ": settlement must be on or after start and before maturity.");
  pos = bond::positionAt(b, settlement);
  return true;
}

// The yield of element i from its price and price type (NaN when null or when no
// yield gives the price).
double yieldAt(const char* name, const ElementArgs& in, INDEX i, const bond::Bond& b, const bond::Position& pos) {
  double price = in.number(PRICE, i);
  if (price == DOUBLE_NULL || in.isNull(PRICE_TYPE, i)) return std::nan("");
  switch (parsePriceType(name, in.text(PRICE_TYPE, i))) {
    case PriceType::Yield: return price;
    case PriceType::Clean: return bond::solveYield(pos, price + pos.accrued, b.frequency);
    case PriceType::Dirty: return bond::solveYield(pos, price, b.frequency);
  }
  return std::nan("");
}

// Runs measure(bond, position, yield) per element of a pricing call.
template <class Measure>
ConstantPtr priced(const char* name, Args& a, Measure measure) {
  ElementArgs in(name, a);
  checkKinds(in, a.size());
  return in.mapDouble([&](INDEX i) {
    bond::Bond b;
    bond::Position pos;
    if (!positionAt(name, a, in, i, b, pos)) return std::nan("");
    double y = yieldAt(name, in, i, b, pos);
    return std::isnan(y) ? y : measure(b, pos, y, i, in);
  });
}

// bondAccrInt(start, maturity, faceValue, coupon, frequency, dayCount, bondType,
// settlement): interest accrued since the last coupon date (or start).
ConstantPtr bondAccrIntFn(Heap*, Args& a) {
  ElementArgs in("bondAccrInt", a);
  checkKinds(in, a.size());
  return in.mapDouble([&](INDEX i) {
    bond::Bond b;
    bond::Position pos;
    return positionAt("bondAccrInt", a, in, i, b, pos) ? pos.accrued : std::nan("");
  });
}

// bondDirtyPrice(..., settlement, price, priceType): the price including accrued
// interest.
ConstantPtr bondDirtyPriceFn(Heap*, Args& a) {
  return priced("bondDirtyPrice", a, [](const bond::Bond& b, const bond::Position& pos, double y, INDEX, const ElementArgs&) {
    return bond::value(pos, y, b.frequency).price;
  });
}

// bondYield(..., settlement, price, priceType): the yield to maturity.
ConstantPtr bondYieldFn(Heap*, Args& a) {
  return priced("bondYield", a, [](const bond::Bond&, const bond::Position&, double y, INDEX, const ElementArgs&) { return y; });
}

// bondDuration(..., settlement, price, priceType, [method="Macaulay"]): Macaulay
// duration in years, or modified duration (Macaulay / (1 + y / frequency)).
ConstantPtr bondDurationFn(Heap*, Args& a) {
  ElementArgs check("bondDuration", a);
  if (check.given(METHOD)) check.requireText(METHOD, "method");
  return priced("bondDuration", a, [&](const bond::Bond& b, const bond::Position& pos, double y, INDEX i, const ElementArgs& in) {
    bond::Valuation v = bond::value(pos, y, b.frequency);
    double macaulay = v.weightedTime / v.price;
    if (!in.given(METHOD)) return macaulay;
    std::string method = in.text(METHOD, i);
    if (method == "Macaulay") return macaulay;
    if (method == "Modified") return macaulay / (1 + y / b.frequency);
    throwArgument("bondDuration", "bondDuration: method must be Macaulay or Modified.");
  });
}

// bondConvexity(..., settlement, price, priceType): the second derivative of the
// dirty price in the yield over the dirty price.
ConstantPtr bondConvexityFn(Heap*, Args& a) {
  return priced("bondConvexity", a, [](const bond::Bond& b, const bond::Position& pos, double y, INDEX, const ElementArgs&) {
    bond::Valuation v = bond::value(pos, y, b.frequency);
    return v.secondDerivative / v.price;
  });
}

// bondCashflow(start, maturity, faceValue, coupon, frequency, dayCount, bondType,
// [settlement=start]): a table of the payments after settlement: paymentDate,
// coupon, principal, total.
ConstantPtr bondCashflowFn(Heap*, Args& a) {
  const char* name = "bondCashflow";
  for (size_t k = 0; k < a.size(); ++k)
    if (!a[k]->isScalar()) throwArgument(name, "The arguments of bondCashflow must be scalars.");
  Args full(a.begin(), a.end());
  if (!breadth::givenArg(full, SETTLEMENT)) {
    full.resize(SETTLEMENT + 1);
    full[SETTLEMENT] = a[START];
  }
  ElementArgs in(name, full);
  checkKinds(in, full.size());
  bond::Bond b;
  bond::Position pos;
  if (!positionAt(name, full, in, 0, b, pos)) throwArgument(name, "bondCashflow: the arguments must not be null.");
  VectorPtr dates = fnargs::newVector(DT_DATE, static_cast<INDEX>(pos.flows.size()));
  std::vector<double> coupons, principals, totals;
  for (size_t k = 0; k < pos.flows.size(); ++k) {
    const bond::Flow& f = pos.flows[k];
    fnargs::dataOf<int>(dates)[k] = f.date;
    coupons.push_back(f.coupon), principals.push_back(f.principal), totals.push_back(f.coupon + f.principal);
  }
  return Util::createTable({"paymentDate", "coupon", "principal", "total"},
                           {dates, breadth::doubleVector(coupons), breadth::doubleVector(principals), breadth::doubleVector(totals)});
}

const FunctionRegistrar registrars[] = {
    {"bondAccrInt", bondAccrIntFn, 8, 8, {"start", "maturity", "faceValue", "coupon", "frequency", "dayCount", "bondType", "settlement"}},
    {"bondCashflow", bondCashflowFn, 7, 8, {"start", "maturity", "faceValue", "coupon", "frequency", "dayCount", "bondType", "settlement"}},
    {"bondConvexity", bondConvexityFn, 10, 10,
     {"start", "maturity", "faceValue", "coupon", "frequency", "dayCount", "bondType", "settlement", "price", "priceType"}},
    {"bondDirtyPrice", bondDirtyPriceFn, 10, 10,
     {"start", "maturity", "faceValue", "coupon", "frequency", "dayCount", "bondType", "settlement", "price", "priceType"}},
    {"bondDuration", bondDurationFn, 10, 11,
     {"start", "maturity", "faceValue", "coupon", "frequency", "dayCount", "bondType", "settlement", "price", "priceType", "method"}},
    {"bondYield", bondYieldFn, 10, 10,
     {"start", "maturity", "faceValue", "coupon", "frequency", "dayCount", "bondType", "settlement", "price", "priceType"}},
};

}  // namespace vlm::bond_functions
