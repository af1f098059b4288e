"""Container classes: which class an engine value arrives as, their forms, types and
representations, conversion to Python values, iteration, tables (names, columns,
types, sharing) and objects that hold no engine value."""
import collections.abc
import re
import weakref

import pytest

import _corvalithcpp as cv

E = cv._global_exec
T = cv._values_testing


@pytest.fixture(autouse=True)
def type_cache():
    cv.pyobjs_init()


# script, class, form, type, repr
ARRIVALS = [
    ("1 2 3", cv.Vector, "VECTOR", "INT", "Vector([1,2,3], type=INT)"),
    ("2024.01.02 2024.01.03", cv.Vector, "VECTOR", "DATE", "Vector([2024.01.02,2024.01.03], type=DATE)"),
    ('(1, "a")', cv.AnyVector, "VECTOR", "ANY", "AnyVector((1,a))"),
    ("arrayVector(2 4, 1 2 3 4)", cv.ArrayVector, "VECTOR", "INT[]", "ArrayVector([[1,2],[3,4]], type=INT[])"),
    ("1:3", cv.Pair, "PAIR", "INT", "Pair(1 : 3, type=INT)"),
    ("matrix(1 2, 3 4)", cv.Matrix, "MATRIX", "INT", "Matrix(\n#0 #1\n-- --\n1  3\n2  4\n, type=INT)"),
    ("set(1 2)", cv.Set, "SET", "INT", "Set(set(1,2), type=INT)"),
    ("dict(`a`b, 1.5 2.5)", cv.Dictionary, "DICTIONARY", "DICTIONARY",
     "Dictionary(\na->1.5\nb->2.5\n, key_type=SYMBOL, val_type=DOUBLE)"),
    ("`a`b", cv.Vector, "VECTOR", "SYMBOL", "Vector([a,b], type=SYMBOL)"),
    ("[1m, -3d, duration(\"\")]", cv.Vector, "VECTOR", "DURATION", "Vector([1m,-3d,], type=DURATION)"),
]


@pytest.mark.parametrize("script,cls,form,type_name,text", ARRIVALS)
def test_engine_containers_arrive_as_their_class(script, cls, form, type_name, text):
    value = E(script)
    assert type(value) is cls
    assert str(value.form) == form and str(value.type) == type_name
    assert repr(value) == text
    assert value.type is not value.type and value.form is not value.form


def test_symbol_scalars_are_unknown_values():
    value = E("`a")
    assert type(value) is cv.Unknown and repr(value) == "Unknown(a)"
    assert str(value.form) == "SCALAR" and str(value.type) == "SYMBOL"


@pytest.mark.parametrize("script,method,expected", [
    ("1 2 3", "to_list", [1, 2, 3]),
    ("1:3", "to_list", [1, 3]),
    ("matrix(1 2, 3 4)", "to_list", [[1, 2], [3, 4]]),  # the columns
    ("arrayVector(2 3, 1 2 3)", "to_list", [[1, 2], [3]]),
    ("set(1 2)", "to_set", {1, 2}),
    ("dict(`a`b, 1 2)", "to_dict", {"a": 1, "b": 2}),
])
def test_conversion_to_python_containers(script, method, expected):
    assert getattr(E(script), method)() == expected


def test_any_vector_elements_stay_value_objects():
    items = E('(1, "a", 1 2)').to_list()
    assert [type(i) for i in items] == [cv.Int, cv.String, cv.Vector]


@pytest.mark.parametrize("script,expected", [
    ("1 2 3", ["Int(1)", "Int(2)", "Int(3)"]),
    ("1:3", ["Int(1)", "Int(3)"]),
    ("matrix(1 2, 3 4)", ["Vector([1,2], type=INT)", "Vector([3,4], type=INT)"]),
    ("set(1 2)", ["Int(1)", "Int(2)"]),
    ("dict(`a`b, 1 2)", ["Unknown(a)", "Unknown(b)"]),  # the keys
])
def test_iteration(script, expected):
    assert [repr(x) for x in E(script)] == expected


