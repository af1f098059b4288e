"""Starting and stopping the engine runtime from Python, and the version and directory
functions around it. Every life-cycle scenario runs in a fresh interpreter, because the
runtime is process-wide."""
import os

import pytest

import _corvalithcpp as cv
from conftest import ROOT, run_python
from fork_support import SANITIZED

forks_beside_threads = pytest.mark.skipif(
    SANITIZED, reason="the sanitizer's allocator is not fork-safe: a child can wait on its lock forever")


def test_version_texts():
    assert cv.get_server_info() == "3.00.4.3 2025.10.23 LINUX x86_64"
    assert cv.get_server_version() == "3.00.4.3"
    assert cv.get_plugin_info() == "3.00.4.3 2025.10.23"
    assert cv.get_plugin_version() == "3.00.4.3"


def test_life_cycle_of_start_restart_and_stop(tmp_path):
    home, other = tmp_path / "home", tmp_path / "other"
    run_python(f"""
        import os, _corvalithcpp as cv
        def refused(f):
            try:
                f()
            except cv.InterfaceError as e:
                return str(e)
        guard = "Please initialize Velmora runtime first"

        assert cv.cr_check() is False
        assert [refused(f) for f in (cv.get_home_dir, cv.get_working_dir, cv.get_exec_dir)] == [guard] * 3
        cv.cr_uninit()                      # before any start: nothing to stop
        assert cv.cr_check() is False

        cv.cr_init(["-home", {str(home)!r}])
        assert cv.cr_check() is True
        assert cv.get_home_dir() == {str(home)!r} and os.path.isdir({str(home)!r})
        assert cv.get_working_dir() == os.getcwd()
        assert cv.get_exec_dir() == os.path.dirname(cv.__file__)

        cv.cr_init(["-home", {str(other)!r}])   # already started: not restarted
        assert cv.get_home_dir() == {str(home)!r}
        assert not os.path.exists({str(other)!r})

        cv.cr_uninit()
        assert cv.cr_check() is False
        assert refused(cv.get_exec_dir) == guard
        cv.cr_uninit()                      # a second stop does nothing

        cv.cr_init(["-home", {str(other)!r}])   # started again, with the new arguments
        assert cv.get_home_dir() == {str(other)!r}
        cv.cr_init([])
        assert cv.cr_check() is True
    """, cwd=str(tmp_path))


@pytest.mark.parametrize("args,message", [
    (["-bogus", "1"], "Unknown start-up option [-bogus]."),
    (["-port", "99999"], "Start-up option -port expects a port number from 0 to 65535, got [99999]."),
    (["-home"], "Start-up option -home needs a value."),
    (["home"], "Start-up argument [home] is not an option; options are written -name value."),
])
def test_failed_start_raises_and_can_be_retried(args, message):
    out = run_python(f"""
        import _corvalithcpp as cv
        try:
            cv.cr_init({args!r})
            raise AssertionError("start accepted")
        except RuntimeError as e:
            print(e)
        assert cv.cr_check() is False
        cv.cr_init([])
        assert cv.cr_check() is True
    """)
    assert out.startswith(message.rstrip("."))


@pytest.mark.parametrize("call", ["cv.cr_init('-home')", "cv.cr_init([1])", "cv.cr_init()",
                                  "cv.cr_info('a', 1)", "cv.cr_info('a', 'b', 'c')"])
def test_runtime_functions_refuse_arguments_of_the_wrong_kind(call):
    run_python(f"""
        import _corvalithcpp as cv
        try:
            {call}
            raise AssertionError("accepted")
        except TypeError:
            pass
        assert cv.cr_check() is False
    """)


