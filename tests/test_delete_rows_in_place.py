"""Removing rows of a table in place (delete, erase!, removeHead!, removeTail!): every kind
of table that removes rows, with a column of every type, ends as the rows it kept, in
order, whatever was removed; a keyed table's index follows the rows, so that each kept key
still finds its own row and a removed key comes back as a new row; a column another holder
sees (a table that shares it, a reader's view) is not changed under it."""
import pytest

import _corvalithcpp as cv
from conftest import unique_name


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


ROWS = 60
# A column of each type, of rows i = 0..ROWS-1, each row's value its own (so that a row
# moved to the wrong place shows), some nulls among them.
COLUMNS = {
    "k": "int(i)",
    "ts": "2024.01.01T00:00:00.000 + i * 1000",
    "x": "double(i) / 4",
    "b": "bool(i % 2)",
    "c": "char(i % 100)",
    "h": "short(i - 30)",
    "l": "iif(i % 11 == 3, long(NULL), long(i) * 1000000007)",
    "f": "float(i / 8.0)",
    "dt": "2020.01.01 + i",
    "nts": "2024.01.01T00:00:00.000000000 + i",
    "s": "'a text longer than fifteen bytes, of row ' + string(i)",
    "short": "iif(i % 7 == 2, '', string(i))",
    "sy": "symbol('symbol ' + string(i % 13))",
    "bl": "blob('the bytes of row ' + string(i))",
    "u": "uuid('5d212a78-cc48-e3b1-4235-' + string(100000000000 + i))",
    "ip": "ipaddr('10.0.' + string(i / 256) + '.' + string(i % 256))",
    "i128": "int128('e1671797c52e15f7633' + string(1000000000000 + i))",
    "d32": "decimal32(i, 2)",
    "d64": "decimal64(i * 3, 4)",
    "d128": "decimal128(i * 7, 6)",
    "av": "arrayVector(cumsum(i % 3), double(0..(sum(i % 3) - 1)))",
    "avi": "arrayVector(cumsum(1 + i % 4), int(0..(sum(1 + i % 4) - 1)))",
    "avs": "arrayVector(cumsum(1 + i % 2), symbol('e' + string(0..(sum(1 + i % 2) - 1))))",
    "a": "each(def(r) { if (r % 3 == 0) return r; if (r % 3 == 1) return 'any ' + string(r); return [r, r + 1] }, i)",
}
SOURCE = (f"i = 0..{ROWS - 1}; src = table(" + ", ".join(f"{v} as {k}" for k, v in COLUMNS.items()) + ")")

# Each kind of table that removes rows in place: the script that makes it from `src`, and
# whether it has keys.
KINDS = {
    "plain": ("table(src)", False),
    "keyed": ("keyedTable(`k, src)", True),
    "indexed": ("indexedTable(`k, src)", True),
    "latest keyed": ("latestKeyedTable(`k, `ts, src)", True),
    "latest indexed": ("latestIndexedTable(`k, `ts, src)", True),
    "shared": ("table(src)", False),
    "shared keyed": ("keyedTable(`k, src)", True),
}
SHARED = {"shared", "shared keyed"}

# Each removal: the change of table {t}, and the rows it keeps as a BOOL mask over them
# (evaluated before the change).
REMOVALS = {
    "delete where": ("delete from {t} where k % 3 == 1 or k in 0 1 59", "!(k % 3 == 1 or k in 0 1 59)"),
    "delete one row": ("delete from {t} where k == 5", "k != 5"),
    "delete a run of rows": ("delete from {t} where k >= 10 and k <= 40", "k < 10 or k > 40"),
    "delete every row": ("delete from {t}", "k != k"),
    "delete no row": ("delete from {t} where k < 0", "k >= 0"),
    "erase! positions out of order": ("erase!({t}, [40, 7, 8, 7, 9, 0, 59])", "!(k in 40 7 8 9 0 59)"),
    "erase! mask": ("erase!({t}, (exec k % 4 == 2 from {t}))", "k % 4 != 2"),
    "removeHead!": ("removeHead!({t}, 4)", "k >= 4"),
    "removeTail!": ("removeTail!({t}, 3)", "k < 57"),
}

# Whether two tables hold the same columns of the same values, each column of the table's
# length, and which columns differ.
SAME = """def differing(a, b) {
    if (!eqObj(columnNames(a), columnNames(b))) return ["the column names"]
    out = array(STRING, 0)
    for (name in columnNames(b)) {
        c = a[name]
        if (size(a) != size(b) or size(c) != size(b) or !eqObj(c, b[name])) out.append!(name)
    }
    return out
}"""