@pytest.mark.parametrize("share", [False, True])
def test_tables_iterate_their_rows_as_dictionaries(share):
    t = E("table(1 2 as a, `x`y as b)")
    if share:
        t.share("iteratedTable")  # read under the table's lock
    rows = list(t)
    assert [type(r) for r in rows] == [cv.Dictionary, cv.Dictionary]
    assert [{k: repr(v) for k, v in r.to_dict().items()} for r in rows] == [
        {"a": "Int(1)", "b": "Unknown(x)"}, {"a": "Int(2)", "b": "Unknown(y)"}]
    assert list(E("table(take(1, 0) as a)")) == []


@pytest.mark.parametrize("make,expected", [
    (lambda: iter(E("1 2")), ["Int(1)", "Int(2)"]),
    (lambda: iter(E("dict(`a`b, 1 2)").items()), ["AnyVector((a,1))", "AnyVector((b,2))"]),
], ids=["values", "dictionary items"])
def test_iterator_objects(make, expected):
    it = make()
    assert isinstance(it, collections.abc.Iterator) and iter(it) is it and it.__iter__() is it
    assert [repr(it.__next__()), repr(next(it))] == expected  # by name as by next()
    for end in (next, lambda i: i.__next__(), next):  # the end stays the end
        with pytest.raises(StopIteration):
            end(it)
    assert list(it) == []


@pytest.mark.parametrize("cls", [cv.Iterator, cv.DictionaryItemsIterator])
def test_iterators_that_hold_nothing_raise(cls):
    if cls is cv.Iterator:
        with pytest.raises(TypeError, match="No constructor defined"):
            cls()
    empty = cls.__new__(cls)
    for step in (next, lambda i: i.__next__(), list):
        with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
            step(empty)


@pytest.mark.parametrize("script", ['dict(["a", "b"], 1 2)', "dict(`a`b, 1.5 2.5)", "dict(3 1, `x`y)",
                                    "dict(2024.01.02 2024.01.03, 1 2)", "dict(1.5 2.5, true false)"])
def test_dictionary_items_are_vectors_of_the_keys_iteration_gives_and_their_values(script):
    d = E(script)
    pairs = list(d.items())
    assert [(type(p), len(p)) for p in pairs] == [(cv.AnyVector, 2)] * len(d)
    assert [(type(k), repr(k)) for k, _ in pairs] == [(type(k), repr(k)) for k in d]
    assert [repr(v) for _, v in pairs] == [repr(d[k]) for k in d]
    assert [[repr(x) for x in p.to_list()] for p in pairs] == [[repr(k), repr(d[k])] for k in d]


def _read(read, d, key):
    try:
        return "value", repr(read(d, key))
    except Exception as e:  # noqa: BLE001 - the outcome compared is the error itself
        return type(e), str(e)


class _Text(str):
    pass


class _OwnItems(cv.Dictionary):
    def __getitem__(self, key):
        return ("own", key)


TEXT_KEYS = 'dict(["a", "b"], 1.5 2.5)'


# d[key] goes through the class's slot (a str key straight to its text scalar);
# d.__getitem__(key) by name through the bound method and the general conversion.
@pytest.mark.parametrize("script, key", [
    (TEXT_KEYS, "a"), (TEXT_KEYS, "missing"), (TEXT_KEYS, ""), (TEXT_KEYS, _Text("b")), (TEXT_KEYS, 1),
    (TEXT_KEYS, ["a", "b"]), (TEXT_KEYS, ("a", "b")), (TEXT_KEYS, slice(0, 1)), (TEXT_KEYS, None),
    ("dict(`a`b, 1 2)", "b"), ("dict(3 1, `x`y)", 3), ("dict(3 1, `x`y)", "3"), ("dict(3 1, `x`y)", "x"),
    ("dict(2024.01.02 2024.01.03, 1 2)", "2024.01.03"), ('dict(["\u00e9t\u00e9"], [1])', "\u00e9t\u00e9"),
    ('dict(["a"], [1])', "\ud800"),
])
def test_dictionary_item_by_slot_and_by_name_agree(script, key):
    d = E(script)
    by_slot = _read(lambda v, k: v[k], d, key)
    assert by_slot == _read(lambda v, k: v.__getitem__(k), d, key)
    assert by_slot == _read(lambda v, k: cv.Dictionary.__getitem__(v, k), d, key)


