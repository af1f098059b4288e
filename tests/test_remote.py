"""Remote sessions: a second Python process serves its engine on a loopback port, and
this one connects to it with RemoteConnectionImpl.connect, runs script and SQL there,
and is refused where remote connections do not go."""
import os
import subprocess
import sys
import textwrap
import time

import pytest

import _corvalithcpp as cv
from conftest import MODULE_DIR, ROOT
from serving_process import free_port, start_server, stop_server, user_line

USER, PASSWORD = "alice", "correct horse"
ADMIN, ADMIN_PASSWORD = "root", "battery staple"


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """A serving process with an ordinary user and an administrator: (port, home)."""
    home = tmp_path_factory.mktemp("remote_home")
    (home / "users.txt").write_text("# who may log in\n" + user_line(USER, PASSWORD) + "\n" +
                                    user_line(ADMIN, ADMIN_PASSWORD, role="admin") + "\n")
    process, port = start_server(home, ["-userFile", "users.txt", "-remoteFileDir", "files"])
    yield port, home
    stop_server(process)
    assert process.returncode == 0, process.stderr.read()


@pytest.fixture(scope="module")
def server(served):
    return served[0]


@pytest.fixture
def conn(server):
    cv.pyobjs_init()
    return cv.RemoteConnectionImpl.connect("127.0.0.1", server, USER, PASSWORD)


def remote_error(run):
    """The text of the error that `run` raises on the remote side."""
    with pytest.raises(RuntimeError) as info:
        run()
    return str(info.value)


def test_remote_errors_come_back_with_their_text_and_the_session_goes_on(conn):
    session = conn.session()
    assert isinstance(session, cv.RemoteSession) and isinstance(session, cv.Session)
    # The statements before the failure ran, and exec and sql share one remote session.
    assert remote_error(lambda: session.exec("y = 5; throw string(y * 2)")) == "10"
    assert remote_error(lambda: conn.sql("throw string(y + 1)")) == "6"


def test_exec_and_sql_return_the_remote_values(conn):
    session = conn.session()
    session.exec("x = 40")
    assert session.exec("x + 2").to_python() == 42
    assert conn.sql("x * 2").to_python() == 80
    assert conn.sql("1 2 3 * x").to_list() == [40, 80, 120]


def test_sql_vars_are_visible_to_that_call_only(conn):
    engine_dict = cv._global_exec("dict(`a`b, 6 7)")      # passed as the engine value it holds
    assert conn.sql("a * b", vars=engine_dict).to_python() == 42
    assert remote_error(lambda: conn.sql("a")) == "Variable [a] is not defined (line 1, column 1)"
    with pytest.raises(RuntimeError, match="must be a dictionary with string keys"):
        conn.sql("1", vars=cv._global_exec("1 2"))


def test_sql_takes_vars_from_a_python_dict(conn):
    assert conn.sql("a * b + sum(xs)", vars={"a": 6, "b": 7, "xs": [1, 2, 3]}).to_python() == 48


def test_the_connection_is_the_engine_value_of_its_handle(conn):
    first, second = conn.__cv_constant__, conn.__cv_constant__
    assert first is not second
    assert isinstance(first, cv.Handle)
    assert cv._global_call("remoteRun", conn, "1 + 1").to_python() == 2


@pytest.mark.parametrize("name", ["remoteRunCompatible", "remoteRunWithCompression"])
def test_the_remote_run_variants_run_script_and_functions_as_remote_run_does(conn, name):
    assert cv._global_call(name, conn, "1 + 1").to_python() == 2
    assert cv._global_call(name, conn, "sum", [1, 2, 3]).to_python() == 6


@pytest.mark.parametrize("refused,message", [
    (lambda c: c.session().exec("1", {"a": 1}), "RemoteSession.exec does not support the vars parameter."),
    (lambda c: c.session().call("sum", 1), "Unsupported call method."),
    (lambda c: c.session().variable({"a": 1}), "Unsupported variable method."),
    (lambda c: c.session().undef("a"), "Unsupported undef method."),
    (lambda c: c.__enter__(), "Unsupported __enter__ method."),
    (lambda c: c.__exit__(None, None, None), "Unsupported __exit__ method."),
])
def test_operations_other_than_running_script_are_refused(conn, refused, message):
    with pytest.raises(cv.ProgrammingError) as info:
        refused(conn)
    assert str(info.value) == message