def test_stop_is_refused_inside_a_with_block_and_changes_nothing():
    run_python("""
        import _corvalithcpp as cv
        cv.cr_init([])
        with cv.DefaultSessionConnectionImpl.create():
            try:
                cv.cr_uninit()
                raise AssertionError("stopped inside a with-block")
            except cv.InterfaceError as e:
                assert "while a connection or context is entered" in str(e)
            assert cv.cr_check() is True
        cv.cr_uninit()
        assert cv.cr_check() is False
        with cv.DefaultSessionConnectionImpl.create():   # a new default context is built
            pass
    """)


def test_interpreter_exit_stops_a_running_engine(tmp_path):
    home = tmp_path / "home"
    run_python(f"""
        import _corvalithcpp as cv
        cv.cr_init(["-home", {str(home)!r}])
        cv.DefaultSessionConnectionImpl.create().__enter__()   # left entered on purpose
    """)
    log = (home / "velmora.log").read_text()
    assert "Engine runtime 3.00.4.3 2025.10.23 LINUX x86_64 started" in log
    assert "Engine runtime stopped" in log


def test_log_file_and_level_come_from_the_start_up_arguments(tmp_path):
    run_python(f"""
        import _corvalithcpp as cv
        cv.cr_init(["-home", {str(tmp_path)!r}, "-logFile", "logs.txt", "-logLevel", "ERROR"])
        cv.cr_uninit()
    """)
    assert (tmp_path / "logs.txt").exists()
    assert not (tmp_path / "velmora.log").exists()
    assert "started" not in (tmp_path / "logs.txt").read_text()   # INFO lines are below ERROR


@pytest.mark.parametrize("value,stored", [
    (2147483647, ("INT", "2147483647")),
    (-2147483648, ("INT", "")),                 # the INT null
    (-2147483647, ("INT", "-2147483647")),
    (2147483648, ("LONG", "2147483648")),
    (-2 ** 63, ("LONG", "")),                   # the LONG null
    (True, ("INT", "1")),
])
def test_dynamic_config_sends_integers_as_int_when_they_fit(value, stored):
    cv.set_dynamic_config("runtimeTestSetting", value)
    assert cv._runtime_testing.dynamic_config("runtimeTestSetting") == stored


def test_dynamic_config_refuses_integers_beyond_64_bits():
    with pytest.raises(RuntimeError, match="Unable to cast"):
        cv.set_dynamic_config("someSetting", 2 ** 63)
    with pytest.raises(TypeError):
        cv.set_dynamic_config(key="someSetting", value=1)


def test_interpreter_exit_drops_python_values_held_by_the_engine():
    out = run_python("""
        import _corvalithcpp as cv
        cv.pyobjs_init()
        class Witness:
            def __init__(self, name):
                self.name = name
            def __del__(self):
                print("dropped", self.name)
        def holding(name):
            witness = Witness(name)
            return cv.FunctionDef(lambda: witness)     # only the function holds it
        cv._global_vars({"f": holding("shared"), "g": holding("config")})
        cv._global_exec("v = [f, 1]; share v as sharedCallable; undef(`f)")
        cv.set_dynamic_config("held", cv._global_exec("[g]"))
        cv._global_undef("g")
    """)
    assert sorted(out.split("\n")[:-1]) == ["dropped config", "dropped shared"]


# Engine work of daemon threads at interpreter exit: a script that never ends, a pause,
# a replay that its stopped runtime ends, Python called from the engine, short calls
# one after another, a wait for a store's write token.
DAEMON_WORK = {
    "endless script": 's.exec("do { } while (true)")',
    "pause": 's.exec("sleep(60000)")',
    "slow replay": """
        name = f"st{threading.get_ident()}"
        s.exec(f"share streamTable(10:0, `a, [INT]) as {name}; replay(table(1..100000 as a), {name}, `a, `a, 10)")""",
    "python callback": 's.exec("each(f, 1..100000000)", vars={"f": cv.FunctionDef(lambda x: x)})',
    "short calls": 'while True: s.exec("sum(1..1000)")',
    "store token": """
        o = dict(readOnly=False, enableWAL=True, syncOnTxnCommit=False, enableCheckpoint=True,
                 checkpointThreshold=100, checkpointInterval=31536000)
        path = os.path.join(HOME, f"store{threading.get_ident()}")
        a = cv.OLTPConnectionImpl.connect(path, o)
        a.create_table("t", types={"k": "INT"}, primary="k", secondary=[])
        b = cv.OLTPConnectionImpl.connect(path, o)
        a.begin_transaction(); a.sql("insert into t values (1)")
        while True:
            try: b.sql("insert into t values (2)")
            except RuntimeError: pass""",
}