def test_dictionary_reads_repeating_their_keys_across_dictionaries():
    # The same str objects read again and again, more of them than are kept, from
    # dictionaries of several key types, between changes of the pairs: each read as the
    # general path reads it.
    dicts = [E('dict(["a", "b", "c"], 1 2 3)'), E("dict(`a`b`x, 1.5 2.5 3.5)"), E("dict(1 2, 3 4)"),
             E('dict(["2024.01.02"], [7])'), E("dict(2024.01.02 2024.01.03, 5 6)")]
    keys = ["a", "b", "c", "x", "1", "2024.01.02", "zz", "".join(["a"])]
    for round_ in range(3):
        for d in dicts:
            for key in keys:
                assert _read(lambda v, k: v[k], d, key) == _read(lambda v, k: v.__getitem__(k), d, key)
        dicts[0]["a"] = 10 + round_
        assert int(dicts[0]["a"]) == 10 + round_
    fresh = [f"k{i}" for i in range(20)]   # new str objects, read once each
    d = cv.Dictionary.from_dict({k: i for i, k in enumerate(fresh)})
    assert [int(d[k]) for k in [f"k{i}" for i in range(20)]] == list(range(20))


def test_dictionary_item_of_objects_holding_nothing_and_of_subclasses():
    empty = cv.Dictionary.__new__(cv.Dictionary)
    for read in (lambda: empty["a"], lambda: empty.__getitem__("a"), lambda: cv.Dictionary()["a"]):
        with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
            read()
    assert _OwnItems()["k"] == ("own", "k")


def test_dictionary_objects_given_out_again_hold_their_own_values():
    # Dead dictionary objects are given out again over new values: each object shows
    # its own value, and weak references to a dead one are cleared before its reuse.
    outer = E('d = dict(STRING, ANY); for (i in 0..199) { d[string(i)] = dict(["v"], [i]) }; d')
    first = [outer[str(i)] for i in range(200)]
    dead = []
    refs = [weakref.ref(d, dead.append) for d in first]
    del first
    assert len(dead) == 200 and all(r() is None for r in refs)
    again = [outer[str(i)] for i in reversed(range(200))]
    assert [int(d["v"]) for d in again] == list(reversed(range(200)))
    assert all(r() is None for r in refs) and len(dead) == 200
    kept = again[5]
    del again
    assert int(kept["v"]) == 194 and type(kept) is cv.Dictionary


def test_dictionary_items_have_the_keys_of_their_start_and_values_read_when_reached():
    d = E("dict(STRING, INT)")
    d["a"], d["b"] = 1, 2
    items = iter(d.items())
    assert repr(next(items)) == "AnyVector((a,1))"
    d["b"], d["c"] = 20, 3  # a value changed after the start shows; a key added does not
    assert repr(next(items)) == "AnyVector((b,20))"
    with pytest.raises(StopIteration):
        next(items)
    assert {k.to_python(): v.to_python() for k, v in d.items()} == {"a": 1, "b": 20, "c": 3}
    assert list(E("dict(STRING, INT)").items()) == []
    with pytest.raises(cv.InterfaceError):
        cv.Dictionary().items()


def test_pairs_held_in_any_way_keep_their_key_and_value():
    """A pair still held (itself, by an iterator over it, an element of it) is not the next
    pair; a pair dropped by its loop may be."""
    d = E("dict(`a`b`c`d, 1 2 3 4)")
    items = iter(d.items())
    first = next(items)
    half_read = iter(next(items))
    next(half_read)
    third = next(items)[1]
    for _ in items:
        pass
    assert (repr(first), repr(next(half_read)), repr(third)) == ("AnyVector((a,1))", "Int(2)", "Int(3)")
    assert [(str(k), v.to_python()) for k, v in d.items()] == [("a", 1), ("b", 2), ("c", 3), ("d", 4)]