def test_a_with_block_on_a_remote_connection_is_refused_and_leaves_the_stack_as_it_was(conn):
    depth = cv._runtime_testing.context_depth()
    with pytest.raises(cv.ProgrammingError, match="^Unsupported __enter__ method.$"):
        with conn:
            pass
    assert cv._runtime_testing.context_depth() == depth


def test_sessions_handed_out_share_the_remote_session_and_outlive_the_connection(conn):
    first, second = conn.session(), conn.session()
    assert first is not second
    assert remote_error(lambda: first.exec("z = 7; throw 'set'")) == "set"
    del conn
    assert remote_error(lambda: second.exec("throw string(z)")) == "7"


REFUSED = "Login to [127.0.0.1:{port}] refused: The user name or password is incorrect."


@pytest.mark.parametrize("user,password,message", [
    (USER, "wrong", REFUSED),
    ("mallory", PASSWORD, REFUSED),                   # an unknown user gets the same answer
    (USER, PASSWORD.upper(), REFUSED),
    (USER, "", "The argument 'password' of xdb must be a non-null scalar."),
])
def test_wrong_credentials_are_refused(server, user, password, message):
    with pytest.raises(RuntimeError) as info:
        cv.RemoteConnectionImpl.connect("127.0.0.1", server, user, password)
    assert str(info.value) == message.format(port=server)


def test_connect_checks_its_arguments_before_reaching_the_engine(server):
    with pytest.raises(TypeError):
        cv.RemoteConnectionImpl.connect("127.0.0.1", str(server), USER, PASSWORD)
    with pytest.raises(TypeError):
        cv.RemoteConnectionImpl.connect("127.0.0.1", server, USER)
    closed_port = free_port()
    with pytest.raises(RuntimeError, match=rf"^Failed to connect to \[127.0.0.1:{closed_port}\]"):
        cv.RemoteConnectionImpl.connect("127.0.0.1", closed_port, USER, PASSWORD)


def test_a_server_without_users_refuses_every_login(tmp_path):
    process, port = start_server(tmp_path, [])
    try:
        with pytest.raises(RuntimeError, match="has no users configured"):
            cv.RemoteConnectionImpl.connect("127.0.0.1", port, "admin", "admin")
    finally:
        stop_server(process)


def test_only_administrators_touch_files_outside_the_file_directory_or_reach_other_servers(served, tmp_path):
    port, home = served
    secret = tmp_path / "secret.csv"
    secret.write_text("a\n1\n")
    user = cv.RemoteConnectionImpl.connect("127.0.0.1", port, USER, PASSWORD)
    user.sql("saveTextFile('a\\n7\\n', 'mine.csv')")
    assert (home / "files" / "mine.csv").read_text() == "a\n7\n"
    assert user.sql("exec a from loadText('mine.csv')").to_list() == [7]
    outside = "is outside the directory that remote sessions of users who are not administrators may use"
    for script in [f"loadText('{secret}')", "loadText('../users.txt')", f"exists('{secret}')",
                   f"saveTextFile('x', '{tmp_path / 'new.txt'}')", f"saveAsNpy(1 2 3, '{tmp_path / 'a.npy'}')"]:
        assert outside in remote_error(lambda: user.sql(script)), script
    assert not (tmp_path / "new.txt").exists()
    assert "may not open connections to other servers" in remote_error(
        lambda: user.sql(f"xdb('127.0.0.1', {port}, '{ADMIN}', '{ADMIN_PASSWORD}')"))

    admin = cv.RemoteConnectionImpl.connect("127.0.0.1", port, ADMIN, ADMIN_PASSWORD)
    assert admin.sql(f"exec a from loadText('{secret}')").to_list() == [1]
    assert admin.sql(f"remoteRun(xdb('127.0.0.1', {port}, '{USER}', '{PASSWORD}'), '1 + 1')").to_python() == 2


