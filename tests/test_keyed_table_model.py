"""A keyed table against a model of it, over every type a key column can have and keys of
several columns: seeded sequences of appends and upserts (of known keys, which update
their rows, and of new ones, repeated within a batch), removals of one key, of many (by
their keys, by a mask, by position) and of every row, sorts and lookups through the key
index, each followed by a check of every row. The model is the table's rows in order,
each row an id (from which the key values are made) and its values; a latest table keeps
a key's row of the latest time."""
import random

import pytest

import _corvalithcpp as cv


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


# The key columns of each case as expressions of `i`, an INT vector of row ids: distinct
# ids give distinct keys, and id 0 a null in every key column (the empty text for texts).
KEYS = {
    "BOOL": ["bool(i % 2)"],
    "CHAR": ["char(i - 60)"],
    "SHORT": ["short(i * 7 - 500)"],
    "INT": ["int(i * 7919 - 50000)"],
    "LONG": ["long(i) * 1000000007 - 3"],
    "DATE": ["2000.01.01 + i"],
    "MONTH": ["2000.01M + i"],
    "TIME": ["09:00:00.000 + i"],
    "MINUTE": ["00:00m + i"],
    "SECOND": ["00:00:00 + i * 7"],
    "DATETIME": ["2020.01.01T00:00:00 + i"],
    "TIMESTAMP": ["2020.01.01T00:00:00.000 + i * 1000"],
    "NANOTIME": ["nanotime(i * 3)"],
    "NANOTIMESTAMP": ["nanotimestamp(i) + 1700000000000000000"],
    "DATEHOUR": ["datehour(2020.01.01T00:00:00) + i"],
    "FLOAT": ["float(i) / float(4) - float(50)"],
    "DOUBLE": ["double(i) / 8 - 100"],
    "SYMBOL": ["symbol('sym' + string(i))"],
    "STRING": ["iif(i % 3 == 0, string(i), 'a key text longer than fifteen bytes, ' + string(i))"],
    "BLOB": ["blob('k' + string(i))"],
    "UUID": ["uuid('5d212a78-cc48-e3b1-4235-' + string(100000000000 + i))"],
    "IPADDR": ["ipaddr('10.0.' + string(i / 256) + '.' + string(i % 256))"],
    "INT128": ["int128('e1671797c52e15f7633' + string(1000000000000 + i))"],
    "DECIMAL32": ["decimal32(i, 2)"],
    "DECIMAL64": ["decimal64(i * 3, 4)"],
    "DECIMAL128": ["decimal128(i * 7, 6)"],
    "INT and SYMBOL": ["int(i % 37)", "symbol('s' + string(i / 37))"],
    "STRING, DATE and UUID": ["string(i % 5)", "2020.01.01 + (i / 5) % 11",
                              "uuid('5d212a78-cc48-e3b1-4235-' + string(100000000000 + i / 55))"],
}
# The ids a case draws from (id 0 is the null key): as many as its key type tells apart.
IDS = {"BOOL": 2, "CHAR": 120, "MINUTE": 1440}
KINDS = ["keyedTable", "indexedTable", "latestKeyedTable", "latestIndexedTable"]


class Model:
    """The rows of the table in order: their ids, each id's value and time."""

    def __init__(self, latest):
        self.latest = latest
        self.ids, self.x, self.ts = [], {}, {}

    def upsert(self, rows):
        for key, x, ts in rows:
            if key not in self.x:
                self.ids.append(key)
            elif self.latest and ts < self.ts[key]:
                continue
            self.x[key], self.ts[key] = x, ts

    def keep(self, kept):
        self.ids = [key for key in self.ids if key in kept]
        self.x = {key: v for key, v in self.x.items() if key in kept}
        self.ts = {key: v for key, v in self.ts.items() if key in kept}