def test_a_dropped_pair_or_iterator_that_has_weak_references_is_not_given_out_again():
    """Dropped pairs and Iterator objects are given out again only when nothing reaches
    them, weak references included: a weak reference dies with its object."""
    items = iter(cv.Dictionary.from_dict({"a": 1, "b": 2}).items())
    pair = next(items)
    ref = weakref.ref(pair)
    del pair
    assert ref().to_list() == ["a", 1]
    following = next(items)
    assert ref() is None and following.to_list() == ["b", 2]
    vector = E("1 2 3")
    first = iter(vector)
    ref = weakref.ref(first)
    del first
    again = iter(E("4 5"))
    assert ref() is None and [v.to_python() for v in again] == [4, 5]


@pytest.mark.parametrize("cls,form", [
    (cv.Vector, "VECTOR"), (cv.AnyVector, "VECTOR"), (cv.ArrayVector, "VECTOR"), (cv.Pair, "PAIR"),
    (cv.Matrix, "MATRIX"), (cv.Set, "SET"), (cv.Dictionary, "DICTIONARY"), (cv.Table, "TABLE"),
])
def test_empty_objects_know_their_form_and_refuse_the_rest(cls, form):
    empty = cls()
    assert str(empty.form) == form
    for use in (str, repr, len, hash, lambda v: v.is_null(), lambda v: iter(v)):
        with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
            use(empty)
    if cls is cv.Dictionary:
        assert str(empty.type) == "DICTIONARY"
    else:
        with pytest.raises(cv.InterfaceError):
            empty.type


@pytest.mark.parametrize("cls,method", [(cv.Vector, "to_list"), (cv.Matrix, "to_list"), (cv.Pair, "to_list"),
                                        (cv.Set, "to_set"), (cv.Dictionary, "to_dict"), (cv.Table, "to_pandas")])
def test_conversions_of_empty_objects(cls, method):
    with pytest.raises(cv.InterfaceError, match="Invalid Reference of Object."):
        getattr(cls(), method)()


def test_static_factories_test_their_data_first():
    with pytest.raises(cv.DataError, match="need convert from python list."):
        cv.Vector.from_list((1, 2))
    with pytest.raises(cv.DataError, match="need convert from python tuple."):
        cv.Vector.from_tuple([1, 2])
    with pytest.raises(cv.DataError, match="need convert from numpy ndarray."):
        cv.Matrix.from_numpy([1, 2])
    with pytest.raises(cv.DataError, match="need convert from python set."):
        cv.Set.from_set([1])
    with pytest.raises(cv.DataError, match="need convert from python dict."):
        cv.Dictionary.from_dict([1])
    with pytest.raises(cv.DataError, match="need convert from pandas DataFrame."):
        cv.Table.from_pandas({})
    # The data is tested before the type argument is parsed.
    with pytest.raises(cv.DataError, match="need convert from python list."):
        cv.Vector.from_list("text", type="NO SUCH TYPE")
    with pytest.raises(TypeError):
        cv.AnyVector.from_list([1], type="INT")


# class, factory, data, its keyword-only arguments, what the repr of the keyword form's result shows
KEYWORD_ONLY_FACTORIES = [
    ("Vector", "from_list", lambda: [1, 2], {"type": "INT"}, "type=INT"),
    ("Vector", "from_tuple", lambda: (1, 2), {"type": "SHORT"}, "type=SHORT"),
    ("Vector", "from_numpy", lambda: np.array([1, 2]), {"type": "DOUBLE"}, "type=DOUBLE"),
    ("ArrayVector", "from_list", lambda: [[1], [2, 3]], {"type": "INT[]"}, "type=INT[]"),
    ("ArrayVector", "from_tuple", lambda: ([1], [2, 3]), {"type": "LONG[]"}, "type=LONG[]"),
    ("ArrayVector", "from_numpy", lambda: np.array([np.array([1]), np.array([2, 3])], dtype=object),
     {"type": "INT[]"}, "type=INT[]"),
    ("Matrix", "from_numpy", lambda: np.ones((2, 2)), {"type": "FLOAT"}, "type=FLOAT"),
    ("Set", "from_set", lambda: {1, 2}, {"type": "INT"}, "type=INT"),
    ("Dictionary", "from_dict", lambda: {"a": 1}, {"key_type": "SYMBOL", "val_type": "DOUBLE"},
     "key_type=SYMBOL, val_type=DOUBLE"),
]


