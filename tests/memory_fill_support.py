"""Filling the engine's memory limit (-maxMemSize) from a child's session: session
variables of shrinking sizes until MemoryError, so that what the limit leaves is less
than the smallest of them; free() then gives the last ones back, a little at a time."""


class LimitFill:
    SIZES = (1_000_000, 125_000, 16_000)  # DOUBLE elements: 8 MB, 1 MB, 128 KB

    def __init__(self, session):
        self.session, self.names = session, []
        for size in self.SIZES:
            while True:
                name = f"limit_fill_{len(self.names)}"
                try:
                    session.exec(f"{name} = rand(1.0, {size})")
                except MemoryError:
                    break
                self.names.append(name)

    def free(self, count=1):
        """Undefines the `count` variables made last (all when count is None); False when
        none was left."""
        if count is None:
            count = len(self.names)
        for _ in range(count):
            if not self.names:
                return False
            self.session.exec(f"undef(`{self.names.pop()})")
        return True
