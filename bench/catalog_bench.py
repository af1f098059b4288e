"""The catalog path against the direct path, in the same run:

- one_day: on the 10-million-row quotes database of the database benchmark (made here
  through a catalog schema), `get_schema` + `get_table` + a one-day query, against
  `loadTable` + the same query in script. Goal: the catalog path adds at most 10%.
- list_schema: `list_schema()` on a catalog of 1,000 schemas, against
  `exec schema from getSchemaByCatalog(c)` in script. Goal: at most 1.5x.

Run with `python -m bench.catalog_bench` after `make build`.
"""
import sys

import _corvalithcpp as cv
from bench.database_bench import SCHEME, append_batches, on_quotes, upload_batches
from bench.support import best_ms

RUNS = 5
SCHEMAS = 1_000
DAY = "2024.01.12"


def main():
    return on_quotes("catbench", run)


def run(frame, root):
    cv.cr_uninit()
    cv.cr_init(["-home", root])
    cv.pyobjs_init()
    s = cv.Session()
    count = upload_batches(s, frame)
    del frame
    s.exec('createCatalog("bench"); createCatalog("many")')
    conn = cv.CatalogConnectionImpl.connect("bench")
    schema = conn.create_schema(url="quotes", engine="OLAP", partition_type=cv.COMPO,
                                partition_scheme=s.exec(SCHEME), locations=None, atomic="TRANS")
    append_batches(s, schema.create_partitioned_table(s.exec("b0"), "quotes", ["date", "sym"]), count)
    for k in range(count):
        s.exec(f"undef(`b{k})")
    path = str(schema.get_handle())[len("DB["):-1]
    query = f"select * from pt where date = {DAY}"

    def catalog_path():
        s.variable({"pt": conn.get_schema("quotes").get_table("quotes")})
        return s.exec(query)

    def direct_path():
        return s.exec(f'pt = loadTable("{path}", "quotes"); {query}')

    assert len(catalog_path()) == len(direct_path()) > 0
    query_ms = {"catalog": best_ms(catalog_path, RUNS), "direct": best_ms(direct_path, RUNS)}

    many = cv.CatalogConnectionImpl.connect("many")
    for i in range(SCHEMAS):
        many.create_schema(url=f"s{i}", engine="OLAP", partition_type=cv.VALUE, partition_scheme=[1, 2],
                           locations=None, atomic="TRANS")
    script = 'exec schema from getSchemaByCatalog("many")'
    assert len(many.list_schema()) == len(s.exec(script)) == SCHEMAS
    list_ms = {"catalog": best_ms(many.list_schema, RUNS * 4), "direct": best_ms(lambda: s.exec(script), RUNS * 4)}

    print(f"catalog path / direct path, best of {RUNS} (one-day query) and {RUNS * 4} (listing)")
    print(f"{'operation':14}{'catalog ms':>12}{'script ms':>12}{'ratio':>8}{'goal':>8}")
    for name, ms, goal in (("one_day", query_ms, 1.10), ("list_schema", list_ms, 1.5)):
        print(f"{name:14}{ms['catalog']:12.2f}{ms['direct']:12.2f}{ms['catalog'] / ms['direct']:8.2f}{goal:8.2f}")
    cv.cr_uninit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
