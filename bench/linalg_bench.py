"""Dense linear algebra through the builtins against numpy, side by side in one run:
a 2000 x 2000 matrix product (`dot`) and inverse (`inverse`), a 10,000 x 200 least
squares fit (`ols` without intercept against `numpy.linalg.lstsq`) and a 1000 x 1000
symmetric eigen-decomposition (`eig` against `numpy.linalg.eigh`).

Both sides run with one BLAS thread (OPENBLAS_NUM_THREADS=1) and then with the
libraries' default thread counts: each setting runs in a fresh worker process, as a
BLAS library reads its thread count when it loads. The goal is a ratio engine / numpy
of at most 1.2.

A second table runs the builtins as a user does, through a session of the module
(`dot`, `inverse`, `solve`, `cholesky`, `qr`, `svd`, `eig` of a symmetric matrix and
`ols` without intercept) at sizes 100, 500, 1500 and 3000 beside numpy and scipy, with
one thread (-workerNum 1, OPENBLAS_NUM_THREADS=1) and with the defaults; each value is
the median of several runs, and the load average is shown. With the default threads
the engine and its peers run in separate processes, one after the other per size.

Run with `python -m bench.linalg_bench [--sizes 100,500] [--runs N] [--ops dot,solve]
[--session-only]` (or `make bench`) after `make build`.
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


SIZES = [100, 500, 1500, 3000]
SESSION_RUNS = 5


def session_cases(n):
    """The operations of the session table at size n: name -> (engine script over the
    variables, numpy or scipy form, variables)."""
    import scipy.linalg
    rng = np.random.default_rng(n)
    a = rng.normal(size=(n, n))
    b = rng.normal(size=(n, n))
    spd = a @ a.T + n * np.eye(n)
    sym = (a + a.T) / 2
    rhs = rng.normal(size=n)
    k = max(2, n // 10)
    design = rng.normal(size=(10 * n, k))
    target = design @ rng.normal(size=k) + rng.normal(size=10 * n)
    variables = {"a": a, "b": b, "spd": spd, "sym": sym, "rhs": rhs, "design": design, "target": target}
    return variables, {
        "dot": ("dot(a, b)", lambda: a @ b),
        "inverse": ("inverse(a)", lambda: np.linalg.inv(a)),
        "solve": ("solve(a, rhs)", lambda: np.linalg.solve(a, rhs)),
        "cholesky": ("cholesky(spd)", lambda: np.linalg.cholesky(spd)),
        "qr": ("qr(a)", lambda: scipy.linalg.qr(a)),
        "svd": ("svd(a)", lambda: np.linalg.svd(a)),
        "eig": ("eig(sym)", lambda: np.linalg.eigh(sym)),
        "ols": ("ols(target, design, false)", lambda: np.linalg.lstsq(design, target, rcond=None)),
    }


def session_worker(threads, sizes, runs, side="both", ops=None):
    """Times the session table in this process (threads: 1 or None for the defaults);
    side: "engine", "peer" or "both"; ops: the operations to time (all when None)."""
    import time
    cv = None
    if side != "peer":
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-workerNum", str(threads)] if threads else [])
        session = cv.Session()

    def median_ms(fn):
        # Warmed up for 20 ms (one call at least): after the pause that follows making the
        # inputs, a core takes a while to come back to speed, which a single call of
        # tens of microseconds does not cover; both sides get the same.
        warm_until = time.perf_counter() + 0.02
        fn()
        while time.perf_counter() < warm_until:
            fn()
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            fn()
            times.append((time.perf_counter() - start) * 1000)
        return float(np.median(times))

    for n in sizes:
        variables, cases = session_cases(n)
        if cv is not None:
            session.variable(variables)
            time.sleep(0.5)  # numpy's BLAS threads, busy making the inputs, go idle
        for name, (script, peer) in cases.items():
            if ops and name not in ops:
                continue
            row = {"size": n, "name": name, "load": os.getloadavg()[0]}
            if side != "peer":
                row["engine"] = median_ms(lambda: session.exec(script))
            if side != "engine":
                row["peer"] = median_ms(peer)
            print(json.dumps(row), flush=True)


def session_rows(threads, sizes, runs, env, ops=None):
    """The rows of one thread setting, as they come. With one thread, engine and peer alternate in
    one process. With the default threads each side runs in a process of its own, size
    by size, one after the other: two BLAS thread pools in one process would each
    spin while the other works."""
    def run(side, sizes):
        cmd = [sys.executable, "-m", "bench.linalg_bench", "--session-worker", str(threads or 0),
               "--sizes", ",".join(map(str, sizes)), "--runs", str(runs), "--side", side]
        if ops:
            cmd += ["--ops", ",".join(ops)]
        out = subprocess.run(cmd, env=env, capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError(out.stderr)
        return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]

    if threads:
        yield from run("both", sizes)
        return
    for n in sizes:
        engine, peer = run("engine", [n]), run("peer", [n])
        for e, p in zip(engine, peer):
            yield dict(e, peer=p["peer"], load=max(e["load"], p["load"]))


def session_table(sizes, runs, ops=None):
    status = 0
    for label, threads in [("one thread", 1), ("default threads", None)]:
        env = dict(os.environ)
        if threads is None:
            env.pop("OPENBLAS_NUM_THREADS", None)
        else:
            env["OPENBLAS_NUM_THREADS"] = str(threads)
        print(f"\nthrough a session, {label}, medians of {runs} runs; ratio = engine / numpy-scipy, goal <= {GOAL}")
        print(f"{'operation':12}{'size':>6}{'engine ms':>12}{'peer ms':>12}{'ratio':>8}  goal    load", flush=True)
        try:
            for row in session_rows(threads, sizes, runs, env, ops):
                ratio = row["engine"] / row["peer"]
                print(f"{row['name']:12}{row['size']:6}{row['engine']:12.2f}{row['peer']:12.2f}{ratio:8.2f}  "
                      f"{'met' if ratio <= GOAL else 'MISSED':6} {row['load']:5.1f}", flush=True)
        except RuntimeError as error:
            print(error, file=sys.stderr)
            status = 1
    return status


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


def arguments():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--worker", action="store_true")
    parser.add_argument("--session-worker", type=int)
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--runs", type=int, default=SESSION_RUNS)
    parser.add_argument("--session-only", action="store_true")
    parser.add_argument("--side", choices=["engine", "peer", "both"], default="both")
    parser.add_argument("--ops", help="the session table's operations to time, comma separated (default: all)")
    return parser.parse_args()


if __name__ == "__main__":
    args = arguments()
    sizes = [int(v) for v in args.sizes.split(",")]
    ops = args.ops.split(",") if args.ops else None
    if args.worker:
        sys.exit(worker())
    if args.session_worker is not None:
        sys.exit(session_worker(args.session_worker or None, sizes, args.runs, args.side, ops))
    status = 0 if args.session_only else main()
    sys.exit(session_table(sizes, args.runs, ops) or status)
