"""A stream engine batch that fails changes nothing: after a batch refused by an output
column that can't hold a result, a key the key column can't hold, a metric's error, an
output engine's refusal, the memory limit or the system's memory, the engine goes on as
a fresh engine fed only the good batches (its output, its table face, its statistics).
The memory cases run in child processes of their own."""
import pytest

import engine_failed_batches as fb
from conftest import run_python

import _corvalithcpp as cv

E = cv._global_exec


@pytest.fixture(scope="module", autouse=True)
def runtime(tmp_path_factory):
    home = tmp_path_factory.mktemp("failed_batches_home")
    cv.cr_uninit()
    cv.pyobjs_init()
    cv.cr_init(["-home", str(home)])
    yield


REFUSALS = {
    "output column": "can't hold the value",
    "key": "The column 'k' of type INT can't hold the value 2147483648000 exactly.",
    "metric": "the metric refuses 999",
    "output engine": "can't hold the value",
}

CASES = [(engine, refusal) for engine in fb.ENGINES for refusal in fb.REFUSED
         if refusal != "metric" or engine == "reactive state"]


@pytest.mark.parametrize("engine, refusal", CASES, ids=[f"{e}-{r}" for e, r in CASES])
def test_a_refused_batch_leaves_the_engine_as_a_fresh_one_fed_the_good_batches(engine, refusal):
    names = [f"fb_{engine.replace(' ', '_')}_{refusal.replace(' ', '_')}_{which}" for which in "ef"]
    for name in names:
        fb.make(E, engine, name, through_engine=refusal == "output engine")
        E(f"tableInsert({name}, {fb.A})")
    e, f = names
    with pytest.raises(RuntimeError, match=REFUSALS[refusal]):
        E(f"tableInsert({e}, {fb.REFUSED[refusal]})")
    for name in names:
        E(f"tableInsert({name}, {fb.B})")
    try:
        assert fb.state(E, engine, e) == fb.state(E, engine, f)
    finally:
        for name in names:
            fb.drop(E, name)


@pytest.mark.parametrize("mode", ["memory limit", "allocation"])
@pytest.mark.parametrize("engine", fb.ENGINES)
def test_a_batch_the_memory_fails_leaves_the_engine_as_it_was(engine, mode):
    if mode == "allocation" and fb.under_address_sanitizer():
        pytest.skip("the address sanitizer's shadow memory takes far more address space than the process maps")
    out = run_python(fb.CHILD.format(engine=engine, mode=mode))
    assert out.splitlines() == ["True True []", "True"]
