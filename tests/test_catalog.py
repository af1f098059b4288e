"""Catalogs and schemas from Python: a catalog connection creates, lists, opens and drops
the schemas of its catalog (each one a partitioned database), a schema creates, loads,
truncates and drops its tables, the engine's catalog functions refuse misuse with
clear texts, and catalogs live on in the data root for the next process."""
import os
import subprocess
import sys
import textwrap

import pytest

import _corvalithcpp as cv
from conftest import MODULE_DIR, ROOT, restarted_at_home, run_python


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    """The runtime restarted with a home of its own: catalogs go under <home>/data."""
    for path in restarted_at_home(tmp_path_factory, "cathome"):
        cv.pyobjs_init()
        yield path


@pytest.fixture
def s(home):
    return cv.Session()


_counter = [0]


def fresh(prefix):
    _counter[0] += 1
    return f"{prefix}{_counter[0]}"


@pytest.fixture
def catalog(s):
    """A new, empty catalog."""
    name = fresh("cat")
    s.exec(f'createCatalog("{name}")')
    return name


@pytest.fixture
def conn(catalog):
    return cv.CatalogConnectionImpl.connect(catalog)


def make_schema(conn, url, engine="OLAP", scheme=None, atomic="TRANS"):
    return conn.create_schema(url=url, engine=engine, partition_type=cv.VALUE,
                              partition_scheme=scheme if scheme is not None else [1, 2, 3], locations=None,
                              atomic=atomic)


def path_of(schema):
    """The database path a schema's handle holds (its text is DB[<path>])."""
    text = str(schema.get_handle())
    assert text.startswith("DB[") and text.endswith("]"), text
    return text[3:-1]


def directory_of(home, path):
    assert path.startswith("dfs://")
    return home / "data" / path[len("dfs://"):]


def data_entries(home):
    return sorted(os.listdir(home / "data")) if (home / "data").exists() else []


def test_get_schema_and_drop_schema_act_on_the_named_schema_only(home, s, catalog, conn):
    schemas = {}
    for name in ("s1", "s2", "s3"):
        sch = make_schema(conn, name)
        sch.create_partitioned_table(s.exec("table(1:0, `k`v, [INT, DOUBLE])"), "t", "k")
        s.variable({"pt": sch.get_table("t")})
        s.exec(f"append!(pt, table(1 2 3 as k, take({len(schemas) + 1}.0, 3) as v))")
        schemas[name] = path_of(sch)
    assert len(set(schemas.values())) == 3
    assert path_of(conn.get_schema("s2")) == schemas["s2"]
    conn.drop_schema("s2")
    assert not directory_of(home, schemas["s2"]).exists()
    assert conn.list_schema() == ["s1", "s3"]
    assert not conn.exists_schema("s2")
    for name, value in (("s1", 1.0), ("s3", 3.0)):
        sch = conn.get_schema(name)
        assert path_of(sch) == schemas[name]
        assert sch.list_table() == ["t"]
        assert sch.get_table("t").to_pandas()["v"].tolist() == [value] * 3
    with pytest.raises(cv.OperationalError) as e:
        conn.get_schema("s2")
    assert str(e.value) == f"The schema [s2] does not exist in catalog [{catalog}]."
    with pytest.raises(cv.OperationalError) as e:
        conn.drop_schema("s2")
    assert str(e.value) == f"The schema [s2] does not exist in catalog [{catalog}]."


@pytest.mark.parametrize("engine, expected", [("OLAP", cv.StorageType.OLAP), ("TSDB", cv.StorageType.TSDB),
                                              ("PKEY", cv.StorageType.PKEY)])
def test_the_engine_keyword_sets_the_storage_type(s, conn, engine, expected):
    sch = make_schema(conn, "t1", engine=engine, scheme=s.exec("2024.01.01 + (0..2)"), atomic="CHUNK")
    assert sch.get_engine_type() == expected
    assert conn.get_schema("t1").get_engine_type() == expected


def test_oltp_is_refused_as_a_database_engine(home, conn):
    before = data_entries(home)
    with pytest.raises(RuntimeError, match="^OLTP is not a database engine; use the OLTP store.$"):
        make_schema(conn, "t1", engine="OLTP")
    assert conn.list_schema() == []
    assert data_entries(home) == before