# A client that runs an endless loop on the server (which writes its progress to a file
# now and then), as the main thread of its own process.
LOOPING_CLIENT = textwrap.dedent("""
    import os, signal, sys, threading, time
    signal.signal(signal.SIGINT, signal.default_int_handler)  # as interactive, even in a background job
    import _corvalithcpp as cv
    cv.pyobjs_init()
    port, user, password, progress, mode = sys.argv[1:]
    conn = cv.RemoteConnectionImpl.connect("127.0.0.1", int(port), user, password)
    if mode == "ctrl-c":
        def interrupt():
            while not os.path.exists(progress):
                time.sleep(0.01)
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt, daemon=True).start()
    print("running", flush=True)
    loop = "i = 0; do { i += 1; if (i % 20000 == 0) saveTextFile(string(i), 'NAME') } while (true)"
    try:
        conn.session().exec(loop.replace("NAME", os.path.basename(progress)))
    except KeyboardInterrupt:
        print("interrupted", flush=True)
""")


def comes_to_rest(path, timeout=120):
    """Whether the file stops changing: two looks a second apart find it the same."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        now = path.stat().st_mtime_ns
        if now == last:
            return True
        last = now
        time.sleep(1)
    return False


def run_looping_client(port, progress, mode):
    return subprocess.Popen([sys.executable, "-c", LOOPING_CLIENT, str(port), USER, PASSWORD, str(progress), mode],
                            cwd=ROOT,
                            env=dict(os.environ, PYTHONPATH=MODULE_DIR), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def test_a_client_that_disconnects_has_its_running_request_cancelled(served):
    port, home = served
    progress = home / "files" / "progress_killed.txt"
    client = run_looping_client(port, progress, "wait")
    try:
        deadline = time.monotonic() + 120
        while not progress.exists() and time.monotonic() < deadline and client.poll() is None:
            time.sleep(0.05)
        assert progress.exists(), client.stderr.read()
    finally:
        client.kill()
        client.wait(timeout=60)
    assert comes_to_rest(progress)
    assert cv.RemoteConnectionImpl.connect("127.0.0.1", port, USER, PASSWORD).sql("1 + 1").to_python() == 2


def test_ctrl_c_stops_a_remote_request_and_the_server_cancels_it(served):
    port, home = served
    progress = home / "files" / "progress_ctrl_c.txt"
    client = run_looping_client(port, progress, "ctrl-c")
    out, err = client.communicate(timeout=300)
    assert client.returncode == 0, err
    assert out.split() == ["running", "interrupted"]
    assert comes_to_rest(progress)


def test_a_value_that_holds_itself_fails_on_the_server_and_the_server_goes_on(conn):
    # x holds y, which holds x: walking it once overflowed the server's stack.
    conn.sql('x = (1, "a"); y = [x, 0]; append!(x, [y]); 0')
    for script, message in [("x == x", "nested this deeply"), ("string(x)", "nested this deeply"),
                            ("print(x)", "nested this deeply"), ("x", "The result can't be sent"),
                            ("y", "The result can't be sent")]:
        assert message in remote_error(lambda: conn.sql(script))
    assert conn.sql("size(y)").to_python() == 2


# ---- storage paths a user confined to the file directory must not escape through ----

def crc32c(data):
    """The CRC32C (Castagnoli) that frames the storage metadata files."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def text(value):
    """A length-prefixed text of the metadata encoding."""
    return len(value).to_bytes(4, "little") + value.encode()


def rewritten_meta(path, old, new, magic_size, nested_at=None):
    """The metadata file at `path` with the text `old` replaced by `new` and its checksum
    made to match, as someone who may write the file could. `nested_at(body)` gives the
    position of the length of a text that holds `old` (the commit record of a backup)."""
    data = path.read_bytes()
    body = bytearray(data[magic_size:-4])
    delta = len(new.encode()) - len(old.encode())
    assert text(old) in body
    if nested_at:
        at = nested_at(bytes(body))
        length = int.from_bytes(body[at:at + 4], "little")
        body[at:at + 4] = (length + delta).to_bytes(4, "little")
    body = bytes(body).replace(text(old), text(new))
    framed = data[:magic_size] + body
    return framed + crc32c(framed).to_bytes(4, "little")


def commit_text_at(body):
    """Where the length of the commit record lies in the body of a _backup.meta."""
    at = 4  # the format version
    for _ in range(2):  # url, table
        at += 4 + int.from_bytes(body[at:at + 4], "little")
    return at + 16  # the commit sequence and the creation time


