"""The script interpreter against CPython on the same work in the same run:

- scalar_loop: a loop of N additions and multiplications inside a function;
- script_calls: a small function (x + 1) called N times from a loop in a function;
- host_calls: that kind of small function called N times from the host language
  (C++ for the engine, as a strategy callback is; Python for CPython);
- short_scripts: N/10 runs of the script text "inc(41)", parsed and compiled each
  time (CPython: exec of the same text);
- dict_text_keys: N reads and writes of a dictionary of any values keyed by text (16
  keys such as "s3:b", in turn), as a strategy keeps its context (CPython: a dict);
- dict_joined_keys: the same with each key joined first (key + "id").

Run with `python -m bench.script_bench` (or `make bench`) after `make build`. The
goal: a call of a small script function costs no more than a CPython function call
(ratio at most 1.0 for script_calls).
"""
import sys

from bench.support import best_ms, program, run_timings

N = 1_000_000
RUNS = 5


def scalar_loop(n):
    s = 0
    for i in range(n):
        s = s + i * 2
    return s


def inc(x):
    return x + 1


def drive(n):
    s = 0
    for _ in range(n):
        s = inc(s)
    return s


def on_bar(x):
    return x * 2 + 1


def host_calls(n):
    for _ in range(n):
        on_bar(1)


def short_scripts(n):
    scope = {"inc": inc}
    for _ in range(n):
        exec("inc(41)", scope)


def text_keys(rounds, joined):
    ctx = {}
    names = [f"s{j}:b" for j in range(16)]
    for k in names:
        ctx[k] = 0
        ctx[k + "id"] = 0
    if joined:
        for _ in range(rounds):
            for k in names:
                ctx[k + "id"] = ctx[k + "id"] + 1
    else:
        for _ in range(rounds):
            for k in names:
                ctx[k] = ctx[k] + 1
    return ctx[names[0]] + ctx[names[0] + "id"]


def main():
    exe = program("script_bench")
    if exe is None:
        return 1
    engine_ms = run_timings(exe, N, RUNS)
    python_ms = {
        "scalar_loop": best_ms(lambda: scalar_loop(N), RUNS),
        "script_calls": best_ms(lambda: drive(N), RUNS),
        "host_calls": best_ms(lambda: host_calls(N), RUNS),
        "short_scripts": best_ms(lambda: short_scripts(N // 10), RUNS),
        "dict_text_keys": best_ms(lambda: text_keys(N // 16, False), RUNS),
        "dict_joined_keys": best_ms(lambda: text_keys(N // 16, True), RUNS),
    }
    print(f"{N:,} iterations, best of {RUNS} runs")
    print(f"{'case':18}{'engine ms':>12}{'CPython ms':>12}{'ratio':>8}{'engine ns/it':>14}")
    for name, ms in engine_ms.items():
        count = N // 10 if name == "short_scripts" else N
        print(f"{name:18}{ms:12.2f}{python_ms[name]:12.2f}{ms / python_ms[name]:8.2f}{ms * 1e6 / count:14.1f}")
    print(f"script_calls ratio {engine_ms['script_calls'] / python_ms['script_calls']:.2f} (goal: at most 1.0)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