@pytest.mark.parametrize("work", DAEMON_WORK.values(), ids=DAEMON_WORK.keys())
def test_interpreter_exit_with_daemon_threads_in_engine_work_ends_with_python_status(tmp_path, work):
    import subprocess
    import sys
    import textwrap
    import time
    script = "\n".join([
        "import os, sys, threading, time",
        "import _corvalithcpp as cv",
        f"HOME = {str(tmp_path)!r}",
        "cv.pyobjs_init()",
        'cv.cr_init(["-home", HOME])',
        "def work():",
        "    s = cv.Session()",
        textwrap.indent(textwrap.dedent(work).strip(), "    "),
        "for _ in range(2):",
        "    threading.Thread(target=work, daemon=True).start()",
        "time.sleep(0.5)",
        "sys.exit(3)",
    ])
    started = time.monotonic()
    out = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=dict(os.environ, PYTHONPATH=ROOT),
                         capture_output=True, text=True, timeout=120)
    assert (out.returncode, out.stderr.strip()) == (3, "")
    assert time.monotonic() - started < 30


def test_plugin_functions_are_registered_while_the_runtime_runs(tmp_path):
    run_python(f"""
        import _corvalithcpp as cv
        R = cv._runtime_testing
        R.install_test_plugin()
        cv.cr_init(["-home", {str(tmp_path)!r}])
        cv.pyobjs_init()
        assert int(cv._global_exec("TestPlugin::echo(1) + 1")) == 2
        cv.cr_uninit()
        assert R.registered_functions("TestPlugin::") == []
        cv.cr_init(["-home", {str(tmp_path)!r}])
        cv.cr_init(["-home", {str(tmp_path)!r}])          # again while it runs: still one
        assert R.registered_functions("TestPlugin::") == ["TestPlugin::echo"]
        assert int(cv._global_exec("TestPlugin::echo(40) + 2")) == 42
    """)


@forks_beside_threads
def test_children_forked_while_threads_compute_run_their_engine_work():
    # Fork (multiprocessing's default on Linux) while other threads are inside engine
    # work that takes process-wide locks or thread teams: matrix products large enough
    # for BLAS's team and small ones run alone, random draws, parallel kernels over
    # large vectors. Every child must be able to do the same work.
    out = run_python("""
        import numpy as np
        import _corvalithcpp as cv
        from fork_support import fork_beside_busy_threads
        cv.pyobjs_init()
        cv.cr_init(["-workerNum", "4"])
        rng = np.random.default_rng(1)
        big, small = rng.normal(size=(200, 200)), rng.normal(size=(20, 20))
        WORK = [
            lambda run: (cv._dot(big, big), cv._inverse(big)),
            lambda run: cv._dot(small, small),
            lambda run: run("sum(rand(1.0, 2000000))"),
            lambda run: run("x = 1.0 * (1..3000000); sum(x * 2.0) + sort(x)[0]"),
        ]

        def child():
            for work in WORK:
                work(cv._global_exec)

        hung, failed = fork_beside_busy_threads(WORK * 2, 20, child)
        print("hung", hung, "failed", failed)
    """)
    assert out.split() == ["hung", "0", "failed", "0"]


