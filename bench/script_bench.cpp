// Times the script interpreter: a scalar loop inside a script function, a small
// script function called N times from script, a script function called N times from
// C++ (as a strategy callback is), N/10 short scripts run from C++, and N reads and
// writes of a text-keyed dictionary of ANY values (a strategy's context), by a key
// held and by a key joined from two texts. Prints one JSON object per case:
// {"name": ..., "ms": best of the runs}. bench/script_bench.py runs the same work in
// CPython and reports the ratios.
#include <cstdio>
#include <string>

#include "bench/bench_timing.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/script/interpreter.h"
#include "engine/util/util.h"
#include "engine/values/function_def.h"

namespace vlm::script_bench {

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: script_bench N [RUNS]\n");
    return 2;
  }
  long long n = std::stoll(argv[1]);
  int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  script::Interpreter interpreter;  // the same interpreter that sessions run on
  auto exec = [&](const std::string& text) { return interpreter.run(heap, text, nullptr); };
  exec("def scalarLoop(n) { s = 0; for (i in 0..(n - 1)) { s = s + i * 2 }; return s }\n"
       "def inc(x) { return x + 1 }\n"
       "def drive(n) { s = 0; for (i in 1..n) { s = inc(s) }; return s }\n"
       "def onBar(x) { return x * 2 + 1 }\n"
       // 16 keys like a strategy's "<symbol>:b"; the joined form reads "<key>id" keys.
       "def textKeys(rounds, joined) {\n"
       "  ctx = dict(STRING, ANY)\n"
       "  names = array(STRING, 0)\n"
       "  for (j in 0..15) { names.append!(\"s\" + string(j) + \":b\") }\n"
       "  for (k in names) { ctx[k] = 0; ctx[k + \"id\"] = 0 }\n"
       "  if (joined) { for (r in 1..rounds) { for (k in names) { ctx[k + \"id\"] = ctx[k + \"id\"] + 1 } } }\n"
       "  else { for (r in 1..rounds) { for (k in names) { ctx[k] = ctx[k] + 1 } } }\n"
       "  return ctx[names[0]] + ctx[names[0] + \"id\"]\n"
       "}");
  std::string count = std::to_string(n);
  volatile long long sink = 0;

  double loopMs = bench::bestMilliseconds(runs, [&] { sink = exec("scalarLoop(" + count + ")")->getLong(); });
  double callMs = bench::bestMilliseconds(runs, [&] { sink = exec("drive(" + count + ")")->getLong(); });
  FunctionDefPtr onBar = session->lookupFunction("onBar");
  std::vector<ConstantPtr> args{Util::createInt(1)};
  double callbackMs = bench::bestMilliseconds(runs, [&] {
    for (long long i = 0; i < n; ++i) sink = onBar->call(heap, args)->getInt();
  });
  // A short script run from the host, parsed and compiled every time (as exec is).
  long long scripts = n / 10;
  double scriptMs = bench::bestMilliseconds(runs, [&] {
    for (long long i = 0; i < scripts; ++i) sink = exec("inc(41)")->getInt();
  });
  std::string rounds = std::to_string(n / 16);  // 16 keys a round
  double keysMs = bench::bestMilliseconds(runs, [&] { sink = exec("textKeys(" + rounds + ", false)")->getLong(); });
  double joinedMs = bench::bestMilliseconds(runs, [&] { sink = exec("textKeys(" + rounds + ", true)")->getLong(); });
  std::printf("{\"name\": \"scalar_loop\", \"ms\": %.3f}\n", loopMs);
  std::printf("{\"name\": \"short_scripts\", \"ms\": %.3f}\n", scriptMs);
  std::printf("{\"name\": \"script_calls\", \"ms\": %.3f}\n", callMs);
  std::printf("{\"name\": \"host_calls\", \"ms\": %.3f}\n", callbackMs);
  std::printf("{\"name\": \"dict_text_keys\", \"ms\": %.3f}\n", keysMs);
  std::printf("{\"name\": \"dict_joined_keys\", \"ms\": %.3f}\n", joinedMs);
  (void)sink;
  return 0;
}

}  // namespace vlm::script_bench

int main(int argc, char** argv) { return vlm::script_bench::run(argc, argv); }
