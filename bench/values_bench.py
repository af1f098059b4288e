"""Bulk paths of the engine's fixed-width vectors over 10 million doubles against
plain C++ loops over the same buffers (memcpy for the copies), measured in the same
run.

Run with `python -m bench.values_bench` (or `make bench`) after `make build`. Prints
one line per operation with both timings and the ratio vector / plain loop; the
goal is a ratio of at most 1.5 (about one memory copy for appends and reads).
"""
import json
import subprocess
import sys

from bench.support import program


def main():
    exe = program("values_bench")
    if exe is None:
        return 1
    result = subprocess.run([exe], check=True, capture_output=True, text=True)
    for line in result.stdout.splitlines():
        row = json.loads(line)
        ratio = row["ms"] / row["peer_ms"] if row["peer_ms"] > 0 else float("inf")
        print(f"{row['name']:<20} vector {row['ms']:9.2f} ms   plain {row['peer_ms']:9.2f} ms   ratio {ratio:5.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
