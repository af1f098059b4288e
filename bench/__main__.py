"""Runs every benchmark module of this folder (bench/*_bench.py), or those named
on the command line: `python -m bench functions`."""
import importlib
import pathlib
import sys


def main(argv):
    names = sorted(p.stem for p in pathlib.Path(__file__).parent.glob("*_bench.py"))
    wanted = [n for n in names if not argv[1:] or n.removesuffix("_bench") in argv[1:] or n in argv[1:]]
    status = 0
    for name in wanted:
        print(f"== {name}")
        status |= importlib.import_module(f"bench.{name}").main() or 0
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
