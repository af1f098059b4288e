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
the median of several calls, and the highest load average is shown. The engine and its
peers take turns: with one thread in one process, operation by operation; with the
defaults, in a process per side and turn that times every operation of a size.

A third table runs both sides in one process the way a user mixes them: call after call,
numpy's then the engine's, back to back with no pause, with one thread and with the
defaults. By its library's default numpy's BLAS threads keep spinning for a tenth of a
second after each of numpy's calls, on the cores the engine's next call wants; once the
engine's matrix work has found that library, they spin for under half a millisecond, as
the engine's own (numpy's times in this table are with that shorter spin).

Run with `python -m bench.linalg_bench [--sizes 100,500] [--runs N] [--ops dot,solve]
[--session-only] [--alternating-only]` (or `make bench`) after `make build`.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

from bench.support import best_ms, load_line, program, report, run_timings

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
OPERATIONS = ["dot", "inverse", "solve", "cholesky", "qr", "svd", "eig", "ols"]
SESSION_RUNS = 5
MIN_TURNS, MAX_TURNS = 3, 12  # of each side per operation
MIN_TIMED_MS = 200
ALTERNATING_PAIRS = 7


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


def serve(threads, sides):
    """Times the sides ("engine", "peer" or both) of the session table on request, under
    this process's thread setting (threads: 1 or None for the defaults). Each line on
    stdin asks for {"side", "size", "op", "calls"} (the least number of calls to time);
    the answer is one line {"times": [ms, ...], "load"}."""
    import time
    warm_s = 0.02 if threads else 0.15
    if "engine" in sides:
        import _corvalithcpp as cv
        cv.pyobjs_init()
        cv.cr_init(["-workerNum", str(threads)] if threads else [])
        session = cv.Session()
    size, cases = None, {}
    for line in sys.stdin:
        request = json.loads(line)
        if request["size"] != size:
            variables = cases = None  # the last size's inputs go before the next are made
            slow = set()  # (side, operation) whose calls take longer than the warm-up at this size
            variables, cases = session_cases(request["size"])
            size = request["size"]
            if "engine" in sides:
                session.variable(variables)
                time.sleep(0.5)  # numpy's BLAS threads, busy making the inputs, go idle
        script, peer = cases[request["op"]]
        if request["side"] == "both":
            print(json.dumps({"times": alternate(lambda: session.exec(script), peer, request["calls"]),
                              "load": os.getloadavg()[0]}), flush=True)
            continue
        fn = (lambda: session.exec(script)) if request["side"] == "engine" else peer
        key = (request["side"], request["op"])
        # Warmed up with one call at least the first time, then for `warm_s`: after a pause
        # a core takes a while to come back to speed, which a single call of tens of
        # microseconds does not cover, and with the default threads a library's threads
        # take a while to start and settle. An operation whose calls take longer than that
        # covers it with its first call, so its later turns start timing at once. Both
        # sides get the same.
        load = os.getloadavg()[0]
        warm_until = time.perf_counter() + warm_s
        if key not in slow:
            fn()
            while time.perf_counter() < warm_until:
                fn()
        # As many calls as asked, and as many more as fit in 20 ms: one short call alone is
        # at the mercy of a single interruption.
        times, timed_until = [], time.perf_counter() + 0.02
        while len(times) < request["calls"] or time.perf_counter() < timed_until:
            start = time.perf_counter()
            fn()
            times.append((time.perf_counter() - start) * 1000)
        if min(times) >= warm_s * 1000:
            slow.add(key)
        print(json.dumps({"times": times, "load": load}), flush=True)


def alternate(engine, peer, calls):
    """Times `calls` pairs or more of calls, the peer's and then the engine's, back to back
    (as many more pairs as fit in 0.2 s, for short calls); each side's times in ms."""
    import time
    engine()
    peer()
    times, until = {"engine": [], "peer": []}, time.perf_counter() + MIN_TIMED_MS / 1000
    while len(times["engine"]) < calls or time.perf_counter() < until:
        for side, fn in (("peer", peer), ("engine", engine)):
            start = time.perf_counter()
            fn()
            times[side].append((time.perf_counter() - start) * 1000)
    return times


