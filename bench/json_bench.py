"""Reading 100 MB of JSON lines: parseJsonTable on the text against Python's json
(json.loads of every line) on the same text in the same run, with the values of
both compared (rows, sums of the numeric columns, true flags, total text length).

Run with `python -m bench.json_bench` (or `make bench`) after `make build`. The goal
is a ratio engine / json of at most 0.33: at least three times faster.
"""
import json
import os
import subprocess
import sys
import tempfile

from bench.support import best_ms, program, report

TARGET_BYTES = 100_000_000
RUNS = 3
SIDES = ("buy", "sell", "hold")


def line(i):
    row = {
        "id": i,
        "sym": f"S{i % 500:03d}",
        "px": round(100 + (i % 10_000) * 0.0125, 4),
        "qty": (i * 7) % 1000,
        "side": SIDES[i % 3],
        "active": i % 4 != 0,
        "note": f"order {i} \"quoted\" caf\u00e9",
    }
    return json.dumps(row, ensure_ascii=i % 2 == 0)


def make_text():
    lines, size, i = [], 0, 0
    while size < TARGET_BYTES:
        s = line(i)
        lines.append(s)
        size += len(s.encode()) + 1
        i += 1
    return "\n".join(lines) + "\n"


def python_values(rows):
    return {
        "rows": len(rows),
        "id": sum(r["id"] for r in rows),
        "qty": sum(r["qty"] for r in rows),
        "px": sum(r["px"] for r in rows),
        "active": sum(1 for r in rows if r["active"]),
        "text": sum(len(r[k].encode()) for r in rows for k in ("sym", "side", "note")),
    }


def main():
    exe = program("json_bench")
    if exe is None:
        return 1
    text = make_text()
    data = text.encode()
    with tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False) as f:
        f.write(data)
        path = f.name
    try:
        out = subprocess.run([exe, path, str(RUNS)], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    printed = {row["name"]: row for row in map(json.loads, out.splitlines())}
    engine = {"parseJsonTable": printed["parseJsonTable"]["ms"]}
    rows = None

    def parse():
        nonlocal rows
        rows = [json.loads(s) for s in text.splitlines()]

    peer = {"parseJsonTable": best_ms(parse, RUNS)}
    report(f"{len(data) / 1e6:.0f} MB of JSON lines ({text.count(chr(10)):,} rows)", engine, peer, goal=0.33,
           peer="json")
    mine, theirs = printed["values"], python_values(rows)
    same = all(abs(mine[k] - theirs[k]) <= 1e-6 * max(1.0, abs(theirs[k])) for k in theirs)
    print("values: " + ("the same as json's" if same else f"DIFFERENT: engine {mine}, json {theirs}"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
