"""Backups of partitioned databases: a backup taken while another process appends holds
whole appends only (the table as it was at one commit), restores into a new database
equal that, checkBackup finds a flipped byte and a missing file, and partitions restore
into the same table, another table, or read straight from the backup."""
import os
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import MODULE_DIR, ROOT
from test_database import error_of, fresh, home, run_child, s  # noqa: F401  (fixtures)

BATCH = 500


def backed_up_files(directory):
    return sorted(os.path.join(d, f) for d, _, files in os.walk(directory) for f in files if f.endswith(".parquet"))


def test_a_backup_during_appends_restores_whole_appends(s, home, tmp_path):
    db = fresh("bkc")
    s.exec(f"""
        {db} = database("dfs://{db}", VALUE, [2024.01.01])
        createPartitionedTable({db}, table(2024.01.01 as d, 1 as id), "t", "d")
    """)
    s.exec(f"{db} = NULL")
    # Another process appends batches of BATCH consecutive ids over three dates.
    child = f"""
        import sys, _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(['-home', {str(home)!r}]); s = cv.Session()
        s.exec('t = loadTable("dfs://{db}", "t")')
        for k in range(400):
            s.exec(f"t.append!(table(2024.01.01 + ({{k}} * {BATCH} + (0..{BATCH - 1})) % 3 as d, {{k}} * {BATCH} + (0..{BATCH - 1}) as id))")
            print(k, flush=True)
    """
    env = dict(os.environ, PYTHONPATH=MODULE_DIR)
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(child)], cwd=ROOT, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for _ in range(5):
            line = proc.stdout.readline()
            assert line, proc.stderr.read()
        backup_dir = tmp_path / "bk"
        for _ in range(3):
            files = s.exec(f'backupDB("{backup_dir}", "dfs://{db}")')
            assert files > 0
            # A backup copies only what it lacks, so the next one runs while more commits come.
    finally:
        proc.kill()
        proc.wait()
    meta = s.exec(f'getBackupMeta("{backup_dir}", "dfs://{db}", "%", "t")')
    restored = fresh("bkr")
    assert s.exec(f'restoreDB("{backup_dir}", "dfs://{db}", "dfs://{restored}")').to_list() == ["t"]
    ids = sorted(s.exec(f'exec id from loadTable("dfs://{restored}", "t")').to_list())
    whole = len(ids) // BATCH
    assert whole >= 5 and ids == list(range(whole * BATCH))
    assert meta["rows"] == len(ids)
    assert meta["commitSeq"] >= whole
    status = s.exec("getBackupStatus()").to_pandas()
    mine = status[status["dbName"] == f"dfs://{db}"]
    assert len(mine) == 3 and set(mine["status"]) == {"COMPLETED"}
    recovery = s.exec("getRecoveryTaskStatus()").to_pandas()
    assert (recovery["dbName"] == f"dfs://{restored}").sum() == 1


def test_check_backup_finds_a_flipped_byte_and_a_missing_file(s, home, tmp_path):
    db = fresh("bkk")
    s.exec(f"""
        {db} = database("dfs://{db}", VALUE, [2024.01.01])
        t = table(take([2024.01.01, 2024.01.02, 2024.01.03], 300) as d, 1..300 as v)
        pt = createPartitionedTable({db}, t, "pt", "d")
        pt.append!(t)
    """)
    backup_dir = tmp_path / "bk"
    assert s.exec(f'backupTable("{backup_dir}", "dfs://{db}", "pt")') == 3
    assert s.exec(f'checkBackup("{backup_dir}", "dfs://{db}")').to_pandas().empty
    files = backed_up_files(backup_dir)
    assert len(files) == 3
    with open(files[0], "r+b") as f:
        f.seek(100)
        byte = f.read(1)
        f.seek(100)
        f.write(bytes([byte[0] ^ 0x20]))
    os.remove(files[1])
    problems = s.exec(f'checkBackup("{backup_dir}", "dfs://{db}", "pt")').to_pandas()
    assert sorted(problems["status"]) == ["corrupted", "missing"]
    assert sorted(problems["fileName"].map(os.path.basename)) == sorted(os.path.basename(f) for f in files[:2])
    # The next backup copies again what no longer matches its checksum.
    s.exec(f'backupTable("{backup_dir}", "dfs://{db}", "pt")')
    assert s.exec(f'checkBackup("{backup_dir}", "dfs://{db}")').to_pandas().empty


