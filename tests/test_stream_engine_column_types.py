"""Every column argument of the stream engines (keys, times, groups) over every column
type and trigger: the engine takes the column and works, fed by tableInsert, append! or
a subscription alike, or refuses it at creation with an error that names the column;
no type crashes the process or fails appends after the engine took it.

The cases run in child processes (engine_column_sweep.py), many to a child: a case
that kills its child fails here by name, and the others still run."""
import pytest

import engine_column_sweep as sweep
from conftest import MODULE_DIR, TESTS_DIR

INTEGER_TIMES = {"CHAR", "SHORT", "INT", "LONG"}
TEMPORAL = {"DATE", "MONTH", "TIME", "MINUTE", "SECOND", "DATETIME", "TIMESTAMP", "NANOTIME", "NANOTIMESTAMP",
            "DATEHOUR"}


@pytest.fixture(scope="module")
def verdicts():
    return sweep.sweep(sweep.CASES, MODULE_DIR, TESTS_DIR)


def refusal_expected(engine, argument, type_name):
    """The refusal the case should meet at creation, or None when the engine takes the
    column."""
    if argument == "timeColumn" and engine in ("timeSeries", "crossSectional"):
        if type_name in INTEGER_TIMES | TEMPORAL:
            return None
        return (f"the time column 'c' holds {type_name}; it must hold times (a temporal type such as TIMESTAMP) "
                "or integers (CHAR, SHORT, INT, LONG).")
    if type_name.endswith("[]") and (argument == "groupColumn" or engine == "filter" and argument == "keyColumn"):
        what = "group column" if argument == "groupColumn" else "key column"
        return f"the {what} 'c' holds {type_name}; it must hold one value per row (no array vector)."
    if type_name in ("COMPLEX", "POINT") and engine == "filter" and argument == "keyColumn":
        return f"the key column 'c' holds {type_name}; its values can't be matched against a filter's key values."
    return None


@pytest.mark.parametrize("case", sweep.CASES, ids=[sweep.case_id(*c) for c in sweep.CASES])
def test_a_column_of_any_type_works_or_is_refused_at_creation(verdicts, case):
    engine, argument, trigger, type_name = case
    verdict = verdicts[case]
    assert "crash" not in verdict, f"{sweep.case_id(*case)} ended its process: {verdict['crash']}"
    expected = refusal_expected(engine, argument, type_name)
    if expected:
        assert verdict["refusal"] and expected in verdict["refusal"], verdict
        return
    assert verdict["refusal"] is None
    feeds = verdict["feeds"]
    assert {feed: result["error"] for feed, result in feeds.items()} == dict.fromkeys(sweep.FEEDS)
    # Each feed gives the same output rows, and some.
    outputs = [result["out"] for result in feeds.values()]
    assert outputs[0] and all(out == outputs[0] for out in outputs)
