// A digest of every value of a table, column by column (nulls, integers and times by
// value, floating values by their bits, the rest by their text), leaving out nanosecond
// timestamp columns (the simulators' clock readings, which differ from run to run). The simulator
// benchmarks print it when the environment sets BENCH_DIGEST, so that the results of two
// builds over the same flow can be compared.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/tables/table.h"
#include "engine/values/containers.h"

namespace vlm::bench {

inline unsigned long long tableDigest(const TablePtr& table) {
  unsigned long long h = 1469598103934665603ULL;
  auto mix = [&](const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  };
  for (INDEX c = 0; c < table->columns(); ++c) {
    ConstantPtr column = table->getColumn(c);
    if (column->getType() == DT_NANOTIMESTAMP) continue;
    DATA_CATEGORY category = column->getCategory();
    for (INDEX r = 0; r < column->size(); ++r) {
      if (column->isNull(r)) {
        mix("\0null", 5);
      } else if (category == INTEGRAL || category == TEMPORAL) {
        long long v = column->getLong(r);
        mix(&v, sizeof v);
      } else if (category == FLOATING) {
        double v = column->getDouble(r);
        mix(&v, sizeof v);
      } else {
        std::string s = column->getString(r);
        mix(s.data(), s.size() + 1);
      }
    }
  }
  return h;
}

// Prints "<label> rows=<n> digest=<hex>" on stderr when BENCH_DIGEST is set.
inline void printDigestIfAsked(const char* label, const TablePtr& table) {
  if (!std::getenv("BENCH_DIGEST")) return;
  std::fprintf(stderr, "%s rows=%lld digest=%016llx\n", label, static_cast<long long>(table->size()),
               tableDigest(table));
}

}  // namespace vlm::bench