@pytest.mark.parametrize("cls,factory,data,keywords,made", KEYWORD_ONLY_FACTORIES)
def test_type_arguments_are_keyword_only(cls, factory, data, keywords, made):
    make = getattr(getattr(cv, cls), factory)
    assert made in repr(make(data(), **keywords))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        make(data(), *keywords.values())


def test_table_types_and_share_readonly_are_keyword_only():
    frame = pd.DataFrame({"a": [1, 2]})
    assert str(cv.Table.from_pandas(frame, types={"a": "INT"}).types["a"]) == "INT"
    with pytest.raises(TypeError, match="incompatible function arguments"):
        cv.Table.from_pandas(frame, {"a": "INT"})
    with pytest.raises(TypeError, match="incompatible function arguments"):
        make_table().share("positionallyShared", True)
    assert make_table().share("keywordShared", readonly=True).is_shared


# ---- tables -----------------------------------------------------------------------------


def make_table(name="trades", pending=False):
    return T.table(["sym", "price"], [E("`a`b"), E("1.5 2.5")], name, pending)


def test_table_name_types_columns_and_text():
    t = make_table()
    assert type(t) is cv.Table and t.name == "trades" and str(t.form) == "TABLE"
    assert {k: str(v) for k, v in t.types.items()} == {"sym": "SYMBOL", "price": "DOUBLE"}
    assert repr(t.price) == "Vector([1.5,2.5], type=DOUBLE)"
    assert repr(t) == str(t)
    assert str(t["price"]) == "[1.5,2.5]"


def test_missing_columns_are_attribute_errors():
    t = make_table()
    with pytest.raises(AttributeError, match="no column 'volume'"):
        t.volume
    assert not hasattr(t, "volume")
    assert t.name == "trades"  # methods and properties come before columns


@pytest.mark.parametrize("name,pending,kept", [
    ("trades", False, True),
    ("", False, False),           # an empty name is always replaced
    ("bad name", True, False),    # a name still to be checked must be a variable name
    ("goodName", True, True),
    ("bad name", False, True),    # a checked name is kept as it is
])
def test_tables_get_a_variable_name_when_wrapped(name, pending, kept):
    t = make_table(name, pending)
    if kept:
        assert t.name == name
    else:
        assert re.fullmatch(r"[a-f][0-9a-f]{3}", t.name)  # a generated four-character variable name


def test_share_returns_the_same_object_and_shares_the_table():
    t = make_table()
    assert not t.is_shared
    assert t.share("sharedTrades") is t
    assert t.is_shared
    assert str(E("sharedTrades")) == str(t)
    with pytest.raises(Exception):
        make_table().share("sharedTrades")  # the name is taken


# A third column of each kind a shared table's readers take without its lock: its type,
# the script of its values for rows (a range), and what the query returns of row 7.
THIRD_COLUMNS = [
    (None, None, None),
    ("SYMBOL", 'symbol("s" + string({}))', "s7"),
    ("STRING", '"text " + string({})', "text 7"),
    ("UUID", 'uuid("00000000-0000-0000-0000-" + lpad(string({}), 12, "0"))', "00000000-0000-0000-0000-000000000007"),
    ("ANY", "loop(x -> x * 2, {})", "14"),
    ("INT[]", "loop(x -> x + (0..(x % 3)), {})", "[7,8]"),
]


@pytest.mark.parametrize("third_type,third,seventh", THIRD_COLUMNS,
                         ids=["fixed-width", "symbol", "string", "uuid", "any", "array"])
def test_a_query_of_a_shared_table_does_not_wait_for_an_append_in_progress(third_type, third, seventh):
    # An engine thread holds the shared table's lock, as an append in progress does, and
    # calls a Python function that waits until the query below has answered: the query
    # answers with the rows appended before, without waiting for the lock.
    names, types, values, more = "`k`v", '"INT", "DOUBLE"', "1..5, 1.5 * (1..5)", ""
    if third:
        names, types = names + "`e", types + f', "{third_type}"'
        values, more = values + ", " + third.format("1..5"), ", " + third.format("6..7")
    E(f"t = table(1:0, {names}, [{types}]); tableInsert(t, {values}); share t as appendingTable")
    try:
        check_a_query_does_not_wait(E("appendingTable"), third, seventh, more)
    finally:
        E("undef(`appendingTable, SHARED)")


