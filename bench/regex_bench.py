"""The regular-expression builtins against Python's re on the same texts in the same
run: 1,000,000 short texts ("ID0000042 px=42.42 on 2024-07-15 buy") searched for a
number, a literal, words, an alternative at the end, a date rewritten, and one long
text of 1,000,000 words scanned for words ending in "ing".

Run with `python -m bench.regex_bench` (or `make bench`) after `make build`. The
engine matches with RE2, which never backtracks, so it has no pathological patterns;
the goal is that on these ordinary ones it is at least as fast as re (ratio at most
1.0).
"""
import re

from bench.support import best_ms, program, report, run_timings

N = 1_000_000
RUNS = 3
SIDES = ("buy", "sell", "hold")


def short_text(i):
    return f"ID{i:07d} px={i % 1000}.{i % 100:02d} on 2024-{1 + i % 12:02d}-{1 + i % 28:02d} {SIDES[i % 3]}"


def long_text(words):
    return "".join(("trading w" if i % 7 == 0 else "quote w") + str(i % 100) + " " for i in range(words))


def find(pattern, texts):
    r = re.compile(pattern)
    return [m.start() if (m := r.search(t)) else -1 for t in texts]


def main():
    exe = program("regex_bench")
    if exe is None:
        return 1
    engine = run_timings(exe, N, RUNS)
    rows = [short_text(i) for i in range(N)]
    big = long_text(N)
    words, side, date, ing = re.compile(r"\w+"), re.compile(r"(?:buy|sell)$"), re.compile(r"(\d{4})-(\d{2})-(\d{2})"), re.compile(r"[a-z]+ing\b")
    peer = {
        "find_number": best_ms(lambda: find(r"[0-9]+\.[0-9]+", rows), RUNS),
        "find_literal": best_ms(lambda: find("px=999", rows), RUNS),
        "count_words": best_ms(lambda: [len(words.findall(t)) for t in rows], RUNS),
        "extract_side": best_ms(lambda: [(m.group(0) if (m := side.search(t)) else "") for t in rows], RUNS),
        "swap_date": best_ms(lambda: [date.sub(r"\3/\2/\1", t) for t in rows], RUNS),
        "long_words": best_ms(lambda: len(ing.findall(big)), RUNS),
    }
    report("regular expressions", engine, peer, goal=1.0, peer="re")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