def test_partitions_restore_into_the_table_another_table_or_memory(s, home, tmp_path):
    db = fresh("bkp")
    s.exec(f"""
        {db} = database("dfs://{db}", VALUE, [2024.01.01])
        t = table(take([2024.01.01, 2024.01.02, 2024.01.03], 30) as d, 1..30 as v)
        pt = createPartitionedTable({db}, t, "pt", "d")
        pt.append!(t)
        setColumnComment(pt, {{"v": "value"}})
    """)
    backup_dir = tmp_path / "bk"
    s.exec(f'backup("{backup_dir}", "dfs://{db}")')
    listing = s.exec(f'getBackupList("{backup_dir}", "dfs://{db}")').to_pandas()
    assert listing["partition"].to_list() == ["2024-01-01", "2024-01-02", "2024-01-03"]
    assert listing["rows"].to_list() == [10, 10, 10]
    s.exec(f'dropPartition({db}, [2024.01.02, 2024.01.03], "pt")')
    s.exec("pt.append!(table(2024.01.01 as d, 99 as v))")
    # One partition back from the backup: the others stay as they are now.
    assert s.exec(f'restore("{backup_dir}", "dfs://{db}", "pt", 2024.01.02)').to_list() == ["2024-01-02"]
    assert s.exec("exec count(*) from pt") == 10 + 1 + 10
    assert s.exec(f'restore("{backup_dir}", "dfs://{db}", "pt", "%")').to_list() == listing["partition"].to_list()
    assert sorted(s.exec("exec v from pt").to_list()) == list(range(1, 31))
    # Into another database under a new name, and straight from the backup.
    other = fresh("bko")
    s.exec(f'restoreTable("{backup_dir}", "dfs://{db}", "pt", "dfs://{other}", "copy")')
    assert sorted(s.exec(f'exec v from loadTable("dfs://{other}", "copy")').to_list()) == list(range(1, 31))
    assert s.exec(f'schema(loadTable("dfs://{other}", "copy")).colDefs.comment').to_list() == ["", "value"]
    migrated = s.exec(f'migrate("{backup_dir}", "dfs://{db}", "pt", "dfs://{other}", "mig")').to_pandas()
    assert migrated.values.tolist() == [[f"dfs://{other}", "mig", 3]]
    assert s.exec(f'exec count(*) from loadTable("dfs://{other}", "mig")') == 30
    rows = s.exec(f'loadBackup("{backup_dir}", "dfs://{db}", "2024-01-03", "pt")').to_pandas()
    assert sorted(rows["v"]) == list(range(3, 31, 3))
    s.exec(f"""
        o = database("dfs://{fresh("bkx")}", VALUE, [2024.01.01])
        wrong = createPartitionedTable(o, table(2024.01.01 as d, 1.0 as x), "w", "d")
    """)
    for script, message in [
        (f'restore("{backup_dir}", "dfs://{db}", "pt", "%", false, wrong)', "has other columns than the backup of table 'pt'"),
        (f'restoreDB("{backup_dir}", "dfs://nothere")', "There is no backup of database 'dfs://nothere'"),
        (f'getBackupMeta("{backup_dir}", "dfs://{db}", "%", "nope")', "There is no backup of table 'nope'"),
        (f'backupDB("{backup_dir}", "dfs://../x")', "Invalid database name 'dfs://../x'."),
    ]:
        assert message in error_of(s, script), script
    settings = tmp_path / "settings.txt"
    assert s.exec(f'backupSettings("{settings}")') > 0
    assert f"-home {home}" in settings.read_text()


@pytest.mark.parametrize("where, copied", [
    ("partition(d, 2024.01.02)", ["2024-01-02"]),
    ("partition(d, 2024.01.05)", []),
])
def test_a_backup_of_some_partitions_moves_the_commit_of_those_only(s, home, tmp_path, where, copied):
    db = fresh("bks")
    s.exec(f"""
        {db} = database("dfs://{db}", VALUE, [2024.01.01, 2024.01.02])
        pt = createPartitionedTable({db}, table(2024.01.01 as d, 1 as v), "pt", "d")
        pt.append!(table([2024.01.01, 2024.01.02] as d, 1 2 as v))
    """)
    backup_dir = tmp_path / "bk"
    s.exec(f'backup("{backup_dir}", "dfs://{db}")')

    def listing():
        rows = s.exec(f'getBackupList("{backup_dir}", "dfs://{db}")').to_pandas()
        return {p: (n, seq, at) for p, n, seq, at in zip(rows["partition"], rows["rows"], rows["commitSeq"], rows["updateTime"])}

    def meta(partition):
        m = s.exec(f'getBackupMeta("{backup_dir}", "dfs://{db}", {partition}, "pt")')
        return m["rows"], m["commitSeq"], m["updateTime"].to_python()

    before = listing()
    whole_before = meta('"%"')
    s.exec("pt.append!(table([2024.01.01, 2024.01.01, 2024.01.02] as d, 3 4 5 as v))")
    s.exec(f'backup("{backup_dir}", <select * from loadTable("dfs://{db}", "pt") where {where}>)')
    after = listing()
    assert set(after) == {"2024-01-01", "2024-01-02"}
    for partition in after:
        if partition in copied:
            assert after[partition][0] == 2 and after[partition][1] > before[partition][1]
            assert after[partition][2] >= before[partition][2]
        else:
            assert after[partition] == before[partition]
    assert meta("2024.01.01") == (1,) + before["2024-01-01"][1:]
    latest = max(after.values(), key=lambda row: row[1])
    assert meta('"%"') == ((1 + latest[0],) + latest[1:] if copied else whole_before)
    # A whole backup afterwards takes every partition at the newest commit again.
    s.exec(f'backup("{backup_dir}", "dfs://{db}")')
    whole = listing()
    assert len({seq for _, seq, _ in whole.values()}) == 1
    assert {p: n for p, (n, _, _) in whole.items()} == {"2024-01-01": 3, "2024-01-02": 2}
