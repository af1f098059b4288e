"""Connections and contexts on the calling thread's context stack: with-blocks push
and pop them, a block leaves only what it entered, and the stack keeps what is on it
alive."""
import threading

import pytest

import _corvalithcpp as cv
from conftest import run_python

T = cv._runtime_testing



@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


STRAY_EXIT = "Can't leave a context that is not the one entered last on this thread."


def new_connection():
    return cv.DefaultSessionConnectionImpl.create()


@pytest.mark.parametrize("cls", ["ConnectionImpl", "BaseConnectionImpl", "ContextImpl",
                                 "DefaultSessionConnectionImpl", "EmptyContextImpl"])
def test_connections_and_contexts_come_only_from_their_factories(cls):
    with pytest.raises(TypeError, match="No constructor defined!"):
        getattr(cv, cls)()


def test_factories_give_objects_of_the_class_hierarchy():
    conn = new_connection()
    assert isinstance(conn, cv.DefaultSessionConnectionImpl)
    assert isinstance(conn, cv.BaseConnectionImpl) and isinstance(conn, cv.ConnectionImpl)
    ctx = cv.EmptyContextImpl.create()
    assert isinstance(ctx, cv.ContextImpl)
    assert new_connection() is not conn


def test_nested_with_blocks_bind_the_entered_object_and_leave_in_order():
    a, b = new_connection(), new_connection()
    with a as entered_a:
        assert entered_a is a
        with b as entered_b:
            assert entered_b is b
            with a:                      # the same connection entered twice
                with cv.EmptyContextImpl.create() as ctx:
                    assert isinstance(ctx, cv.EmptyContextImpl)
    # Everything was left: a stray exit now finds only the default context.
    with pytest.raises(cv.ProgrammingError, match=STRAY_EXIT):
        a.__exit__(None, None, None)


def test_the_entered_connection_decides_the_current_session():
    default = T.current_session_id()
    a, b = new_connection(), new_connection()
    assert len({default, T.connection_session_id(a), T.connection_session_id(b)}) == 3
    with a:
        assert T.current_session_id() == T.connection_session_id(a)
        with b:
            assert T.current_session_id() == T.connection_session_id(b)
            captured = cv.EmptyContextImpl.create()
        assert T.current_session_id() == T.connection_session_id(a)
    assert T.current_session_id() == default
    with captured:                               # made inside b's block: b again
        assert T.current_session_id() == T.connection_session_id(b)
    assert T.current_session_id() == default


def test_failing_sql_leaves_the_stack_as_it_was():
    a, b = new_connection(), new_connection()
    with a:
        depth = T.context_depth()
        with pytest.raises(RuntimeError):
            b.sql("this fails")
        assert T.context_depth() == depth
        assert T.current_session_id() == T.connection_session_id(a)


def test_sessions_of_a_connection_are_new_objects_over_its_session():
    conn = new_connection()
    first, second = conn.session(), conn.session()
    assert first is not second
    assert T.session_id(first) == T.session_id(second) == T.connection_session_id(conn)


def test_exit_pops_only_the_entry_its_own_enter_pushed():
    a, b = new_connection(), new_connection()
    ctx = cv.EmptyContextImpl.create()
    a.__enter__()
    b.__enter__()
    for stray in (a, ctx, new_connection()):
        with pytest.raises(cv.ProgrammingError, match=STRAY_EXIT):
            stray.__exit__(None, None, None)
    b.__exit__(None, None, None)
    ctx.__enter__()
    with pytest.raises(cv.ProgrammingError):
        a.__exit__(None, None, None)
    ctx.__exit__(None, None, None)
    a.__exit__(None, None, None)


def test_exit_never_swallows_the_exception_of_the_block():
    conn = new_connection()
    with pytest.raises(KeyError):
        with conn:
            raise KeyError("inside")
    with pytest.raises(cv.ProgrammingError):     # the block was left all the same
        conn.__exit__(None, None, None)


def test_each_thread_has_its_own_stack_and_default_session():
    conn = new_connection()
    seen = {}

    def other_thread():
        seen["first"] = T.current_session_id()
        seen["again"] = T.current_session_id()
        try:
            conn.__exit__(None, None, None)      # entered on the main thread, not here
        except cv.ProgrammingError as e:
            seen["stray exit"] = str(e)
        with conn:                               # one connection entered on two threads
            seen["entered"] = T.current_session_id()

    with conn:
        t = threading.Thread(target=other_thread)
        t.start()
        t.join()
        assert T.current_session_id() == T.connection_session_id(conn)
    main_default = T.current_session_id()
    assert seen["first"] == seen["again"] != main_default
    assert seen["stray exit"] == STRAY_EXIT
    assert seen["entered"] == T.connection_session_id(conn)


