// Times queries over a table of 10 million rows read from a file, run as script in a
// session: a grouped aggregation (sum and avg by a symbol column) and a filtered
// select. Prints one JSON object per timing: {"name": ..., "ms": best of the runs}.
// bench/sql_bench.py writes the data, runs pandas on the same values and reports the
// ratios.
//
// The file holds, little-endian: the row count n and the symbol count k (int64 each),
// k symbol names of 8 bytes (zero padded), then n symbol codes (int32), n quantities
// (int32) and n prices (float64).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/symbol_base.h"
#include "engine/values/vector.h"

namespace vlm::sql_bench {

template <class T>
void readInto(std::ifstream& in, T* out, size_t count) {
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count * sizeof(T)));
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sql_bench DATA_FILE [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  long long header[2];
  readInto(in, header, 2);
  INDEX n = static_cast<INDEX>(header[0]), k = static_cast<INDEX>(header[1]);
  std::vector<char> names(static_cast<size_t>(k) * 8);
  readInto(in, names.data(), names.size());
  // The symbol column: the names in the column's pool, the codes turned into its ids.
  VectorPtr sym = Util::createVector(DT_SYMBOL, n, n);
  SymbolBasePtr pool = sym->getSymbolBase();
  std::vector<int> ids(k);
  for (INDEX s = 0; s < k; ++s) ids[s] = pool->findOrInsert(std::string(names.data() + 8 * s, strnlen(names.data() + 8 * s, 8)));
  std::vector<int> codes(n);
  readInto(in, codes.data(), codes.size());
  int* symIds = static_cast<int*>(sym->getDataArray());
  for (INDEX i = 0; i < n; ++i) symIds[i] = ids[codes[i]];
  VectorPtr qty = Util::createVector(DT_INT, n, n), price = Util::createVector(DT_DOUBLE, n, n);
  readInto(in, static_cast<int*>(qty->getDataArray()), n);
  readInto(in, static_cast<double*>(price->getDataArray()), n);

  SessionPtr session = VelmoraLib::createSession();
  ConstantPtr table = Util::createTable({"sym", "qty", "price"}, {sym, qty, price});
  session->uploadVariables({"t"}, {table});
  volatile INDEX sink = 0;
  auto time = [&](const char* name, const std::string& query) {
    double ms = bench::bestMilliseconds(runs, [&] { sink = VelmoraLib::execute(session, query)->size(); });
    std::printf("{\"name\": \"%s\", \"ms\": %.3f}\n", name, ms);
  };
  time("group_by", "select sum(qty) as q, avg(price) as p from t group by sym");
  time("filter", "select * from t where price > 90.0");
  return 0;
}

}  // namespace vlm::sql_bench

int main(int argc, char** argv) { return vlm::sql_bench::run(argc, argv); }
