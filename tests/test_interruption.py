"""Ctrl-C stops engine work that the main Python thread waits for: the run ends with
KeyboardInterrupt and the session stays usable. Each case runs in its own interpreter,
which signals itself once its script is known to be running (the script writes a file
first), so no case depends on how fast the machine is."""
import textwrap

from conftest import run_python

PRELUDE = textwrap.dedent("""
    import os, signal, threading, time
    # A process started in the background (as CI may start the tests) inherits an
    # ignored SIGINT; the cases act as an interactive interpreter, which handles it.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    import _corvalithcpp as cv
    cv.pyobjs_init()

    def when_exists(path, action):
        def wait():
            while not os.path.exists(path):
                time.sleep(0.01)
            action()
        threading.Thread(target=wait, daemon=True).start()

    def ctrl_c():
        os.kill(os.getpid(), signal.SIGINT)
""")


def run_case(tmp_path, body):
    return run_python(PRELUDE + f"\nDIR = {str(tmp_path)!r}\n" + textwrap.dedent(body), cwd=tmp_path)


def test_ctrl_c_stops_an_endless_loop_and_the_session_goes_on(tmp_path):
    out = run_case(tmp_path, """
        s = cv.Session()
        when_exists(os.path.join(DIR, "a"), ctrl_c)
        try:
            s.exec("i = 0; saveTextFile('x', 'a'); do { i += 1 } while (true)")
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        print(s.exec("i > 0").to_python(), s.exec("1 + 1").to_python())
    """)
    assert out.split() == ["interrupted", "True", "2"]


def test_script_try_catch_does_not_catch_the_interruption(tmp_path):
    out = run_case(tmp_path, """
        s = cv.Session()
        when_exists(os.path.join(DIR, "b"), ctrl_c)
        try:
            print(s.exec("try { saveTextFile('x', 'b'); do { } while (true) } catch (e) { 'caught' }"))
        except KeyboardInterrupt:
            print("interrupted")
    """)
    assert out.split() == ["interrupted"]


def test_ctrl_c_stops_a_function_called_by_name_and_nested_calls(tmp_path):
    out = run_case(tmp_path, """
        s = cv.Session()
        s.exec("def spin(n) { saveTextFile('x', 'c'); s = 0; for (i in 0..n) { s += i }; return s }")
        s.exec("def outer() { return spin(2000000000) }")
        when_exists(os.path.join(DIR, "c"), ctrl_c)
        try:
            s.call("outer")
        except KeyboardInterrupt:
            print("interrupted")
        print(s.call("spin", 3).to_python())
    """)
    assert out.split() == ["interrupted", "6"]


def test_ctrl_c_reaches_a_large_vector_operation(tmp_path):
    # Kernels look at the flag between blocks of elements: a loop over large vectors
    # stops inside an operation as well as between them.
    out = run_case(tmp_path, """
        s = cv.Session()
        when_exists(os.path.join(DIR, "d"), ctrl_c)
        try:
            s.exec("x = rand(1.0, 5000000); saveTextFile('x', 'd'); do { y = x * 2 + x } while (true)")
        except KeyboardInterrupt:
            print("interrupted")
        print(s.exec("size(x)").to_python())
    """)
    assert out.split() == ["interrupted", "5000000"]


def test_an_ignored_sigint_leaves_the_run_alone(tmp_path):
    out = run_case(tmp_path, """
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        s = cv.Session()
        def later():
            ctrl_c()
            time.sleep(0.2)
            open(os.path.join(DIR, "stop"), "w").close()
        when_exists(os.path.join(DIR, "e"), later)
        print(s.exec("i = 0; saveTextFile('x', 'e'); do { i += 1 } while (!exists('stop')); i > 0").to_python())
    """)
    assert out.split() == ["True"]


def test_ctrl_c_between_engine_calls_is_python_s_own(tmp_path):
    # After engine calls, Ctrl-C in Python code raises KeyboardInterrupt as usual, a
    # handler Python code sets is the one that runs, and the next call is not cancelled.
    out = run_case(tmp_path, """
        s = cv.Session()
        s.exec("1 + 1")
        try:
            ctrl_c()
            time.sleep(60)
        except KeyboardInterrupt:
            print("python-interrupted")
        print(s.exec("i = 0; do { i += 1 } while (i < 100000); i").to_python())
        caught = []
        signal.signal(signal.SIGINT, lambda *a: caught.append(1))
        s.exec("2 + 2")
        ctrl_c()
        time.sleep(0.2)
        print(len(caught), s.exec("3 + 3").to_python())
    """)
    assert out.split() == ["python-interrupted", "100000", "1", "6"]


def test_only_the_main_thread_is_interrupted(tmp_path):
    # As Python delivers KeyboardInterrupt to the main thread only, a run on another
    # thread goes on until its script ends it.
    out = run_case(tmp_path, """
        results = []
        def work():
            s = cv.Session()
            results.append(s.exec("i = 0; saveTextFile('x', 'f'); do { i += 1 } while (!exists('stop')); i > 0"))
        worker = threading.Thread(target=work)
        worker.start()
        while not os.path.exists(os.path.join(DIR, "f")):
            time.sleep(0.01)
        try:
            ctrl_c()
            time.sleep(60)
        except KeyboardInterrupt:
            print("main interrupted")
        open(os.path.join(DIR, "stop"), "w").close()
        worker.join()
        print(results[0].to_python())
    """)
    assert out.split() == ["main", "interrupted", "True"]


def test_ctrl_c_stops_a_replay_that_keeps_a_slow_rate(tmp_path):
    # One row a second for 100 rows: only an interruption inside replay ends it soon.
    out = run_case(tmp_path, """
        cv.cr_init(["-home", DIR])
        s = cv.Session()
        s.exec("share streamTable(100:0, `t`v, [INT, INT]) as outS; c = table(1..100 as t, 1..100 as v)")
        when_exists(os.path.join(DIR, "g"), ctrl_c)
        started = time.monotonic()
        try:
            s.exec("saveTextFile('x', 'g'); replay(c, outS, NULL, `t, 1)")
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        print(time.monotonic() - started < 60, s.exec("size(outS) < 100").to_python())
    """)
    assert out.split() == ["interrupted", "True", "True"]


def test_ctrl_c_stops_a_text_load_from_a_pipe_that_sends_nothing(tmp_path):
    out = run_case(tmp_path, """
        fifo = os.path.join(DIR, "silent.csv")
        os.mkfifo(fifo)
        def hold_open():  # a writer that never writes
            fd = os.open(fifo, os.O_WRONLY)
            time.sleep(60)
        threading.Thread(target=hold_open, daemon=True).start()
        s = cv.Session()
        when_exists(os.path.join(DIR, "d"), ctrl_c)
        try:
            s.exec(f"saveTextFile('x', 'd'); loadText('{fifo}')")
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        print(s.exec("1 + 1").to_python())
    """)
    assert out.split() == ["interrupted", "2"]