def test_tables_of_a_schema(s, conn):
    sch = make_schema(conn, "q", engine="TSDB", scheme=s.exec("2024.01.01 + (0..2)"))
    assert sch.list_table() == []
    template = s.exec("table(1:0, `ts`sym`price, [TIMESTAMP, SYMBOL, DOUBLE])")
    quotes = sch.create_partitioned_table(template, "quotes", "ts", None, ["sym", "ts"])
    assert isinstance(quotes, cv.Table)
    s.variable({"pt": quotes})
    s.exec("append!(pt, table(2024.01.02T10:00:00.000 2024.01.03T11:00:00.000 as ts, `A`B as sym, 1.5 2.5 as price))")
    back = sch.get_table("quotes").to_pandas()
    assert back["sym"].tolist() == ["A", "B"] and back["price"].tolist() == [1.5, 2.5]
    # The handle goes first, then the arguments given; a refusal is a DatabaseError.
    with pytest.raises(cv.DatabaseError, match="^A TSDB table needs sortColumns.$"):
        sch.create_dimension_table(s.exec("table(1:0, `k`v, [INT, DOUBLE])"), "ref")
    ref = sch.create_dimension_table(s.exec("table(1:0, `k`v, [INT, DOUBLE])"), "ref", None, "k")
    assert isinstance(ref, cv.Table)
    assert sch.list_table() == ["quotes", "ref"]
    assert sch.exists_table("quotes") and not sch.exists_table("Quotes") and not sch.exists_table("quote")
    sch.truncate_table("quotes")
    assert len(sch.get_table("quotes")) == 0
    assert sch.list_table() == ["quotes", "ref"]
    sch.drop_table("ref")
    assert sch.list_table() == ["quotes"]
    with pytest.raises(RuntimeError, match="Table 'ref' does not exist in database"):
        sch.get_table("ref")


def test_a_dimension_table_from_two_arguments(s, conn):
    sch = make_schema(conn, "olap")
    ref = sch.create_dimension_table(s.exec("table(1:0, `k`v, [INT, DOUBLE])"), "ref")
    assert isinstance(ref, cv.Table)
    s.variable({"ref": ref})
    s.exec("append!(ref, table(1 2 as k, 0.5 1.5 as v))")
    assert sch.get_table("ref").to_pandas()["v"].tolist() == [0.5, 1.5]
    assert sch.list_table() == ["ref"]


def test_schemas_are_case_sensitive_and_exact(conn):
    assert conn.list_schema() == []
    make_schema(conn, "Abc")
    assert conn.exists_schema("Abc")
    assert not conn.exists_schema("abc") and not conn.exists_schema("Ab")
    with pytest.raises(cv.OperationalError):
        conn.get_schema("abc")


@pytest.mark.parametrize("url", ["../evil", "a/b", "..", "x y"])
def test_a_url_that_is_no_database_name_is_refused_before_anything_exists(home, s, conn, url):
    before = data_entries(home)
    with pytest.raises(RuntimeError) as e:
        make_schema(conn, url)
    assert str(e.value).startswith("Invalid database name 'dfs://__") and url in str(e.value)
    assert data_entries(home) == before
    assert conn.list_schema() == []


def test_a_second_schema_of_the_same_url_is_refused_and_leaves_an_unnamed_database(home, catalog, conn):
    first = make_schema(conn, "dup")
    before = set(data_entries(home))
    with pytest.raises(RuntimeError, match=f"^Schema 'dup' already exists in catalog '{catalog}'.$"):
        make_schema(conn, "dup")
    assert conn.list_schema() == ["dup"]
    assert path_of(conn.get_schema("dup")) == path_of(first)
    unnamed = set(data_entries(home)) - before
    assert len(unnamed) == 1 and next(iter(unnamed)).startswith(f"__{catalog}_dup_")


def test_create_schema_needs_all_six_keywords_and_calls_nothing_before(home, conn):
    before = data_entries(home)
    with pytest.raises(KeyError):
        conn.create_schema(url="k", engine="OLAP", partition_type=cv.VALUE, partition_scheme=[1], locations=None)
    with pytest.raises(cv.DataError, match="^Cannot convert "):
        conn.create_schema(url="k", engine="OLAP", partition_type=cv.VALUE, partition_scheme=object(),
                           locations=None, atomic="TRANS")
    assert data_entries(home) == before


@pytest.mark.parametrize("script, message", [
    ('createCatalog("{c}")', "Catalog '{c}' already exists."),
    ('dropCatalog("{c}")', "Catalog '{c}' still has schemas."),
    ('setDefaultCatalog("nope")', "Catalog 'nope' does not exist."),
    ('createCatalog("bad-name")', "Invalid catalog name 'bad-name'."),
])
def test_catalog_functions_refuse_misuse(s, catalog, conn, script, message):
    make_schema(conn, "x")
    with pytest.raises(RuntimeError) as e:
        s.exec(script.format(c=catalog))
    assert str(e.value).startswith(message.format(c=catalog))


def test_the_current_catalog_belongs_to_the_session(catalog, conn):
    assert str(cv.Session().exec("getCurrentCatalog()")) == ""
    default_before = str(cv._global_exec("getCurrentCatalog()"))
    with conn:
        assert str(cv._global_exec("getCurrentCatalog()")) == catalog
    assert str(cv._global_exec("getCurrentCatalog()")) == default_before
    assert str(conn.session().exec("getCurrentCatalog()")) == catalog


def test_drop_database_by_script_removes_the_schema(s, conn):
    sch = make_schema(conn, "viaScript")
    s.exec(f'dropDatabase("{path_of(sch)}")')
    assert not conn.exists_schema("viaScript")
    assert conn.list_schema() == []