def check_a_query_does_not_wait(t, third, seventh, more):
    import threading
    E("tableInsert(appendingTable, 6 7, 9.0 10.5" + more + ")")
    assert E("exec count(*) from appendingTable") == 7
    answered = threading.Event()
    waited = []
    f = cv.FunctionDef(lambda: waited.append(answered.wait(60)))

    def query():
        rows = E("select * from appendingTable")
        answer = (E("exec count(*) from appendingTable"), E("exec sum(v) from appendingTable"),
                  str(E("(exec e from appendingTable)[6]")) if third else None)
        answered.set()
        return answer, rows

    (seen, rows) = T.call_holding_table_lock(t, f, query)
    assert waited == [True]
    assert seen == (7, 42.0, seventh)
    assert len(rows) == 7
    E("tableInsert(appendingTable, 8, 12.0" + (", " + third.format("8..8") if third else "") + ")")
    assert E("exec count(*) from appendingTable") == 8


def test_empty_table_objects():
    empty = cv.Table()
    for use in (lambda t: t.name, lambda t: t.types, lambda t: t.is_shared, lambda t: t.share("x"), str):
        with pytest.raises(cv.InterfaceError):
            use(empty)
    with pytest.raises(RuntimeError, match="is not allowed"):
        empty.price


# ---- building containers from Python data and converting them back ---------------------

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")


@pytest.mark.parametrize("make,cls,text", [
    (lambda: cv.Vector.from_list([1, 2, 3]), cv.Vector, "Vector([1,2,3], type=LONG)"),
    (lambda: cv.Vector.from_list([1, 2], type="INT"), cv.Vector, "Vector([1,2], type=INT)"),
    (lambda: cv.Vector.from_list([1, 2], type=cv.create_type_enum(37, 2)), cv.Vector,
     "Vector([1.00,2.00], type=DECIMAL32(2))"),
    (lambda: cv.Vector.from_tuple((1.5, None)), cv.Vector, "Vector([1.5,], type=DOUBLE)"),
    (lambda: cv.Vector.from_numpy(np.array([1, 2], dtype=np.int32)), cv.Vector, "Vector([1,2], type=INT)"),
    # The class follows the vector made, not the class whose method was called.
    (lambda: cv.Vector.from_list([[1, 2], [3]], type="INT[]"), cv.ArrayVector, "ArrayVector([[1,2],[3]], type=INT[])"),
    (lambda: cv.AnyVector.from_list([1, "a", [2, 3]]), cv.AnyVector, "AnyVector((1,a,[2,3]))"),
    (lambda: cv.AnyVector.from_tuple((1,)), cv.AnyVector, "AnyVector((1))"),
    (lambda: cv.ArrayVector.from_list([[1, 2], [3]]), cv.ArrayVector, "ArrayVector([[1,2],[3]], type=LONG[])"),
    (lambda: cv.Matrix.from_numpy(np.array([[1, 2], [3, 4]])), cv.Matrix,
     "Matrix(\n#0 #1\n-- --\n1  2\n3  4\n, type=LONG)"),
    (lambda: cv.Set.from_set({7}), cv.Set, "Set(set(7), type=LONG)"),
    (lambda: cv.Dictionary.from_dict({"a": 1.5}), cv.Dictionary,
     "Dictionary(\na->1.5\n, key_type=STRING, val_type=DOUBLE)"),
    (lambda: cv.Dictionary.from_dict({}, key_type="STRING", val_type="INT"), cv.Dictionary,
     "Dictionary(\n, key_type=STRING, val_type=INT)"),
])
def test_static_factories(make, cls, text):
    value = make()
    assert type(value) is cls and repr(value) == text


