"""Status tables of the databases agree with the files on disk: files, partitions, rows
and bytes counted by walking the data root; compaction on demand and deferred; the
tables kept in memory and their clearing."""
import os

import pytest

from test_database import fresh, home, s  # noqa: F401  (fixtures)


def disk_files(directory):
    """{relative partition: [(file name, bytes)]} of the committed files under a table."""
    out = {}
    for d, _, files in os.walk(directory):
        for f in files:
            if f.startswith("part-") and f.endswith(".parquet"):
                out.setdefault(os.path.relpath(d, directory), []).append((f, os.path.getsize(os.path.join(d, f))))
    return out


@pytest.fixture
def two_tables(s, home):
    olap, tsdb = fresh("sto"), fresh("stt")
    s.exec(f"""
        {olap} = database("dfs://{olap}", VALUE, [2024.01.01])
        ot = createPartitionedTable({olap}, table(2024.01.01 as d, 1 as v), "ot", "d")
        for (i in 0..4) ot.append!(table(take([2024.01.01, 2024.01.02], 100) as d, i * 100 + (0..99) as v))
        {tsdb} = database("dfs://{tsdb}", VALUE, [2024.01.01], NULL, "TSDB")
        tt = createPartitionedTable({tsdb}, table(2024.01.01 as d, `a as sym, 09:30:00.000 as tm, 1.0 as px), "tt", "d", NULL, `sym`tm)
        for (i in 0..2) tt.append!(table(take([2024.01.03, 2024.01.04, 2024.01.05], 90) as d, take(`x`y`z, 90) as sym,
                                       09:30:00.000 + (i * 90 + (0..89)) * 1000 as tm, rand(10.0, 90) as px))
    """)
    root = os.path.join(str(home), "data")
    return olap, tsdb, os.path.join(root, olap, "ot"), os.path.join(root, tsdb, "tt")


def test_file_and_partition_tables_agree_with_the_disk(s, two_tables):
    olap, tsdb, olap_dir, tsdb_dir = two_tables
    for db, name, directory in [(olap, "ot", olap_dir), (tsdb, "tt", tsdb_dir)]:
        on_disk = disk_files(directory)
        files = s.exec(f'getTabletsMeta(NULL, "dfs://{db}")').to_pandas()
        assert len(files) == sum(len(v) for v in on_disk.values())
        assert set(zip(files["partition"], files["fileName"], files["bytes"])) == {
            (p, f, b) for p, entries in on_disk.items() for f, b in entries}
        assert files["rows"].sum() == s.exec(f'exec count(*) from loadTable("dfs://{db}", "{name}")')
        chunks = s.exec(f'getChunksMeta("{directory}%")').to_pandas()
        assert sorted(chunks["partition"]) == sorted(on_disk)
        assert dict(zip(chunks["partition"], chunks["files"])) == {p: len(v) for p, v in on_disk.items()}
        assert all(os.path.isdir(c) for c in chunks["chunkPath"])
    stat = s.exec(f'getTSDBDataStat("dfs://{tsdb}")').to_pandas()
    assert stat[["partitions", "files", "rows"]].values.tolist() == [[3, 9, 270]]
    meta = s.exec(f'getTSDBMetaData("dfs://{tsdb}", "tt")').to_pandas()
    assert len(meta) == 9 and meta["ranges"].str.contains("; tm: 09:3").all()
    assert s.exec(f'getPKEYMetaData("dfs://{tsdb}")').to_pandas().empty
    assert s.exec('getTabletsMeta(NULL, NULL, 2)').to_pandas().shape[0] == 2


def test_compaction_on_demand_and_deferred(s, two_tables):
    olap, tsdb, olap_dir, tsdb_dir = two_tables
    assert s.exec(f'triggerTSDBCompaction("dfs://{tsdb}")') == 3
    assert {p: len(v) for p, v in disk_files(tsdb_dir).items()} == {"2024-01-03": 1, "2024-01-04": 1, "2024-01-05": 1}
    tasks = s.exec("getTSDBCompactionTaskStatus()").to_pandas()
    mine = tasks[tasks["dbName"] == f"dfs://{tsdb}"]
    assert len(mine) == 3 and set(mine["status"]) == {"COMPLETED"} and mine["rows"].sum() == 270
    # Deferred: 20 appends to one partition leave 20 files, until compaction is asked for.
    s.exec("enableTSDBAsyncSorting()")
    try:
        s.exec("for (i in 0..19) tt.append!(table(2024.01.06 as d, `q as sym, 10:00:00.000 + i as tm, 1.0 as px))")
        assert len(disk_files(tsdb_dir)["2024-01-06"]) == 20
    finally:
        s.exec("disableTSDBAsyncSorting()")
    assert s.exec(f'triggerTSDBCompaction("dfs://{tsdb}", "tt")') == 1
    assert len(disk_files(tsdb_dir)["2024-01-06"]) == 1
    assert s.exec("exec count(*) from tt where d = 2024.01.06") == 20


def test_cached_tables_chunk_paths_and_tablets(s, two_tables):
    olap, tsdb, olap_dir, tsdb_dir = two_tables
    s.exec("clearAllCache()")
    assert s.exec("getOLAPCacheEngineStat()").to_pandas().empty
    s.exec("x = ot.values()")  # reads the whole table once
    cached = s.exec("getOLAPCacheEngineStat()").to_pandas()
    assert cached[["tableName", "rows"]].values.tolist() == [["ot", 500]] and cached["memoryUsed"][0] > 0
    assert s.exec("getOLAPCachedSymbolBaseMemSize()") == 0
    s.exec("clearAllCache()")
    assert s.exec("getOLAPCacheEngineStat()").to_pandas().empty
    index = s.exec("getLevelFileIndexCacheStatus()").to_pandas()
    assert index[index["tableName"] == "ot"]["files"].to_list() == [10]
    paths = s.exec("getChunkPath(sqlDS(<select * from ot>))").to_list()
    assert sorted(paths) == sorted(os.path.join(olap_dir, p) for p in disk_files(olap_dir))
    tablet = s.exec("getTablet(ot, 2024.01.02)").to_pandas()
    assert len(tablet) == 250 and set(tablet["v"] % 2) == {1}
