"""A writer killed with SIGKILL at random moments of multi-partition appends: after the
database is opened again, each append is there completely or not at all, every append
the writer saw return is there, and no unfinished or uncommitted file is left."""
import os
import random

import pyarrow.parquet as pq
import pytest

import _corvalithcpp as cv
from kill_harness import kill_rounds, killed_home, run_and_kill

ROUNDS = 20
BUDGET_SECONDS = 30
ROWS_PER_PARTITION = 200
PARTITIONS = 5


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    yield from killed_home(tmp_path_factory, "crashhome")


WRITER = """
s = cv.Session()
s.exec('pt = loadTable("dfs://crash", "t")')
step = FIRST
print("ready", flush=True)
while True:
    s.exec(f"append!(pt, table(take(1..{PARTITIONS}, {PARTITIONS * ROWS}) as p, take({step}, {PARTITIONS * ROWS}) as step, "
           f"rand(1.0, {PARTITIONS * ROWS}) as v))")
    print(step, flush=True)
    step += 1
"""


def test_a_killed_writer_leaves_whole_appends_and_no_stray_files(home):
    s = cv.Session()
    s.exec(f"""
        db = database("dfs://crash", VALUE, 1..{PARTITIONS})
        createPartitionedTable(db, table(1 2 as p, 1 2 as step, 1.0 2.0 as v), "t", "p")
    """)
    s.exec("undef(`db)")
    rng = random.Random(11)
    reported = set()
    next_step = 1
    table_dir = home / "data" / "crash" / "t"
    rounds = 0
    for rounds in kill_rounds(ROUNDS, BUDGET_SECONDS):
        code = (WRITER.replace("FIRST", str(next_step))
                .replace("{PARTITIONS}", str(PARTITIONS)).replace("{ROWS}", str(ROWS_PER_PARTITION)))
        code = code.replace("{PARTITIONS * ROWS}", str(PARTITIONS * ROWS_PER_PARTITION))
        out = run_and_kill(code, home, rng)
        reported.update(int(line) for line in out.split() if line.strip())
        # Opened again: every step is whole or absent, every reported step is there.
        counts = s.exec('select count(*) as n from loadTable("dfs://crash", "t") group by step').to_pandas()
        steps = dict(zip(counts["step"], counts["n"]))
        assert all(n == PARTITIONS * ROWS_PER_PARTITION for n in steps.values()), steps
        assert reported <= set(steps), (reported - set(steps))
        next_step = max(list(steps) + [next_step - 1]) + 1
        # No unfinished file, and no file outside the committed appends.
        names = [f for _, _, files in os.walk(table_dir) for f in files]
        assert not [f for f in names if f.endswith(".tmp")]
        on_disk = sum(pq.ParquetFile(os.path.join(d, f)).metadata.num_rows
                      for d, _, files in os.walk(table_dir) for f in files if f.startswith("part-"))
        assert on_disk == sum(steps.values())
    assert rounds >= 5 and reported