def run_case(kind, removal):
    make, keyed = KINDS[kind]
    change, keep = REMOVALS[removal]
    s = cv.Session()
    s.exec(SOURCE)
    s.exec(SAME)
    t = "t"
    s.exec(f"t = {make}")
    if kind in SHARED:
        t = unique_name("deleted")
        s.exec(f"share t as {t}")
    s.exec(f"before = select * from {t}; kept = exec {keep} from before")
    s.exec("expected = before[at(kept)]; gone = before[at(!kept)]")
    s.exec(change.format(t=t))
    assert [str(c) for c in s.exec(f"differing({t}, expected)")] == [], "the rows kept"
    # Every kept key updates its own row; a removed key comes back as a new row. A plain
    # table appends both.
    s.exec("u = select * from expected; u[`x] = u.x + 1000.0; u[`ts] = temporalAdd(u.ts, 1, `d)")
    s.exec(f"{t}.append!(u); {t}.append!(gone)")
    s.exec(("final = select * from u" if keyed else "final = select * from expected; final.append!(u)")
           + "; final.append!(gone)")
    assert [str(c) for c in s.exec(f"differing({t}, final)")] == [], "the rows after appends"
    if keyed:
        # upsert! finds the keys as the appends did.
        s.exec(f"w = select * from final; w[`x] = -w.x; w[`ts] = temporalAdd(w.ts, 2, `d); upsert!({t}, w)")
        assert [str(c) for c in s.exec(f"differing({t}, w)")] == [], "the rows after upsert!"
    if kind in SHARED:
        s.exec(f"undef(`{t}, SHARED)")


@pytest.mark.parametrize("removal", REMOVALS)
@pytest.mark.parametrize("kind", KINDS)
def test_removed_rows_leave_the_kept_rows_in_order_and_every_key_in_its_own_row(kind, removal):
    run_case(kind, removal)


# Removals and the keys of the rows each removes (read before it).
SHARED_COLUMN_REMOVALS = {
    "delete": ("delete from {t} where k in 1 4", "1 4"),
    "erase!": ("erase!({t}, 1 4)", "{t}.k[1 4]"),
    "removeTail!": ("removeTail!({t}, 2)", "{t}.k[(size({t}) - 2)..(size({t}) - 1)]"),
}


@pytest.mark.parametrize("removal", SHARED_COLUMN_REMOVALS)
def test_a_column_another_table_shares_stays_as_that_table_has_it(removal):
    change, removed = SHARED_COLUMN_REMOVALS[removal]
    s = cv.Session()
    s.exec(SAME)
    # A join keeps the left table's columns as they are, shared by both tables.
    s.exec("a = table(1..6 as k, 'a text longer than fifteen bytes, ' + string(1..6) as s, double(1..6) as x); "
           "b = lj(a, table(1..6 as k, 10..15 as y), `k); a0 = select * from a; b0 = select * from b")
    for t, other in (("b", "a"), ("a", "b")):
        s.exec(f"gone = {removed.format(t=t)}; {t}0 = {t}0[at(!({t}0.k in gone))]")
        s.exec(change.format(t=t))
        assert [str(c) for c in s.exec(f"differing({t}, {t}0)")] == [], "the rows kept"
        assert [str(c) for c in s.exec(f"differing({other}, {other}0)")] == [], "the other table"


@pytest.mark.parametrize("kind", ["keyed", "latest indexed"])
def test_keys_find_their_rows_through_any_sequence_of_removals_and_appends(kind):
    # A model of the table: its keys in row order and each key's value. Removals of a few
    # rows and of many between appends of known keys (which update their own rows) and new
    # ones.
    import random
    rng = random.Random(7 if kind == "keyed" else 8)
    s = cv.Session()
    make = "keyedTable(`k, t0)" if kind == "keyed" else "latestIndexedTable(`k, `ts, t0)"
    s.exec(f"t0 = table(0..2999 as k, 0..2999 as ts, double(0..2999) as x); t = {make}")
    rows = list(range(3000))
    value = {k: float(k) for k in rows}
    stamp = 3000
    for step in range(40):
        op = rng.random()
        if op < 0.5:
            # Append: known keys (updated in place) and new ones (added last), in one batch.
            known = rng.sample(rows, min(len(rows), rng.randrange(0, 300)))
            new = rng.sample(range(10_000), rng.randrange(0, 300))
            batch = list(dict.fromkeys(known + new)) or [rng.randrange(10_000)]
            for k in batch:
                if k not in value:
                    rows.append(k)
                value[k] = step * 100000.0 + k
            s.exec(f"t.append!(table({batch} as k, take({stamp}, {len(batch)}) as ts, {step} * 100000.0 + {batch} as x))")
            stamp += 1
        elif op < 0.75:
            gone = set(rng.sample(rows, min(len(rows), rng.choice([1, 5, 400, 1500]))))
            s.exec(f"delete from t where k in {sorted(gone) or [-1]}")
            rows = [k for k in rows if k not in gone]
        elif op < 0.9:
            positions = sorted(set(rng.randrange(len(rows)) for _ in range(rng.randrange(1, 50)))) if rows else []
            if positions:
                s.exec(f"erase!(t, {positions})")
                at = set(positions)
                rows = [k for i, k in enumerate(rows) if i not in at]
        else:
            n = rng.randrange(0, 30)
            s.exec(f"removeTail!(t, {n})")
            rows = rows[:len(rows) - n] if n else rows
        kept = set(rows)
        value = {k: v for k, v in value.items() if k in kept}
        assert s.exec("exec k from t").to_list() == rows, f"the keys in row order after step {step}"
        assert s.exec("exec x from t").to_list() == [value[k] for k in rows], f"the values after step {step}"
