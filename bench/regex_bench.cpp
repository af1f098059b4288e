// Times the regular-expression builtins called as a session calls them, over texts
// made the same way as bench/regex_bench.py makes them for Python's re, and prints
// one JSON object per timing: {"name": ..., "ms": best of the runs}.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::regex_bench {

using bench::bestMilliseconds;

// Row i of the short texts: "ID0000042 px=42.42 on 2024-07-15 buy".
std::string shortText(int i) {
  static const char* sides[] = {"buy", "sell", "hold"};
  char buf[96];
  std::snprintf(buf, sizeof buf, "ID%07d px=%d.%02d on 2024-%02d-%02d %s", i, i % 1000, i % 100, 1 + i % 12,
                1 + i % 28, sides[i % 3]);
  return buf;
}

// One long text of words: "trading w17 ... ".
std::string longText(int words) {
  std::string s;
  for (int i = 0; i < words; ++i) s += (i % 7 == 0 ? "trading w" : "quote w") + std::to_string(i % 100) + " ";
  return s;
}

int run(int argc, char** argv) {
  int n = argc > 1 ? std::stoi(argv[1]) : 1000000;
  int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) rows.push_back(shortText(i));
  VectorPtr texts = Util::createVector(DT_STRING, 0, n);
  texts->appendString(rows.data(), n);
  ConstantPtr big = Util::createString(longText(n));
  volatile INDEX sink = 0;
  auto time = [&](const char* label, const char* fn, std::vector<ConstantPtr> args) {
    FunctionDefPtr f = FunctionRegistry::instance().find(fn);
    double ms = bestMilliseconds(runs, [&] { sink = f->call(nullptr, args)->size(); });
    std::printf("{\"name\": \"%s\", \"ms\": %.3f}\n", label, ms);
  };
  auto s = [](const char* text) { return Util::createString(text); };
  time("find_number", "regexFind", {texts, s("[0-9]+\\.[0-9]+")});
  time("find_literal", "regexFind", {texts, s("px=999")});
  time("count_words", "regexCount", {texts, s("\\w+")});
  time("extract_side", "regexFindStr", {texts, s("(?:buy|sell)$")});
  time("swap_date", "regexReplace", {texts, s("(\\d{4})-(\\d{2})-(\\d{2})"), s("$3/$2/$1")});
  time("long_words", "regexCount", {big, s("[a-z]+ing\\b")});
  return 0;
}

}  // namespace vlm::regex_bench

int main(int argc, char** argv) { return vlm::regex_bench::run(argc, argv); }
