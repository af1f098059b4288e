"""A process killed with SIGKILL at random moments while it creates schemas (database
directory, then catalog entry), fills them and drops them again (catalog entry, then
directory): afterwards every schema of the catalog names a database that opens, every
step the process saw finish is there, and a database that no schema names is one that
was being created (and is empty) or being dropped."""
import os
import random

import pytest

import _corvalithcpp as cv
from kill_harness import kill_rounds, killed_home, run_and_kill

ROUNDS = 20
BUDGET_SECONDS = 25


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    yield from killed_home(tmp_path_factory, "catcrash")


WORKER = """
s = cv.Session()
template = s.exec("table(1:0, `k`v, [INT, DOUBLE])")
conn = cv.CatalogConnectionImpl.connect("crashcat")
i = FIRST

def report(step):
    os.write(1, f"{step} {i}\\n".encode())  # one write: a kill never splits a line

report("ready")
while True:
    sch = conn.create_schema(url=f"s{i}", engine="OLAP", partition_type=cv.VALUE, partition_scheme=[1, 2],
                             locations=None, atomic="TRANS")
    report("created")
    sch.create_dimension_table(template, "t")
    report("filled")
    if i % 2:
        report("dropping")
        conn.drop_schema(f"s{i}")
        report("dropped")
    i += 1
"""


def test_a_killed_process_leaves_no_schema_without_its_database(home):
    s = cv.Session()
    s.exec('createCatalog("crashcat")')
    conn = cv.CatalogConnectionImpl.connect("crashcat")
    data = home / "data"
    steps = {"created": set(), "filled": set(), "dropping": set(), "dropped": set()}
    rng = random.Random(20)
    first, rounds = 0, 0
    for rounds in kill_rounds(ROUNDS, BUDGET_SECONDS):
        out = run_and_kill(WORKER.replace("FIRST", str(first)), home, rng)
        for line in out.splitlines():
            step, i = line.split()
            steps[step].add(int(i))
        assert out == "" or out.endswith("\n"), out
        first = max(steps["created"] | {first - 1}) + 2  # past a schema whose creation may have been cut short

        entries = s.exec('select * from getSchemaByCatalog("crashcat")').to_pandas()
        named = dict(zip(entries["schema"], entries["dbUrl"]))
        for name, url in named.items():
            assert s.exec(f'existsDatabase("{url}")'), (name, url)
            assert conn.get_schema(name).get_handle() is not None
        present = {int(name[1:]) for name in named}
        assert steps["created"] - steps["dropping"] <= present
        assert not present & steps["dropped"]
        for i in steps["filled"] - steps["dropping"]:
            assert conn.get_schema(f"s{i}").list_table() == ["t"]
        # A database directory that no schema names: one whose creation was cut short or
        # whose schema was never added (no table yet), or one whose drop was under way.
        named_dirs = {url[len("dfs://"):] for url in named.values()}
        for entry in os.listdir(data):
            if not entry.startswith("__crashcat_") or entry in named_dirs:
                continue
            i = int(entry.split("_")[3][1:])
            if not s.exec(f'existsDatabase("dfs://{entry}")'):
                # Cut short before its metadata was in place: a directory without tables.
                assert not [d for d in (data / entry).iterdir() if d.is_dir()], entry
                continue
            tables = s.exec(f'getTables(database("dfs://{entry}"))')
            assert i in steps["dropping"] or len(tables) == 0, (entry, list(tables))
    assert rounds >= 5 and steps["created"] and steps["dropped"]
