"""A where clause that names a keyed table's key columns reads the rows of those keys
through the key index: select, update and delete give what they give on a plain table of
the same rows, which compares every row, whatever the condition (values of other types, a
column or a list of values, conditions the index can't serve). (That the rows are found
through the index shows at a full memory limit: test_memory_limit_removals.py.)"""
import pytest

import _corvalithcpp as cv


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


# (No variable has a column's name: the right side of a comparison reads a variable first.)
ROWS = ("rows = table(int(0 1 2 3 4 5 6 NULL 8 9) as a, `x`y`q`r`z`s`t`u`NULL`w as b, "
        "`x`y`x`y`z`z`x`y`NULL`w as c, 2024.01.01 + (0..9) as d, 15 0 9 3 2 8 11 7 6 4 as x)")
# Each case: the key columns, and conditions over the rows.
CASES = {
    "one key column": ("`a", [
        "a == 2", "a = 2", "a == v", "a in ks", "a in [9, 9, 3]", "a in x", "a == x", "a in []", "a == 99",
        "a == 2.0", "a == 2.5", "a == long(3)", "a == 1099511627776", "a == NULL", "a == 2 and x > 3",
        "a == 2 and x > 10", "a in ks, a == 3", "x == 5", "a in ks or x == 5", "a in (1, 3)",
    ]),
    "a text key": ("`b", ["b == `z", "b == 'z'", "b in `x`w", "b in ['w', 'q']", "b == `q"]),
    "a date key": ("`d", ["d == 2024.01.03", "d == 2024.01.03T00:00:00", "d in 2024.01.03 2024.01.05", "d == 2024.01M"]),
    "two key columns": ("`a`c", [
        "a == 2 and c == `x", "a == 2 and c == `y", "c == `x and a == 6", "a in 0 2 4 6 and c in `x`z",
        "a == 2", "a in ks and c == `y",
    ]),
}


@pytest.mark.parametrize("case", CASES)
def test_a_where_clause_gives_the_rows_a_plain_table_gives(case):
    keys, conditions = CASES[case]
    s = cv.Session()
    s.exec(ROWS + "; v = 4; ks = 1 3 3 8")
    for condition in conditions:
        for kind in ("keyedTable", "indexedTable"):
            s.exec(f"t = {kind}({keys}, rows); p = select * from rows")
            assert s.exec(f"eqObj((select * from t where {condition}).values(), "
                          f"(select * from p where {condition}).values())").to_python(), (kind, condition)
            s.exec(f"update t set x = x + 100 where {condition}; update p set x = x + 100 where {condition}")
            s.exec(f"delete from t where {condition} and x < 104; delete from p where {condition} and x < 104")
            assert s.exec("eqObj(t.values(), p.values())").to_python(), (kind, condition)
