"""Dense linear algebra through the builtins against numpy, side by side in one run:
a 2000 x 2000 matrix product (`dot`) and inverse (`inverse`), a 10,000 x 200 least
squares fit (`ols` without intercept against `numpy.linalg.lstsq`) and a 1000 x 1000
symmetric eigen-decomposition (`eig` against `numpy.linalg.eigh`).

Both sides run with one BLAS thread (OPENBLAS_NUM_THREADS=1) and then with the
libraries' default thread counts: each setting runs in a fresh worker process, as a
BLAS library reads its thread count when it loads. The goal is a ratio engine / numpy
of at most 1.2.

Run with `python -m bench.linalg_bench` (or `make bench`) after `make build`.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

from bench.support import best_ms, program, report, run_timings

N, M, K, S = 2000, 10_000, 200, 1000
RUNS = 3
GOAL = 1.2


def write_inputs(folder):
    """Writes the matrices column by column, as the engine stores them; returns them."""
    rng = np.random.default_rng(11)
    square = rng.normal(size=(N, N))
    other = rng.normal(size=(N, N))
    design = rng.normal(size=(M, K))
    target = design @ rng.normal(size=K) + rng.normal(size=M)
    half = rng.normal(size=(S, S))
    symmetric = (half + half.T) / 2
    for name, value in [("square", square), ("other", other), ("design", design), ("target", target),
                        ("symmetric", symmetric)]:
        np.asfortranarray(value).astype("<f8").T.tofile(os.path.join(folder, name + ".f8"))
    with open(os.path.join(folder, "sizes.txt"), "w") as f:
        f.write(f"{N} {M} {K} {S}\n")
    return square, other, design, target, symmetric


def worker():
    """Times numpy and the engine under this process's BLAS thread setting."""
    exe = program("linalg_bench")
    if exe is None:
        return 1
    with tempfile.TemporaryDirectory() as folder:
        square, other, design, target, symmetric = write_inputs(folder)
        numpy_ms = {
            "product": best_ms(lambda: square @ other, RUNS),
            "inverse": best_ms(lambda: np.linalg.inv(square), RUNS),
            "lstsq": best_ms(lambda: np.linalg.lstsq(design, target, rcond=None), RUNS),
            "eigh": best_ms(lambda: np.linalg.eigh(symmetric), RUNS),
        }
        engine_ms = run_timings(exe, folder, RUNS)
    print(json.dumps({"engine": engine_ms, "numpy": numpy_ms}))
    return 0


def main():
    status = 0
    for label, threads in [("one BLAS thread", "1"), ("default BLAS threads", None)]:
        env = dict(os.environ)
        if threads is None:
            env.pop("OPENBLAS_NUM_THREADS", None)
        else:
            env["OPENBLAS_NUM_THREADS"] = threads
        out = subprocess.run([sys.executable, "-m", "bench.linalg_bench", "--worker"], env=env,
                             capture_output=True, text=True)
        if out.returncode != 0:
            print(out.stderr, file=sys.stderr)
            status = 1
            continue
        result = json.loads(out.stdout.splitlines()[-1])
        report(f"{label}: {N}x{N} product and inverse, {M}x{K} least squares, {S}x{S} symmetric eigen, "
               f"best of {RUNS} runs", result["engine"], result["numpy"], goal=GOAL)
    return status


if __name__ == "__main__":
    sys.exit(worker() if "--worker" in sys.argv else main())