class KeyedCase:
    def __init__(self, key_type, kind, seed):
        self.rng = random.Random(seed)
        self.columns = KEYS[key_type]
        self.names = [f"k{j}" for j in range(len(self.columns))]
        self.top = IDS.get(key_type, 3000)
        self.model = Model(kind.startswith("latest"))
        self.s = cv.Session()
        self.stamp = 0
        keys = "`" + "`".join(self.names)
        empty = self.rows_script([])
        self.s.exec(f"t = {kind}({keys}, `ts, {empty})" if self.model.latest else f"t = {kind}({keys}, {empty})")

    def keys_script(self, ids):
        """Sets `i` to the ids and `keyN` to their key columns."""
        script = f"i = int({ids or []}); i = i[0:{len(ids)}]; "
        for name, column in zip(self.names, self.columns):
            script += f"key{name} = {column}; key{name}[i == 0] = NULL; "
        return script

    def rows_script(self, rows):
        ids = [key for key, _, _ in rows]
        xs = [float(x) for _, x, _ in rows]
        ts = [ts for _, _, ts in rows]
        self.s.exec(self.keys_script(ids) + f"xs = double({xs or []})[0:{len(rows)}]; "
                    f"tss = long({ts or []})[0:{len(rows)}]")
        return "table(" + ", ".join(f"key{n} as {n}" for n in self.names) + ", i as id, xs as x, tss as ts)"

    def some_ids(self, count, known_share):
        known = self.model.ids
        out = []
        for _ in range(count):
            if known and self.rng.random() < known_share:
                out.append(self.rng.choice(known))
            else:
                out.append(self.rng.randrange(0, self.top))
        return out

    def check(self, what):
        assert self.s.exec("exec id from t").to_list() == self.model.ids, what
        assert self.s.exec("exec x from t").to_list() == [self.model.x[k] for k in self.model.ids], what
        if self.model.latest:
            assert self.s.exec("exec ts from t").to_list() == [self.model.ts[k] for k in self.model.ids], what

    def where_keys(self, ids):
        """A condition on the key columns that picks the rows of `ids` (any but the null
        key) through the key index: one key as equalities of every key column, more as
        `in` of the first (all of them for a key of one column)."""
        self.s.exec(self.keys_script(ids))
        if len(ids) == 1:
            for n in self.names:
                self.s.exec(f"one{n} = key{n}[0]")
            return " and ".join(f"{n} == one{n}" for n in self.names)
        return f"{self.names[0]} in key{self.names[0]}"

    def step(self, n):
        rng = self.rng
        op = rng.random() if self.model.ids else 0.0
        if op < 0.35:
            # Appends and upserts: known keys and new ones, some given twice in one batch.
            rows = [(key, rng.randrange(-10**6, 10**6), rng.randrange(0, 50))
                    for key in self.some_ids(rng.choice([1, 3, 40, 250, 1500]), 0.5)]
            how = rng.choice(["append", "upsert", "insert"])
            table = self.rows_script(rows)
            if how == "append":
                self.s.exec(f"t.append!({table})")
            elif how == "upsert":
                self.s.exec(f"upsert!(t, {table})")
            else:
                self.s.exec(f"tableInsert(t, {table})")
            self.model.upsert(rows)
            return how
        known = [key for key in self.model.ids if key != 0]
        if op < 0.45 and known:
            key = rng.choice(known)
            self.s.exec(f"delete from t where {self.where_keys([key])}")
            self.model.keep(set(self.model.ids) - {key})
            return "delete one key"
        if op < 0.55 and known and len(self.names) == 1:
            gone = set(rng.sample(known, min(len(known), rng.choice([2, 10, 200]))))
            self.s.exec(f"delete from t where {self.where_keys(sorted(gone))}")
            self.model.keep(set(self.model.ids) - gone)
            return "delete keys in a list"
        if op < 0.62 and self.model.ids:
            gone = set(rng.sample(self.model.ids, min(len(self.model.ids), rng.choice([1, 30, 300]))))
            how = rng.choice(["mask", "positions", "where"])
            if how == "mask":
                self.s.exec(f"erase!(t, (exec id from t) in {sorted(gone)})")
            elif how == "positions":
                positions = [p for p, key in enumerate(self.model.ids) if key in gone]
                rng.shuffle(positions)
                self.s.exec(f"erase!(t, {positions})")
            else:
                self.s.exec(f"delete from t where id in {sorted(gone)}")
            self.model.keep(set(self.model.ids) - gone)
            return "delete many by " + how
        if op < 0.63:
            self.s.exec("delete from t")
            self.model.keep(set())
            return "delete every row"
        if op < 0.72:
            count = rng.randrange(0, 40)
            head = rng.random() < 0.5
            self.s.exec(f"{'removeHead!' if head else 'removeTail!'}(t, {count})")
            ids = self.model.ids
            kept = ids[count:] if head else ids[:max(0, len(ids) - count)]
            self.model.keep(set(kept))
            return "remove head or tail"
        if op < 0.8:
            ascending = rng.random() < 0.5
            self.s.exec(f"sortBy!(t, `x, {'true' if ascending else 'false'})")
            # A stable sort: rows of equal values keep their order.
            self.model.ids = sorted(self.model.ids, key=lambda k: self.model.x[k], reverse=not ascending)
            return "sort"
        # Lookups through the index: the rows of some keys (present or not), in table
        # order; an update of one key's row.
        probe = sorted(set(self.some_ids(rng.choice([1, 5, 50]), 0.6)) - {0})
        if probe:
            where = self.where_keys(probe)
            found = self.s.exec(f"exec id from t where {where}").to_list()
            if len(self.names) == 1 or len(probe) == 1:
                assert found == [key for key in self.model.ids if key in set(probe)], "lookup"
            if len(probe) == 1 and probe[0] in self.model.x:
                self.s.exec(f"update t set x = x + 1 where {where}")
                self.model.x[probe[0]] += 1
        return "lookup"


@pytest.mark.parametrize("key_type", KEYS)
def test_a_keyed_table_keeps_the_rows_of_its_model(key_type):
    seed = list(KEYS).index(key_type)
    kind = KINDS[seed % len(KINDS)]
    case = KeyedCase(key_type, kind, seed)
    for n in range(70):
        what = case.step(n)
        case.check(f"{kind} after step {n} ({what})")
