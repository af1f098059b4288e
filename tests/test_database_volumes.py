"""Volumes: partitions older than the database's hoursToColdVolume move to its cold
volume by copy-then-commit, and a SIGKILL at any moment of a move leaves every partition
readable exactly once, with no file left that no commit names."""
import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import MODULE_DIR, ROOT
from test_database import fresh, home, run_child, s  # noqa: F401  (fixtures)

DAYS = 300
PER_DAY = 10


def parquet_files(directory):
    return sorted(os.path.relpath(os.path.join(d, f), directory)
                  for d, _, files in os.walk(directory) for f in files if f.endswith(".parquet"))


def check(home, db):
    """Reads the table in a new process: (rows, distinct ids, files the log names)."""
    out = run_child(home, f"""
        t = s.exec('t = loadTable("dfs://{db}", "t"); exec id from t').to_list()
        print(len(t), len(set(t)), int(s.exec('exec count(*) from getTabletsMeta(NULL, "dfs://{db}")')))
    """)
    return [int(x) for x in out.split()]


def test_add_volumes_with_a_bad_database_makes_no_directory(s, tmp_path):
    wanted = tmp_path / "never"
    for handle in ("0 1", "`notADatabase", "NULL"):
        with pytest.raises(Exception):
            s.exec(f'addVolumes({handle}, "{wanted}")')
    assert not wanted.exists()


def test_moves_to_the_cold_volume_survive_kill_9(home, tmp_path):
    db = fresh("vol")
    cold = tmp_path / "cold"
    run_child(home, f"""
        s.exec('''
            db = database("dfs://{db}", VALUE, [2020.01.01])
            t = createPartitionedTable(db, table(2020.01.01 as d, 1 as id), "t", "d")
            for (k in 0..1) t.append!(table(2020.01.01 + (k * {DAYS * PER_DAY} + (0..{DAYS * PER_DAY - 1})) % {DAYS} as d,
                                            k * {DAYS * PER_DAY} + (0..{DAYS * PER_DAY - 1}) as id))
            addVolumes(db, "{cold}")
            setRetentionPolicy(db, 0, NULL, 24)
        ''')
    """)
    total = 2 * DAYS * PER_DAY
    hot = os.path.join(str(home), "data", db, "t")
    assert len(parquet_files(hot)) == 2 * DAYS
    mover = f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(['-home', {str(home)!r}]); s = cv.Session()
        print("start", flush=True)
        print(s.exec('moveHotDataToColdVolume(database("dfs://{db}"))'), flush=True)
    """
    env = dict(os.environ, PYTHONPATH=MODULE_DIR)
    rng = random.Random(5)
    deadline = time.time() + 20
    killed = 0
    while time.time() < deadline and parquet_files(hot):
        proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(mover)], cwd=ROOT, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert proc.stdout.readline().strip() == "start", proc.stderr.read()
        time.sleep(rng.uniform(0.0, 0.1))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        killed += 1
        rows, distinct, committed = check(home, db)
        assert rows == total and distinct == total
        # After the clean-up of the reader, every file on disk is one a commit names.
        assert len(parquet_files(hot)) + len(parquet_files(cold)) == committed
    assert killed > 0
    # The last move finishes what the killed ones left.
    run_child(home, f"s.exec('moveHotDataToColdVolume()')")
    assert parquet_files(hot) == []
    assert len(parquet_files(cold)) == check(home, db)[2]
    assert check(home, db)[:2] == [total, total]
