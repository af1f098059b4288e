"""Remote sessions: a second Python process serves its engine on a loopback port, and
this one connects to it with RemoteConnectionImpl.connect, runs script and SQL there,
and is refused where remote connections do not go."""
import hashlib
import os
import socket
import subprocess
import sys
import textwrap

import pytest

import _corvalithcpp as cv
from conftest import ROOT

USER, PASSWORD = "alice", "correct horse"

SERVER = textwrap.dedent("""
    import sys
    import _corvalithcpp as cv
    cv.pyobjs_init()
    cv.cr_init(sys.argv[1:])
    print("ready", flush=True)
    sys.stdin.read()            # serves until the test closes our input
    cv.cr_uninit()
""")


def user_line(name, password, iterations=1000):
    salt = os.urandom(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations)
    return f"{name}:pbkdf2-sha256:{iterations}:{salt.hex()}:{digest.hex()}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(home, args):
    """Starts a serving process on a free port; returns (process, port)."""
    for _ in range(3):   # another program may take the port between the probe and the start
        port = free_port()
        process = subprocess.Popen([sys.executable, "-c", SERVER, "-home", str(home), "-port", str(port), *args],
                                   cwd=ROOT, env=dict(os.environ, PYTHONPATH=ROOT), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if process.stdout.readline().strip() == "ready":
            return process, port
        process.wait(timeout=30)
    pytest.fail("the serving process did not start: " + process.stderr.read())


def stop_server(process):
    process.stdin.close()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    home = tmp_path_factory.mktemp("remote_home")
    (home / "users.txt").write_text("# who may log in\n" + user_line(USER, PASSWORD) + "\n")
    process, port = start_server(home, ["-userFile", "users.txt"])
    yield port
    stop_server(process)
    assert process.returncode == 0, process.stderr.read()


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
