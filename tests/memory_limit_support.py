"""What the memory-limit tests share: filling the engine's memory limit with session
variables, so that the next write meets the limit with little room left."""

_STEPS = (1 << 20, 1 << 13)  # doubles per variable: 8 MB, then 64 KB


def fill_to_limit(session, room=0, fine=0):
    """Holds session variables of random doubles (fill0, fill1, ...) until the limit
    refuses more, in steps of 8 MB and then of 64 KB (the last `fine` bytes at least in
    steps of 64 KB), then frees about `room` bytes of them again. Returns the names still
    held (free_fill frees them), the smallest last."""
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
    hold(_STEPS[1])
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