@forks_beside_threads
def test_children_forked_while_threads_log_write_their_own_lines_and_stop(tmp_path):
    # The log's writer thread is the parent's: a child starts its own with its first
    # line, and stopping its runtime (which waits for the log) ends.
    out = run_python(f"""
        import os
        import _corvalithcpp as cv
        from fork_support import fork_beside_busy_threads
        HOME = {str(tmp_path)!r}
        cv.pyobjs_init()
        cv.cr_init(["-home", HOME])

        def log(run):
            run('for (i in 1..200) writeLogLevel("INFO", "parent line")')

        def child():
            cv._global_exec('writeLogLevel("INFO", "child {{}}")'.format(os.getpid()))
            cv.cr_uninit()

        hung, failed = fork_beside_busy_threads([log] * 4, 10, child)
        cv.cr_uninit()
        with open(os.path.join(HOME, "velmora.log")) as f:
            lines = [line for line in f if "child " in line]
        print("hung", hung, "failed", failed, "logged", len(lines))
    """)
    assert out.split() == ["hung", "0", "failed", "0", "logged", "10"]



@forks_beside_threads
def test_children_forked_while_threads_convert_local_times_convert_and_log_them():
    # Threads busy with conversions to and from local time and with log lines (each of
    # which reads the local time): a child forked at any moment converts the same values
    # to the same results, reads the clock and writes its own line.
    out = run_python("""
        import _corvalithcpp as cv
        from fork_support import fork_beside_busy_threads
        cv.pyobjs_init()
        cv.cr_init([])
        TIMES = "2024.01.01T00:00:00 + 3600 * (0..8783)"
        CONVERSIONS = [f"localtime({TIMES})", f"gmtime({TIMES})", 'typestr(now()) + " " + typestr(today())']
        expected = [list(cv._global_exec(c)) for c in CONVERSIONS[:2]]

        def child():
            assert [list(cv._global_exec(c)) for c in CONVERSIONS[:2]] == expected
            assert str(cv._global_exec(CONVERSIONS[2])) == "TIMESTAMP DATE"
            cv._global_exec('writeLogLevel("INFO", "child")')
            cv.cr_uninit()

        scripts = [f"localtime({TIMES})", f"gmtime({TIMES})", 'for (i in 1..200) writeLogLevel("INFO", "parent line")']
        busy = [lambda run, script=script: run(script) for script in scripts * 2]
        hung, failed = fork_beside_busy_threads(busy, 10, child, deadline_seconds=60)
        print("hung", hung, "failed", failed)
    """)
    assert out.split() == ["hung", "0", "failed", "0"]


@forks_beside_threads
def test_a_forked_child_leaving_by_sys_exit_does_not_wait_for_the_parents_engine_work():
    # The interpreter's exit waits for the Python threads that are inside engine work to
    # come back. In a child, those of the parent's threads are not there: the child's
    # exit (timed by its own hooks around the module's) must not wait for them.
    out = run_python("""
        import atexit, os, select, sys, threading, time
        marks = {}

        def after_module_exit():
            if "pipe" in marks:
                os.write(marks["pipe"], b"%.3f" % (time.monotonic() - marks["start"]))

        atexit.register(after_module_exit)   # runs after the hook the module registers
        import _corvalithcpp as cv
        atexit.register(lambda: marks.setdefault("start", time.monotonic()))
        cv.pyobjs_init()
        cv.cr_init([])
        started, stop = threading.Event(), False

        def busy():
            session = cv.Session()
            started.set()
            while not stop:
                session.exec("sleep(20)")

        worker = threading.Thread(target=busy)
        worker.start()
        started.wait()
        time.sleep(0.05)
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            marks["pipe"] = w
            cv._global_exec("1 + 1")
            sys.exit(0)
        os.close(w)
        ready, _, _ = select.select([r], [], [], 60)
        seconds = os.read(r, 64).decode() if ready else "none"
        os.waitpid(pid, 0)
        stop = True
        worker.join()
        print(seconds)
    """)
    assert float(out) < 2.5