def test_a_schema_outlives_its_connection_object(s, conn):
    sch = make_schema(conn, "kept")
    del conn
    import gc
    gc.collect()
    sch.create_dimension_table(s.exec("table(1:0, `k, [INT])"), "d")
    assert sch.list_table() == ["d"]


def test_connecting_to_an_unknown_catalog_fails(s):
    with pytest.raises(cv.OperationalError) as e:
        cv.CatalogConnectionImpl.connect("noSuchCatalog")
    assert str(e.value) == "The catalog [noSuchCatalog] does not exist."


def test_the_classes_are_registered_as_bindings(conn):
    assert isinstance(conn, cv.BaseConnectionImpl)
    sch = make_schema(conn, "reg")
    assert not isinstance(sch, cv.BaseConnectionImpl)
    for cls in (cv.CatalogConnectionImpl, cv.SchemaImpl):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(TypeError):
        cv.CatalogConnectionImpl.connect(catalog="x")
    names = [n for n in dir(cv) if n in ("OLTPConnectionImpl", "CatalogConnectionImpl", "SchemaImpl")]
    assert sorted(names) == ["CatalogConnectionImpl", "OLTPConnectionImpl", "SchemaImpl"]


def test_catalogs_schemas_and_tables_survive_into_a_new_process(home, s):
    catalogs = [fresh("persistA"), fresh("persistB")]
    for c in catalogs:
        s.exec(f'createCatalog("{c}")')
    conn = cv.CatalogConnectionImpl.connect(catalogs[0])
    for name in ("zz", "aa", "mm"):
        make_schema(conn, name)
    sch = conn.get_schema("aa")
    for t in ("t2", "t1"):
        sch.create_dimension_table(s.exec("table(1:0, `k, [INT])"), t)
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(["-home", {str(home)!r}])
        all = [str(c) for c in cv._global_exec("getAllCatalogs()")]
        print([c for c in all if c in {catalogs!r}])
        conn = cv.CatalogConnectionImpl.connect({catalogs[0]!r})
        print(conn.list_schema())
        print(conn.get_schema("aa").list_table())
    """)
    assert out.splitlines() == [str(catalogs), "['zz', 'aa', 'mm']", "['t2', 't1']"]


def test_two_processes_changing_catalogs_at_once_lose_nothing(home):
    code = textwrap.dedent(f"""
        import sys
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(["-home", {str(home)!r}])
        prefix = sys.argv[1]
        s = cv.Session()
        for i in range(25):
            s.exec(f'createCatalog("{{prefix}}{{i}}")')
    """)
    env = dict(os.environ, PYTHONPATH=MODULE_DIR)
    children = [subprocess.Popen([sys.executable, "-c", code, p], cwd=ROOT, env=env, stderr=subprocess.PIPE, text=True)
                for p in ("procA", "procB")]
    for child in children:
        _, err = child.communicate(timeout=120)
        assert child.returncode == 0, err
    names = {str(c) for c in cv._global_exec("getAllCatalogs()")}
    assert {f"{p}{i}" for p in ("procA", "procB") for i in range(25)} <= names


def test_catalog_and_database_objects_refuse_use_after_the_runtime_stopped(tmp_path):
    out = run_python(f"""
        import _corvalithcpp as cv
        cv.pyobjs_init(); cv.cr_init(["-home", {str(tmp_path)!r}])
        s = cv.Session()
        s.exec('createCatalog("c")')
        conn = cv.CatalogConnectionImpl.connect("c")
        sch = conn.create_schema(url="s", engine="OLAP", partition_type=cv.VALUE, partition_scheme=[1, 2],
                                 locations=None, atomic="TRANS")
        t = sch.create_partitioned_table(s.exec("table(1:0, `k, [INT])"), "t", "k")
        s.exec('db = database("dfs://plain", VALUE, 1 2); pt = createPartitionedTable(db, table(1 2 as k), "t", "k")')
        cv.cr_uninit()
        calls = [conn.list_schema, lambda: conn.get_schema("s"), sch.list_table, lambda: sch.truncate_table("t"),
                 sch.get_engine_type, lambda: len(t), lambda: s.exec("getTables(db)"),
                 lambda: s.exec("append!(pt, table(1 as k))"), lambda: s.exec("exec count(*) from pt")]
        # Refused while the runtime is stopped, and still refused once another one runs.
        for restart in (False, True):
            if restart:
                cv.cr_init(["-home", {str(tmp_path)!r}])
            for call in calls:
                try:
                    call()
                    print("used")
                except Exception as e:
                    print(e)
        # What the restarted runtime opens works.
        print(cv.CatalogConnectionImpl.connect("c").get_schema("s").list_table())
        print(s.exec('exec count(*) from loadTable("dfs://plain", "t")'))
    """)
    lines = out.splitlines()
    assert len(lines) == 20 and all(line.startswith("The engine runtime has been stopped.") for line in lines[:-2]), lines
    assert lines[-2:] == ["['t']", "0"]
