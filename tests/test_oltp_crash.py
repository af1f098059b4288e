"""Kill -9 crash harness of the OLTP store: a child process commits transactions and
reports each one after commit returns; the parent kills it at a random moment, reopens
the store and checks that every reported commit is there, that no transaction is there
in part and that the unique indexes hold."""
import gc
import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import _corvalithcpp as cv
from conftest import MODULE_DIR, ROOT

ROUNDS = 20
TIME_LIMIT = 30.0

CHILD = textwrap.dedent("""
    import sys
    import _corvalithcpp as cv
    cv.pyobjs_init(); cv.cr_init([])
    path, threshold = sys.argv[1], int(sys.argv[2])
    c = cv.OLTPConnectionImpl.connect(path, dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False,
        enableCheckpoint=True, checkpointThreshold=threshold, checkpointInterval=31536000))
    if not c.exists_table("t"):
        c.create_table("t", types={"k": "LONG", "txn": "LONG", "u": "STRING"}, primary="k",
                       secondary=[(True, "u"), (False, "txn")])
        c.sql("insert into t values (0, 0, 'counter')")
    n = int(c.sql("exec max(txn) from t")) + 1
    print("ready", flush=True)
    while True:
        c.begin_transaction()
        c.sql(f"insert into t values ({n}0001 {n}0002 {n}0003, {n} {n} {n}, 'a{n}' 'b{n}' 'c{n}')")
        c.sql(f"update t set txn = {n} where k = 0")
        if n % 5 == 0:
            c.sql(f"delete from t where txn = {n - 3} and k > 0")
        c.commit()
        print(n, flush=True)
        n += 1
""")


def check(path, reported):
    conn = cv.OLTPConnectionImpl.connect(path, dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False,
                                                    enableCheckpoint=False, checkpointThreshold=100,
                                                    checkpointInterval=31536000))
    rows = conn.sql("select * from t").to_pandas()
    counter = int(rows[rows.k == 0].txn.iloc[0])
    data = rows[rows.k > 0]
    per_txn = data.groupby("txn").size()
    deleted = {n - 3 for n in range(5, counter + 1, 5)}
    for n in reported:
        assert n <= counter, f"commit {n} was reported but the store ends at {counter}"
        assert per_txn.get(n, 0) == (0 if n in deleted else 3), f"transaction {n} is not whole"
    assert set(per_txn.index) <= set(range(1, counter + 1))
    assert (per_txn == 3).all(), "a transaction is there in part"
    assert data.k.is_unique and data.u.is_unique
    del conn
    gc.collect()
    return counter


def test_every_reported_commit_survives_a_kill(tmp_path):
    cv.pyobjs_init()
    cv.cr_init([])
    path = str(tmp_path / "store")
    script = tmp_path / "child.py"
    script.write_text(CHILD)
    rng = random.Random(20240102)
    env = dict(os.environ, PYTHONPATH=MODULE_DIR)
    start = time.monotonic()
    total = 0
    for round_no in range(ROUNDS):
        if time.monotonic() - start > TIME_LIMIT:
            break
        threshold = 0 if round_no % 2 else 100
        child = subprocess.Popen([sys.executable, str(script), path, str(threshold)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, env=env)
        ready = child.stdout.readline()
        assert ready.strip() == "ready", child.stderr.read()
        time.sleep(rng.uniform(0.02, 0.4))
        child.send_signal(signal.SIGKILL)
        out, _ = child.communicate()
        reported = [int(line) for line in out.split() if line.isdigit()]
        counter = check(path, reported)
        total = max(total, counter)
    assert total > 0
