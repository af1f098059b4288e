"""The cost of the compiled entry point, the adapter that compiled callers (compiled
backtest strategies) call a callback through, against calling the same callback
directly, in the same run:

- jit_script: a script callback `@jit def (ctx, msg, ind, d) { ... }` through its entry
  (compiled arguments converted to engine values, the result converted back) against a
  direct interpreter call of the same function on engine values;
- python_callable: a Python callable `FunctionDef(f, name="onBar")` through its entry
  against a direct engine call of the same function object; a plain CPython call of
  the same Python function (Python values, a Python loop) is shown beside them.

Each call passes an INT, a DOUBLE NaN, the BOOL "no indicator" byte and a dictionary,
as a compiled onBar receives them. Times are CPU times of the calling thread. Run with
`python -m bench.compiled_entry_bench` after `make build`. The goal: the entry costs at
most 1.2 times the direct call.
"""
import sys
import time

import _corvalithcpp as cv

CALLS = 200_000
RUNS = 5
GOAL = 1.2


def on_bar(ctx, msg, ind, d):
    return ctx


def best_pair(function, target):
    entry = direct = float("inf")
    for _ in range(RUNS):
        e, d = cv._values_testing.time_compiled_calls(function, target, CALLS)
        entry, direct = min(entry, e), min(direct, d)
    return entry, direct


def plain_cpython():
    d = {}
    best = float("inf")
    for _ in range(RUNS):
        start = time.thread_time()
        for _ in range(CALLS):
            on_bar(5, float("nan"), None, d)
        best = min(best, time.thread_time() - start)
    return best


def main():
    cv.pyobjs_init()
    cv.cr_init([])
    target = cv._global_exec("dict(STRING, ANY)")
    script = cv._global_exec("@jit def (ctx, msg, ind, d) { return ctx }")
    rows = {
        "jit_script": best_pair(script, target),
        "python_callable": best_pair(cv.FunctionDef(on_bar, name="onBar"), target),
    }
    cpython = plain_cpython()
    ns = lambda seconds: seconds * 1e9 / CALLS
    print(f"{CALLS:,} calls, best of {RUNS} runs")
    print(f"{'callback':16}{'entry ns':>10}{'direct ns':>11}{'ratio':>8}{'CPython ns':>12}")
    worst = 0.0
    for name, (entry, direct) in rows.items():
        ratio = entry / direct
        worst = max(worst, ratio)
        peer = f"{ns(cpython):12.1f}" if name == "python_callable" else f"{'':12}"
        print(f"{name:16}{ns(entry):10.1f}{ns(direct):11.1f}{ratio:8.2f}{peer}")
    print(f"worst entry / direct ratio {worst:.2f} (goal: at most {GOAL})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
