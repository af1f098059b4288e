// Times parseJsonTable, called as a session calls it, on a file of JSON lines, and
// prints one JSON object per timing ({"name": ..., "ms": best of the runs}) and one
// with what the table holds ({"name": "values", ...}: rows, sums of the numeric
// columns, true flags, total length of the texts), so that bench/json_bench.py can
// check the values against Python's json.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_timing.h"
#include "engine/functions/registry.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::json_bench {

using bench::bestMilliseconds;

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: json_bench FILE [RUNS]\n");
    return 2;
  }
  int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<ConstantPtr> args{Util::createString(text.str())};
  FunctionDefPtr parse = FunctionRegistry::instance().find("parseJsonTable");
  ConstantPtr table;
  double ms = bestMilliseconds(runs, [&] { table = parse->call(nullptr, args); });
  std::printf("{\"name\": \"parseJsonTable\", \"ms\": %.3f}\n", ms);

  auto* t = static_cast<Table*>(table.get());
  auto column = [&](const char* name) { return t->getColumn(std::string(name)); };
  double px = 0;
  long long id = 0, qty = 0, active = 0, textLength = 0;
  ConstantPtr ids = column("id"), qtys = column("qty"), pxs = column("px"), flags = column("active");
  for (INDEX r = 0; r < t->rows(); ++r) {
    id += ids->getLong(r);
    qty += qtys->getLong(r);
    px += pxs->getDouble(r);
    active += flags->getBool(r) ? 1 : 0;
    for (const char* name : {"sym", "side", "note"}) textLength += static_cast<long long>(column(name)->getString(r).size());
  }
  std::printf("{\"name\": \"values\", \"rows\": %lld, \"id\": %lld, \"qty\": %lld, \"px\": %.6f, \"active\": %lld, "
              "\"text\": %lld}\n",
              static_cast<long long>(t->rows()), id, qty, px, active, textLength);
  return 0;
}

}  // namespace vlm::json_bench

int main(int argc, char** argv) { return vlm::json_bench::run(argc, argv); }
