"""What the memory-limit tests share: filling the engine's memory limit with session
variables, so that the next write meets the limit with little room left."""

_STEPS = (1 << 20, 1 << 13)  # doubles per variable: 8 MB, then 64 KB


def fill_to_limit(session, room=0, fine=0, piece=_STEPS[1]):
    """Holds session variables of random doubles (fill0, fill1, ...) until the limit
    refuses more, in steps of 8 MB and then of 64 KB (`piece` doubles; the last `fine`
    bytes at least in such steps), then frees about `room` bytes of them again. Returns
    the names still held (free_fill frees them), the smallest last."""
    held = []

    def hold(doubles):
        while True:
            name = f"fill{len(held)}"
            try:
                session.exec(f"{name} = rand(1.0, {doubles})")
            except MemoryError:
                return
            held.append((name, doubles * 8))

    hold(_STEPS[0])
    while held and fine > 0:
        name, size = held.pop()
        session.exec(f"undef(`{name})")
        fine -= size
    hold(piece)
    freed = 0
    while held and freed < room:
        name, size = held.pop()
        session.exec(f"undef(`{name})")
        freed += size
    return [name for name, _ in held]


def free_fill(session, names):
    """Frees the variables fill_to_limit held."""
    for name in names:
        session.exec(f"undef(`{name})")


# A script that defines same(a, b): whether two tables are alike as a whole (their sizes,
# their column names, the length of every column, every value in order).
SAME_TABLES = """def same(a, b) {
    if (size(a) != size(b) or !eqObj(columnNames(a), columnNames(b))) return false
    for (name in columnNames(b)) {
        c = a[name]
        if (size(c) != size(b) or !eqObj(c, b[name])) return false
    }
    return true
}"""


def retry_at_limit(session, change, unchanged, piece=_STEPS[1]):
    """Fills the limit (fill_to_limit, its last pieces of `piece` doubles), then runs the
    script `change` (or calls `change`, a function) until it is done, giving back one
    piece after each refusal of the limit; after each refusal the script `unchanged` must
    answer true, checked with 8 MB of room (held again afterwards as far as it fits).
    Frees what it held. Returns the number of refusals."""
    spare = []  # room to check in: 7 MB in pieces of 1 MB, then 1 MB in pieces of 64 KB

    def hold_spare():
        for doubles, pieces in [(131072, 7), (8192, 23)]:
            while len(spare) < pieces:
                name = f"spare{len(spare)}"
                try:
                    session.exec(f"{name} = rand(1.0, {doubles})")
                except MemoryError:
                    break
                spare.append(name)

    hold_spare()
    held = fill_to_limit(session, piece=piece)
    run = change if callable(change) else lambda: session.exec(change)
    refused = 0
    while True:
        try:
            run()
            break
        except MemoryError as e:
            assert "-maxMemSize" in str(e), e
            refused += 1
            for name in spare:
                session.undef(name)
            spare.clear()
            assert session.exec(unchanged).to_python(), f"changed by refusal {refused}"
            hold_spare()
        assert held, "no room left to give"
        session.exec(f"undef(`{held.pop()})")
    # The limit no longer presses for the checks that follow.
    for name in spare + held:
        session.undef(name)
    return refused