def test_a_confined_user_reaches_no_path_outside_through_storage(served):
    port, home = served
    cv.pyobjs_init()
    files = home / "files"
    outside = home / "outside"
    outside.mkdir(exist_ok=True)
    user = cv.RemoteConnectionImpl.connect("127.0.0.1", port, USER, PASSWORD)
    user.sql("""
        db = database("dfs://escape", VALUE, 1..2)
        pt = createPartitionedTable(db, table(1 2 as p, 1.0 2.0 as v), "t", "p")
        append!(pt, table(1 2 as p, 1.5 2.5 as v))
        addVolumes(db, "volume")
        backup("bk", "dfs://escape")
    """)
    table_backup = files / "bk" / "escape" / "t"
    meta = table_backup / "_backup.meta"
    original = meta.read_bytes()
    [stored] = [p.relative_to(table_backup).as_posix() for p in table_backup.glob("1/part-*.parquet")]
    restore = 'restore("bk", "dfs://escape", "t", "%")'
    load = 'loadBackup("bk", "dfs://escape", "%", "t")'
    escaping = {
        # a backed-up file that is a file of the server's, and a partition that would be
        # written in a directory of the user's choosing
        stored: ["../../../../users.txt", str(home / "users.txt"), "1/../../../../../users.txt"],
        "1": ["../../../../outside", str(outside), "1/../../../../outside"],
    }
    for old, bad_ones in escaping.items():
        for bad in bad_ones:
            meta.write_bytes(original)
            meta.write_bytes(rewritten_meta(meta, old, bad, 6, commit_text_at))
            for script in [restore, load]:
                assert "leaves" in remote_error(lambda: user.sql(script)), (bad, script)
            assert user.sql('exec fileName from checkBackup("bk", "dfs://escape")').to_list() == ["_backup.meta"]
    meta.write_bytes(original)
    assert user.sql(f"exec sum(v) from {load}").to_python() == 4.0

    # A partition directory of the backup that is a symbolic link out of it.
    (outside / "1").mkdir(exist_ok=True)
    (table_backup / "1").rename(outside / "1" / "kept")
    os.symlink(outside / "1" / "kept", table_backup / "1")
    for script in [restore, load, 'backup("bk", "dfs://escape", true)']:
        assert "leaves" in remote_error(lambda: user.sql(script)), script
    os.unlink(table_backup / "1")
    (outside / "1" / "kept").rename(table_backup / "1")
    # A backup directory whose database directory is a link out of the file directory.
    os.symlink(outside, files / "bk2", target_is_directory=True)
    assert "is outside the directory" in remote_error(lambda: user.sql('backup("bk2", "dfs://escape")'))
    (files / "bk3").mkdir()
    os.symlink(outside, files / "bk3" / "escape", target_is_directory=True)
    assert "leaves" in remote_error(lambda: user.sql('backup("bk3", "dfs://escape")'))
    assert not any(outside.rglob("_*.meta"))

    # A database made by a restore gets the volumes the backup names only where the
    # user may write.
    database_meta = files / "bk" / "escape" / "_database.meta"
    database_meta.write_bytes(rewritten_meta(database_meta, str(files / "volume"), str(outside), 6))
    assert "is outside the directory" in remote_error(
        lambda: user.sql('restoreDB("bk", "dfs://escape", "dfs://escape_copy")'))
    assert not user.sql('existsDatabase("dfs://escape_copy")').to_python()

    # Data sources and database names.
    os.symlink(home / "users.txt", files / "link.csv")
    for script in ["textChunkDS('../users.txt', 1)", f"textChunkDS('{home / 'users.txt'}', 1)",
                   "textChunkDS('link.csv', 1)"]:
        assert "is outside the directory" in remote_error(lambda: user.sql(script)), script
    for url in ["dfs://../escape", "dfs://a/../../b", f"dfs://{outside}", "dfs://"]:
        assert "Invalid database name" in remote_error(lambda: user.sql(f'database("{url}", VALUE, 1..2)')), url
        assert "Invalid database name" in remote_error(
            lambda: user.sql(f'restoreDB("bk", "dfs://escape", "{url}")')), url
    # Nothing of the server's came into the user's reach, and nothing went outside.
    assert not any(outside.rglob("*.parquet"))
    assert user.sql('exec count(*) from loadTable("dfs://escape", "t")').to_python() == 2
