"""What the tests of forking while other threads work share, in the interpreter that
forks: children forked one after the other, each running some work and leaving with its
own status, and waited for within a common deadline."""
import os
import time

# The address sanitizer's allocator (make asan-py) takes no part in fork: a child forked
# while another thread holds one of its locks waits on that lock at its first allocation,
# before any of the engine's code runs. The tests that fork beside working threads say
# nothing under it.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def fork_children(count, work, deadline_seconds=90):
    """Forks `count` children a little apart, each running `work()` and ending with
    status 0 (1 when it raised); returns (hung, failed): the children that had not ended
    by the deadline (killed) and those that ended with another status."""
    children = []
    for _ in range(count):
        time.sleep(0.02)
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                work()
                status = 0
            finally:
                os._exit(status)
        children.append(pid)
    hung = failed = 0
    deadline = time.monotonic() + deadline_seconds
    for pid in children:
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                failed += status != 0
                break
            if time.monotonic() > deadline:
                hung += 1
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                break
            time.sleep(0.01)
    return hung, failed


def fork_beside_busy_threads(busy, count, work, deadline_seconds=90):
    """Starts a thread for each of `busy`, which calls it with its own session's `exec`
    again and again, forks `count` children that run `work` (see fork_children) while
    the threads are busy, then stops the threads; returns (hung, failed)."""
    import threading

    import _corvalithcpp as cv

    stop = threading.Event()

    def keep_busy(task):
        run = cv.Session().exec
        while not stop.is_set():
            task(run)

    threads = [threading.Thread(target=keep_busy, args=(task,)) for task in busy]
    for t in threads:
        t.start()
    try:
        return fork_children(count, work, deadline_seconds)
    finally:
        stop.set()
        for t in threads:
            t.join()
