"""Erasing keys of a dictionary or set (erase!) among sets of keys: the keys left keep
the order they were first added in (a key erased and set again comes last), each keeps its
value, and every way of reading the container (keys, values, members, membership, size,
text, copies, equality, iteration) sees the same pairs, however many keys were erased
before and in whatever order. Checked against a Python dict doing the same."""
import random

import pytest

import _corvalithcpp as cv


@pytest.fixture(scope="module", autouse=True)
def runtime():
    cv.pyobjs_init()
    cv.cr_init([])


# Key types: how key n is written in script, and the key type.
KEYS = {
    "INT": (lambda n: f"{n}", "INT"),
    "LONG": (lambda n: f"{n}l", "LONG"),
    "DOUBLE": (lambda n: f"{n}.5", "DOUBLE"),
    "STRING": (lambda n: f"'k{n}'", "STRING"),
    "long STRING": (lambda n: f"'a key longer than a short text: {n}'", "STRING"),
    "SYMBOL": (lambda n: f"`s{n}", "SYMBOL"),
    "DATE": (lambda n: f"2000.01.01 + {n}", "DATE"),
}
# Values: STRING (texts copied into the dictionary) and ANY (the very objects).
VALUES = {"STRING": lambda n: f"'value {n}'", "ANY": lambda n: f"[{n}, {n + 1}]"}


def vector_of(items, key_type):
    return "[" + ", ".join(items) + "]" if items else f"array({key_type}, 0)"


def set_pairs(name, pairs, key, key_type, value_type):
    """Script that sets the keys `pairs` (key number -> value script) of dictionary `name`."""
    if not pairs:
        return ""
    if value_type == "ANY":
        return "; ".join(f"{name}[{key(n)}] = {v}" for n, v in pairs.items())
    return f"{name}[{vector_of([key(n) for n in pairs], key_type)}] = [" + ", ".join(pairs.values()) + "]"


def check(s, model, members, key, key_type, value_type):
    """The dictionary d holds the pairs of `model` and the set st the keys of `members`, in
    their order: compared with ones built afresh in that order."""
    s.exec(f"fresh = dict({key_type}, {value_type}); " + set_pairs("fresh", model, key, key_type, value_type))
    s.exec(f"freshSet = set({vector_of([key(n) for n in members], key_type)})")
    assert s.exec("eqObj(d.keys(), fresh.keys())").to_python(), "keys in the order they were added"
    assert s.exec("eqObj(d.values(), fresh.values())").to_python(), "values beside their keys"
    assert s.exec("eqObj(st.keys(), freshSet.keys())").to_python(), "set keys in the order they were added"
    assert s.exec("size(d) == size(fresh) and size(st) == size(freshSet)").to_python()
    assert s.exec("eqObj(d, fresh) and eqObj(copy(d), fresh) and eqObj(st, freshSet)").to_python()
    assert (str(s.exec("d")), str(s.exec("st"))) == (str(s.exec("fresh")), str(s.exec("freshSet"))), "the text"
    assert s.exec("n = 0; for (k in d) n += 1; m = 0; for (k in st) m += 1; [n, m]").to_list() == [
        len(model), len(members)]
    for n in list(model)[:: max(1, len(model) // 7)]:
        assert s.exec(f"eqObj(d[{key(n)}], fresh[{key(n)}])").to_python()
    for name, held in (("d", model), ("st", members)):
        probe = list(range(0, 500, 37))
        found = s.exec(f"{vector_of([key(n) for n in probe], key_type)} in {name}").to_list()
        assert found == [n in held for n in probe], "membership"


@pytest.mark.parametrize("values", VALUES)
@pytest.mark.parametrize("key_name", KEYS)
def test_erased_keys_leave_the_others_in_their_order_with_their_values(key_name, values):
    key, key_type = KEYS[key_name]
    value = VALUES[values]
    rng = random.Random(sum(map(ord, key_name + values)))
    s = cv.Session()
    # The set is made once (a set takes no keys in place), of keys in a shuffled order.
    members = dict.fromkeys(rng.sample(range(400), 300), True)
    s.exec(f"d = dict({key_type}, {values}); st = set({vector_of([key(n) for n in members], key_type)})")
    model = {}
    for _ in range(30):
        if rng.random() < 0.45 or not model:
            # Set a batch of keys, old and new (an erased one comes back last).
            batch = list(dict.fromkeys(rng.randrange(400) for _ in range(rng.randrange(1, 40))))
            for n in batch:
                model[n] = value(n)
            s.exec(set_pairs("d", {n: value(n) for n in batch}, key, key_type, values))
        else:
            # Erase some present keys and an absent one, as a vector or one by one; at
            # times most of them, so that the erased slots are dropped.
            share = 0.9 if rng.random() < 0.2 else 0.3
            batch = [n for n in {**model, **members} if rng.random() < share] + [rng.randrange(400, 500)]
            if rng.random() < 0.5:
                s.exec(f"erase!(d, {vector_of([key(n) for n in batch], key_type)})")
                s.exec(f"erase!(st, {vector_of([key(n) for n in batch], key_type)})")
            else:
                s.exec("; ".join(f"erase!(d, {key(n)}); erase!(st, {key(n)})" for n in batch))
            for n in batch:
                model.pop(n, None)
                members.pop(n, None)
        check(s, model, members, key, key_type, values)
