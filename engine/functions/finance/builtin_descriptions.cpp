// One-line descriptions of the finance builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::finance_descriptions {

// Each entry pairs a builtin's name with its text, and the name must match the registered one
// exactly: crmwCBond, ns, nss, nssPredict and vanillaOption are spelled here as in their
// FunctionRegistrar entries. The object is const at namespace scope, so it has internal linkage
// and other files cannot refer to it by name; constructing it is what makes it count. Entries
// stand in alphabetical order.
const FunctionDescriptions descriptions{
    {"bondAccrInt", "Interest accrued on a bond since its last coupon date."},
    {"bondCashflow", "Table of a bond's payments after settlement."},
    {"bondConvexity", "Convexity of a bond at a price or yield."},
    {"bondDirtyPrice", "Price of a bond including accrued interest."},
    {"bondDuration", "Macaulay or modified duration of a bond."},
    {"bondYield", "Yield to maturity of a bond at a price."},
    {"cds", "Value of a credit default swap to the protection buyer, at a flat hazard rate."},
    {"crmwCBond", "Value of a credit risk mitigation warrant on a credit bond."},
    {"irs", "Value of an interest rate swap to the fixed-rate payer."},
    {"ns", "Fits a Nelson-Siegel yield curve."},
    {"nss", "Fits a Nelson-Siegel-Svensson yield curve."},
    {"nssPredict", "Yields of a fitted Nelson-Siegel(-Svensson) curve at maturities."},
    {"treasuryConversionFactor", "Conversion factor of a bond deliverable into a Treasury future."},
    {"vanillaOption", "Price and greeks of a European or American option."},
};

}  // namespace vlm::finance_descriptions
