"""Nanoseconds per quotation message delivered to an empty onBar through a backtest
engine's quotation flow (bench/backtest_delivery_bench.cpp, the engine base's test asset
engine on stock minute bars), in the three forms: the rows as a table, dictionaries by
symbol for a script callback, and compiled instances by symbol for a compiled callback.
The goal: compiled delivery costs no more per message than dictionary delivery. Each
form runs in a process of its own: engines built and dropped before leave the heap in a
state that slows whichever form comes after them (the order of the forms changed the
figures by 10% and more).

Run with `python -m bench.backtest_delivery_bench` after `make build`.
"""
import json
import subprocess
import sys

from bench.support import load_line, program

SYMBOLS = 500
BARS = 240
RUNS = 5


def main():
    exe = program("backtest_delivery_bench")
    if exe is None:
        return 1
    ns = {}
    for form in ("table", "dictionary", "compiled"):
        out = subprocess.run([exe, str(SYMBOLS), str(BARS), str(RUNS), form], check=True, capture_output=True,
                             text=True).stdout
        ns.update({r["name"]: r["ns"] for r in map(json.loads, out.splitlines())})
    print(f"{SYMBOLS} symbols x {BARS} bars to an empty onBar; thread CPU, best of {RUNS}")
    for name in ("table", "dictionary", "compiled"):
        print(f"{name:12}{ns[name]:10.1f} ns per message")
    print(f"compiled / dictionary {ns['compiled'] / ns['dictionary']:.2f} (goal: at most 1)")
    print(load_line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