def test_an_entered_connection_stays_alive_without_its_python_object():
    run_python("""
        import gc, _corvalithcpp as cv
        conn = cv.DefaultSessionConnectionImpl.create()
        conn.__enter__()
        ctx = cv.EmptyContextImpl.create()      # a second handle on the same connection
        del conn
        gc.collect()
        with ctx:
            try:
                cv._global_sql("1", None)       # runs on the connection: no crash
            except (RuntimeError, cv.InterfaceError):   # a value Python cannot take yet
                pass
    """)


def test_global_exec_runs_in_the_session_of_the_entered_connection():
    conn = new_connection()
    cv._global_exec("inThread = 1")
    with conn:
        cv._global_exec("inConnection = 2")
        assert conn.session().exec("inConnection") == 2
        with pytest.raises(RuntimeError):
            cv._global_exec("inThread")
    assert cv._global_exec("inThread") == 1
    with pytest.raises(RuntimeError):
        cv._global_exec("inConnection")


def test_empty_context_captures_the_connection_current_when_made():
    conn = new_connection()
    with conn:
        cv._global_exec("captured = 3")
        ctx = cv.EmptyContextImpl.create()
    with ctx:
        assert cv._global_exec("captured") == 3


def test_sql_of_a_connection_runs_in_its_session_whatever_is_entered():
    a, b = new_connection(), new_connection()
    a.sql("onA = 1")
    with b:
        assert a.sql("onA") == 1
        with pytest.raises(RuntimeError):
            cv._global_exec("onA")
        with pytest.raises(RuntimeError):
            a.sql("undefinedName")
        cv._global_exec("onB = 2")               # the stack is as before the failure
    assert b.sql("onB") == 2


def test_stop_drops_only_the_calling_threads_default_session():
    run_python("""
        import threading, _corvalithcpp as cv
        T = cv._runtime_testing
        cv.cr_init([])
        before = T.current_session_id()
        ready, done = threading.Event(), threading.Event()
        seen = []
        def worker():
            seen.append(T.current_session_id())
            ready.set()
            done.wait()
            seen.append(T.current_session_id())
        t = threading.Thread(target=worker)
        t.start()
        ready.wait()
        cv.cr_uninit()
        assert T.context_depth() == 0
        done.set()
        t.join()
        assert seen[0] == seen[1]                # the other thread kept its session
        after = T.current_session_id()           # rebuilt on next use, a new session
        assert after != before and T.context_depth() == 1
        cv.cr_uninit()                           # a second stop on the emptied stack
        cv.cr_init([])
        assert cv.cr_check()
    """)


def test_sessions_of_one_connection_share_its_variables():
    conn = new_connection()
    first, second = conn.session(), conn.session()
    assert first is not second
    first.exec("sharedByBoth = 5")
    assert second.exec("sharedByBoth") == 5


def test_global_sql_inside_a_with_block_runs_on_that_connection():
    conn = new_connection()
    with conn:
        cv._global_sql("viaSql = 4", None)
    assert conn.sql("viaSql") == 4


def test_python_called_by_script_works_in_the_calling_session():
    s = cv.Session()
    seen = {}

    def callback():
        seen["session"] = T.current_session_id()
        seen["x"] = cv._global_exec("x")                 # the caller's variable
        cv._global_vars({"setByCallback": 5})            # defined in the caller's session
        with new_connection() as conn:                   # with-blocks nest inside the call
            seen["inner"] = T.current_session_id() == T.connection_session_id(conn)
        return 1

    s.variable({"callback": cv.FunctionDef(callback), "x": 42})
    depth = T.context_depth()
    assert s.exec("callback()") == 1
    assert seen == {"session": T.session_id(s), "x": 42, "inner": True}
    assert s.exec("setByCallback") == 5
    assert T.context_depth() == depth


def test_a_call_from_script_drops_the_entries_its_python_left_open():
    s = cv.Session()
    entered = []

    def callback(leave_open):
        for _ in range(int(leave_open)):
            conn = new_connection()
            conn.__enter__()                             # never left
            entered.append(T.current_session_id())
        return T.current_session_id()

    s.variable({"callback": cv.FunctionDef(callback)})
    s.exec("callback(0)")                                # the thread's own context is made
    depth, caller = T.context_depth(), T.current_session_id()
    for leave_open in (0, 1, 3, 0):
        inner = s.exec(f"callback({leave_open})")
        assert inner == (entered[-1] if leave_open else T.session_id(s))
        assert T.context_depth() == depth and T.current_session_id() == caller
    assert len(entered) == 4


def test_contexts_captured_during_a_call_from_script_expire_with_it():
    import gc
    s = cv.Session()
    captured = []

    def callback():
        captured.extend([cv.EmptyContextImpl.create(), cv.MetaCodeContextImpl.create()])
        return 1

    s.variable({"callback": cv.FunctionDef(callback)})
    s.exec("callback()")
    del s
    gc.collect()                                         # the caller's session and heap are gone
    ended = "The engine call that this connection belonged to has ended."
    for ctx in captured:
        with pytest.raises(cv.InterfaceError, match=ended):
            with ctx:
                cv._global_exec("1")
    with pytest.raises(cv.InterfaceError, match=ended):
        captured[1].var("x")
