// The process's local time zone, read through one lock of ours.
//
// The C library's conversions to and from local time (localtime_r, gmtime_r, mktime ...)
// take a lock of the library's own. A child forked while another thread was inside one
// of them finds that lock held for good, and no fork handler can reset it: the child's
// first log line or local-time conversion would wait forever. So every such call of the
// engine goes through here, under a mutex that forks hold (fork_safety): no engine thread
// is inside the library's conversion when a fork happens. (Python's own conversions run
// with the interpreter lock, which the forking thread holds.)
#pragma once

#include <ctime>

namespace vlm::local_time {

// The calendar fields of `utcSeconds` in the process's local time zone; false when the
// library cannot convert it.
bool fields(std::time_t utcSeconds, std::tm& out);

// Seconds east of UTC of the process's local time zone at `utcSeconds` (0 when the
// library cannot tell).
long long offsetAt(long long utcSeconds);

}  // namespace vlm::local_time
