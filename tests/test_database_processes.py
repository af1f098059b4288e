"""Several processes on one database: a process holds the database's write lock only
while it writes, so processes take turns appending; a write that finds another
process writing waits for it, and gives up after the write timeout with a clear
message; readers in other processes see every commit whole, never a part of one."""
import fcntl
import os
import subprocess
import sys
import textwrap
import time

import pytest

import _corvalithcpp as cv
from conftest import MODULE_DIR, ROOT, restarted_at_home


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    yield from restarted_at_home(tmp_path_factory, "prochome")


@pytest.fixture
def s(home):
    cv.pyobjs_init()
    return cv.Session()


def child(home, code, *options):
    """Starts `code` in a new interpreter whose engine runs at `home` (with the start-up
    options given); its stdin and stdout are pipes."""
    prologue = (f"import sys\nimport _corvalithcpp as cv\ncv.pyobjs_init()\n"
                f"cv.cr_init(['-home', {str(home)!r}, *{list(options)!r}])\ns = cv.Session()\n")
    return subprocess.Popen([sys.executable, "-c", prologue + textwrap.dedent(code)], cwd=ROOT,
                            env=dict(os.environ, PYTHONPATH=MODULE_DIR), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(proc):
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    return out


def make_table(s, name):
    s.exec(f"""
        createPartitionedTable(database("dfs://{name}", VALUE, 1 2), table(1 2 as a, 1 2 as batch, 1.0 2.0 as v), "t", "a")
    """)


def lock_is_free(home, name):
    with open(home / "data" / name / "_LOCK", "rb") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        fcntl.flock(f, fcntl.LOCK_UN)
        return True


def test_processes_take_turns_and_an_idle_writer_holds_no_lock(s, home):
    make_table(s, "turns")
    s.exec('append!(loadTable("dfs://turns", "t"), table(1 2 as a, 0 0 as batch, 1.0 2.0 as v))')
    assert lock_is_free(home, "turns")
    # Another process appends while this one, which wrote last, sits idle; then it idles
    # itself, holding nothing, and this one appends again.
    other = child(home, """
        s.exec('append!(loadTable("dfs://turns", "t"), table(1 2 1 as a, 1 1 1 as batch, 3.0 4.0 5.0 as v))')
        print("appended", flush=True)
        sys.stdin.readline()
        print(int(s.exec('exec count(*) from loadTable("dfs://turns", "t")')), flush=True)
    """)
    try:
        assert other.stdout.readline().strip() == "appended", other.stderr.read()
        assert lock_is_free(home, "turns")
        s.exec('append!(loadTable("dfs://turns", "t"), table(2 as a, 2 as batch, 6.0 as v))')
        other.stdin.write("\n")
        other.stdin.flush()
        assert other.stdout.readline().strip() == "6"
    finally:
        finish(other)
    assert s.exec('exec v from loadTable("dfs://turns", "t") order by v').to_list() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]


def test_a_write_waits_for_another_process_and_gives_up_after_the_timeout(s, home):
    make_table(s, "waits")
    append = 'append!(loadTable("dfs://waits", "t"), table(1 as a, 1 as batch, 1.0 as v))'
    lock = open(home / "data" / "waits" / "_LOCK", "a+b")
    try:
        # Another process writes (this test holds the lock as it would) past the timeout.
        fcntl.flock(lock, fcntl.LOCK_EX)
        started = time.monotonic()
        out = finish(child(home, f"""
            try:
                s.exec({append!r})
            except Exception as e:
                print(e)
        """, "-dbWriteTimeout", "1"))
        assert "Database 'dfs://waits' is being written by another process. Waited 1 seconds for it to finish." in out
        assert time.monotonic() - started >= 1
        # A write that ends within the timeout lets the waiting append through.
        waiting = child(home, f"""
            print("start", flush=True)
            s.exec({append!r})
            print("appended", flush=True)
        """, "-dbWriteTimeout", "20")
        assert waiting.stdout.readline().strip() == "start"
        time.sleep(0.5)
        fcntl.flock(lock, fcntl.LOCK_UN)
        assert finish(waiting).strip() == "appended"
    finally:
        lock.close()
    assert int(s.exec('exec count(*) from loadTable("dfs://waits", "t")')) == 1


def test_a_reader_follows_a_commit_that_checkpointed_the_log_and_removed_the_files_it_knew(s, home):
    # Every hundredth commit writes a checkpoint and removes the log segments before it;
    # until the next commit starts a segment, the checkpoint alone holds the latest
    # commits. Here that commit is a truncate, which deletes the file the reader's
    # version names, and the writer then sits idle.
    make_table(s, "ckpt")
    writer = child(home, """
        s.exec('t = loadTable("dfs://ckpt", "t")')
        for b in range(1, 50):  # commits 1 .. 98, never more than one file
            s.exec(f"append!(t, table(1 as a, {b} as batch, double({b}) as v))")
            s.exec('truncate("dfs://ckpt", "t")')
        s.exec('append!(t, table(1 as a, 50 as batch, 50.0 as v))')  # commit 99
        print("appended", flush=True)
        sys.stdin.readline()
        s.exec('truncate("dfs://ckpt", "t")')  # commit 100
        print("truncated", flush=True)
        sys.stdin.readline()
    """)
    read = "select count(*) as n, sum(v) as total from pt"
    try:
        assert writer.stdout.readline().strip() == "appended", writer.stderr.read()
        s.exec('pt = loadTable("dfs://ckpt", "t")')  # this process keeps the table open
        assert s.exec(read).to_pandas().values.tolist() == [[1, 50.0]]
        writer.stdin.write("\n")
        writer.stdin.flush()
        assert writer.stdout.readline().strip() == "truncated", writer.stderr.read()
        log = home / "data" / "ckpt" / "t" / "_log"
        assert (log / "checkpoint-000000000100.meta").exists() and not list(log.glob("log-*"))
        assert s.exec(read).to_pandas()["n"].tolist() == [0]
    finally:
        finish(writer)  # its stdin closes, which ends its last wait


APPENDS = 300


def test_a_reader_sees_every_commit_of_a_writer_in_another_process_whole(s, home):
    # Batch b holds 10 rows of value b over both partitions: after m whole commits the
    # table has 10m rows summing to 5m(m+1). Enough batches for compactions to replace
    # files under the reader.
    make_table(s, "loop")
    writer = child(home, f"""
        s.exec('t = loadTable("dfs://loop", "t")')
        for b in range(1, {APPENDS} + 1):
            s.exec(f"append!(t, table(take(1 2, 10) as a, take({{b}}, 10) as batch, take(double({{b}}), 10) as v))")
    """)
    # Reads alternate between a table this process keeps open (whose version follows
    # the log) and one loaded afresh (which reads the log from its checkpoint).
    s.exec('kept = loadTable("dfs://loop", "t")')
    sources = ["kept", 'loadTable("dfs://loop", "t")']
    seen = []
    try:
        while True:
            done = writer.poll() is not None
            source = sources[len(seen) % 2]
            row = s.exec(f"select count(*) as n, sum(v) as total from {source}").to_pandas()
            n, total = int(row["n"][0]), row["total"][0]
            m = n // 10
            assert n == 10 * m and (n == 0 or total == 5 * m * (m + 1)), (source, n, total)
            seen.append(m)
            if done:
                break
    finally:
        finish(writer)
    assert seen == sorted(seen) and seen[-1] == APPENDS
    assert len(set(seen)) > 2  # the reader ran while the writer wrote
    assert lock_is_free(home, "loop")