def test_static_factory_errors_of_the_conversion():
    with pytest.raises(cv.DataError, match="Cannot create a Vector from numpy.ndarray with dimension greater than 1."):
        cv.Vector.from_numpy(np.array([[1, 2], [3, 4]]))
    with pytest.raises(cv.DataError, match="Empty Dictionary creation requires a specific type."):
        cv.Dictionary.from_dict({})
    with pytest.raises(cv.DataError, match="Conversion failed. Specify a valid type."):
        cv.Vector.from_list([1], type=[])


def test_numpy_and_pandas_conversions():
    assert E("1 2 3").to_numpy().tolist() == [1, 2, 3]
    assert E("matrix(1 2, 3 4)").to_numpy().tolist() == [[1, 3], [2, 4]]  # rows of the columns 1 2 and 3 4
    rows = E("arrayVector(2 3, 1 2 3)").to_numpy()
    assert rows.dtype == object and [r.tolist() for r in rows] == [[1, 2], [3]]
    frame = pd.DataFrame({"a": [1, 2], "b": [1.5, 2.5]})
    t = cv.Table.from_pandas(frame)
    assert type(t) is cv.Table and t.name.isidentifier()
    assert {k: str(v) for k, v in t.types.items()} == {"a": "LONG", "b": "DOUBLE"}
    assert t.to_pandas().equals(frame)
    typed = cv.Table.from_pandas(frame, types={"a": "INT"})
    assert str(typed.types["a"]) == "INT"
    numbered = cv.Table.from_pandas(pd.DataFrame({"2024": [1, 2]}), types={2024: "SHORT"})  # keys read as str(key)
    assert str(numbered.types["2024"]) == "SHORT"
    with pytest.raises(TypeError):
        cv.Table.from_pandas(frame, types=None)


def test_python_lists_as_operands_and_masks():
    assert str(cv.Int(1) + [1, 2]) == "[2,3]" and str([1, 2] + cv.Int(1)) == "[2,3]"
    v = E("1 2 3 4 5")
    v[[True, False, True, False, False]] = 0
    assert str(v) == "[0,2,0,4,5]"
    v[[1, 3]] = 9
    assert str(v) == "[0,9,0,9,5]"


# script over x = [5m, 2H, -1d, 30s, null], its printed result
DURATION_VECTOR_CASES = [
    ("x[1]", "2H"),
    ("x[1 3]", "[2H,30s]"),
    ("size(x)", "5"),
    ("isNull(x)", "[false,false,false,false,true]"),
    # a null duration compares as the smallest, as every null does
    ("x == 120m", "[false,true,false,false,false]"),
    ("x > 1m", "[true,true,false,false,false]"),
    ("x[x < 1H]", "[5m,-1d,30s,]"),
    ("2024.01.02T00:00:00 + x", "[2024.01.02T00:05:00,2024.01.02T02:00:00,2024.01.01T00:00:00,2024.01.02T00:00:30,]"),
    ("string(x)", "[5m,2H,-1d,30s,]"),
    ("duration([\"5m\", \"\", \"2y\"])", "[5m,,2y]"),
    ("append!(copy(x), 7ns)", "[5m,2H,-1d,30s,,7ns]"),
    ("take(1w, 2)", "[1w,1w]"),
    ("reverse(x)", "[,30s,-1d,2H,5m]"),
    ("table(x as d).d", "[5m,2H,-1d,30s,]"),
]


@pytest.mark.parametrize("script,printed", DURATION_VECTOR_CASES)
def test_duration_vectors_hold_durations_of_any_unit(script, printed):
    s = cv.Session()
    s.exec("x = [5m, 2H, -1d, 30s, duration(\"\")]")
    assert str(s.exec(script)) == printed


def test_duration_vectors_convert_from_text_and_survive_dumps():
    v = cv.convert_vector(["1m", None, "-2B"], 0, "DURATION")
    assert repr(v) == "Vector([1m,,-2B], type=DURATION)"
    back = cv.loads(cv.dumps(v))
    assert repr(back) == repr(v) and cv.dumps(back) == cv.dumps(v)
    assert str(E("x[0]", {"x": back})) == "1m"
    with pytest.raises(Exception, match="Cannot convert DURATION to numpy ndarray."):
        v.to_numpy()