class Server:
    """A process that times sides of the session table on request."""

    def __init__(self, threads, sides, env):
        cmd = [sys.executable, "-m", "bench.linalg_bench", "--serve", ",".join(sides), "--threads", str(threads or 0)]
        self.process = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def times(self, side, size, op, calls):
        self.process.stdin.write(json.dumps({"side": side, "size": size, "op": op, "calls": calls}) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"the timing process stopped ({self.process.wait()}) at {op} {size}")
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def alternating_rows(threads, sizes, runs, env, ops=None):
    """The rows of one thread setting with both sides in one process, call after call."""
    server = Server(threads, ("engine", "peer"), env)
    try:
        for n in sizes:
            for name in ops or OPERATIONS:
                answer = server.times("both", n, name, max(runs, ALTERNATING_PAIRS))
                yield {"size": n, "name": name, "load": answer["load"],
                       "engine": statistics.median(answer["times"]["engine"]),
                       "peer": statistics.median(answer["times"]["peer"])}
    finally:
        server.close()


def session_rows(threads, sizes, runs, env, ops=None):
    """The rows of one thread setting, as they come. Engine and peer take turns, so that
    the machine's load, which moves from one second to the next, falls on both alike;
    whoever went second in a turn goes first in the next. Each side times at least
    `runs` calls per operation over at least three turns.

    With one thread both run in one process, on the same core as far as the system keeps
    it there, and take turns operation by operation; short calls take more turns until a
    side has timed 0.2 s.

    With the default threads each turn is a process of its own that times every
    operation of a size back to back and then ends. Two BLAS thread pools in one process
    would each spin while the other works; and a library's threads that went to sleep
    between short turns can take far longer to come back than the work (numpy's, at
    500 x 500 on a loaded machine, up to seconds per call), which would measure the
    wake-up instead of the work."""
    calls = -(-runs // MIN_TURNS)
    sides = ("engine", "peer")
    names = ops or OPERATIONS

    def row(n, name, times, load):
        return {"size": n, "name": name, "load": load, "engine": statistics.median(times["engine"]),
                "peer": statistics.median(times["peer"])}

    if not threads:
        for n in sizes:
            times = {name: {side: [] for side in sides} for name in names}
            load = 0.0
            for turn in range(MIN_TURNS):
                for side in sides if turn % 2 == 0 else sides[::-1]:
                    server = Server(threads, [side], env)
                    try:
                        for name in names:
                            answer = server.times(side, n, name, calls)
                            times[name][side] += answer["times"]
                            load = max(load, answer["load"])
                    finally:
                        server.close()
            for name in names:
                yield row(n, name, times[name], load)
        return
    server = Server(threads, sides, env)
    try:
        for n in sizes:
            for name in names:
                times = {side: [] for side in sides}
                load, turn = 0.0, 0
                while turn < MIN_TURNS or (turn < MAX_TURNS and min(map(sum, times.values())) < MIN_TIMED_MS):
                    for side in sides if turn % 2 == 0 else sides[::-1]:
                        answer = server.times(side, n, name, calls)
                        times[side] += answer["times"]
                        load = max(load, answer["load"])
                    turn += 1
                yield row(n, name, times, load)
    finally:
        server.close()


def session_table(sizes, runs, ops=None, alternating=False):
    status = 0
    rows_of, what, turns = ((alternating_rows, "both sides in one process, numpy's call then the engine's, back to back", "")
                            if alternating else (session_rows, "through a session", f" in {MIN_TURNS}+ turns"))
    for label, threads in [("one thread", 1), ("default threads", None)]:
        env = dict(os.environ)
        if threads is None:
            env.pop("OPENBLAS_NUM_THREADS", None)
        else:
            env["OPENBLAS_NUM_THREADS"] = str(threads)
        print(f"\n{what}, {label}, medians of {runs}+ calls{turns}; ratio = engine / numpy-scipy, goal <= {GOAL}")
        print(load_line())
        print(f"{'operation':12}{'size':>6}{'engine ms':>12}{'peer ms':>12}{'ratio':>8}  goal    load", flush=True)
        try:
            for row in rows_of(threads, sizes, runs, env, ops):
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
    parser.add_argument("--serve", help="the sides this process times: engine, peer or engine,peer")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--runs", type=int, default=SESSION_RUNS)
    parser.add_argument("--session-only", action="store_true")
    parser.add_argument("--alternating-only", action="store_true", help="only the table of both sides in one process")
    parser.add_argument("--ops", help="the session table's operations to time, comma separated (default: all)")
    return parser.parse_args()


if __name__ == "__main__":
    args = arguments()
    sizes = [int(v) for v in args.sizes.split(",")]
    ops = args.ops.split(",") if args.ops else None
    if args.worker:
        sys.exit(worker())
    if args.serve:
        sys.exit(serve(args.threads or None, args.serve.split(",")))
    status = 0
    if not args.alternating_only:
        status = 0 if args.session_only else main()
        status = session_table(sizes, args.runs, ops) or status
    sys.exit(session_table(sizes, args.runs, ops, alternating=True) or status)
