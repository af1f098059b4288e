#include "engine/streaming/engines/time_series_engine.h"

#include <algorithm>
#include <climits>
#include <map>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/sql/group_index.h"
#include "engine/sql/interval_fill.h"
#include "engine/streaming/engines/engine_arguments.h"
#include "engine/streaming/engines/engine_timer.h"
#include "engine/streaming/operation_arguments.h"
#include "engine_support/memory_budget.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

using namespace engine_arguments;

namespace time_series_engine_detail {

long long floorDiv(long long a, long long b) {
  long long q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

[[noreturn]] void refuseLateTime(long long time) {
  throw RuntimeException("The time series engine can't window the time " + std::to_string(time) +
                         ": its window would end past the largest time.");
}

// `end` + `step`, the end of the window after one. Past the largest time the sum would
// wrap around and the windows would never catch up with the rows: refused.
long long endAfter(long long end, long long step, long long time) {
  long long next;
  if (__builtin_add_overflow(end, step, &next)) refuseLateTime(time);
  return next;
}

// The end of the first window past `time`: the next multiple of `step`.
long long firstEndAfter(long long time, long long step) {
  __int128 end = (static_cast<__int128>(floorDiv(time, step)) + 1) * step;
  if (end > LLONG_MAX) refuseLateTime(time);
  return static_cast<long long>(end);
}

// The windows ending at `nextEnd`, one step after another, up to `until` (none when
// `nextEnd` lies past it), at most LLONG_MAX. A time whose windows would end past the
// largest time is refused here, before any window is made.
long long filledWindows(long long nextEnd, long long until, long long step) {
  if (nextEnd > until) return 0;
  firstEndAfter(until, step);
  __int128 count = (static_cast<__int128>(until) - nextEnd) / step + 1;
  return count > LLONG_MAX ? LLONG_MAX : static_cast<long long>(count);
}

// The window ends (multiples of a step) within spans of time (from, to], at most: a span
// holds one per step of its length and one more. Added up span after span, divided once.
struct EndsWithin {
  unsigned __int128 length = 0;
  long long spans = 0;
  void add(long long from, long long to) {
    if (to <= from) return;
    length += static_cast<unsigned long long>(to) - static_cast<unsigned long long>(from);
    ++spans;
  }
  long long atMost(long long step) const {
    unsigned __int128 ends = length / static_cast<unsigned long long>(step) + static_cast<unsigned long long>(spans);
    return ends > LLONG_MAX ? LLONG_MAX : static_cast<long long>(ends);
  }
};

// The start of the window of `size` that ends at `end`. Below the smallest time it is
// taken as the smallest: no time lies before it, rather than the difference wrapping
// around to a late one.
long long windowStart(long long end, long long size) {
  long long start;
  return __builtin_sub_overflow(end, size, &start) ? LLONG_MIN : start;
}

// Appends rows start .. start + count of `rows` to `to`.
void appendRows(Vector& to, const VectorPtr& rows, INDEX start, INDEX count) {
  if (count > 0 && !to.append(rows, start, count)) throw RuntimeException("The time series engine cannot keep rows of this type.");
}

VectorPtr appended(VectorPtr to, const VectorPtr& rows) {
  if (!to) return rows;
  appendRows(*to, rows, 0, rows->size());
  return to;
}

// Appends rows start .. start + count of `from` to `to` (made when null).
void appendRange(VectorPtr& to, const VectorPtr& from, INDEX start, INDEX count) {
  if (!to) to = from->getSubVector(start, count);
  else appendRows(*to, from, start, count);
}

// Appends rows positions[0 .. count) + shift (ascending) of `from` to `to` (made when
// null): a run of consecutive rows at once, others through `scratch`.
void appendPicked(VectorPtr& to, const VectorPtr& from, const INDEX* positions, INDEX count, INDEX shift,
                  std::vector<INDEX>& scratch) {
  if (count == 0) return;
  if (positions[count - 1] - positions[0] == count - 1) {
    appendRange(to, from, positions[0] + shift, count);
    return;
  }
  const INDEX* at = positions;
  if (shift != 0) {
    scratch.assign(positions, positions + count);
    for (INDEX& p : scratch) p += shift;
    at = scratch.data();
  }
  to = appended(to, from->getByIndices(at, count));
}

}  // namespace time_series_engine_detail

using time_series_engine_detail::endAfter;
using time_series_engine_detail::firstEndAfter;
using time_series_engine_detail::windowStart;

struct TimeSeriesEngine::KeyState {
  bool started = false;
  long long nextEnd = 0;
  memory_budget::TrackedVector<long long> times;  // the rows kept, in arrival order
  std::vector<VectorPtr> columns;     // one per read_ column
  std::vector<ConstantPtr> last;      // the last values of each metric (ffill)
};

// What a batch or a tick does to one key, worked out before the key changes.
struct TimeSeriesEngine::KeyChange {
  int key = 0;
  long long nextEnd = 0;                // the end of the key's next window after it
  long long latest = 0;                 // the latest time among the rows it adds
  INDEX from = 0, count = 0;            // the rows it adds: these of Pending::added
  bool trimmed = false;                 // rows are dropped: the key's rows after it are
  std::vector<VectorPtr> columns;       // these (the added ones included)
  memory_budget::TrackedVector<long long> times;
};

// The work of a batch or a tick. The engine keeps one and clears it after each, so
// that its buffers serve the next without being allocated again.
struct TimeSeriesEngine::Pending {
  struct Window {
    int key;
    long long end;
    size_t slot;  // its groups are windowGroups[slot * sizes .. (slot + 1) * sizes)
  };
  Pending(size_t sizes, size_t readColumns)
      : columns(sizes, std::vector<VectorPtr>(readColumns)), groupOfRow(sizes), groups(sizes, 0), added(readColumns) {}
  // Empties it; keeps the room of its buffers up to a bound, so that a large batch
  // leaves no large buffers behind.
  void clear() noexcept {
    emptied(windows);
    emptied(windowGroups);
    for (std::vector<VectorPtr>& perColumn : columns) std::fill(perColumn.begin(), perColumn.end(), VectorPtr());
    for (std::vector<int>& g : groupOfRow) emptied(g);
    std::fill(groups.begin(), groups.end(), 0);
    emptied(changes);
    emptied(addedRows);
    emptied(addedTimes);
    std::fill(added.begin(), added.end(), VectorPtr());
    last.clear();
    emptied(positions);
    emptied(shifted);
    emptied(byTime);
    emptied(sortedTimes);
    emptied(kept);
    lastKept = false;
    grown = 0;
  }
  template <class T>
  static void emptied(std::vector<T>& v) noexcept {
    constexpr size_t kKeptBytes = size_t(1) << 20;
    if (v.capacity() * sizeof(T) > kKeptBytes) std::vector<T>().swap(v);
    else v.clear();
  }
  std::vector<Window> windows;
  std::vector<int> windowGroups;                // per window, per size: its group, -1 when empty
  std::vector<std::vector<VectorPtr>> columns;  // per size, per read_ column: the rows of its windows
  std::vector<std::vector<int>> groupOfRow;     // per size
  std::vector<int> groups;                      // per size: how many
  std::vector<KeyChange> changes;
  std::vector<INDEX> addedRows;                 // the batch's rows the changes add, key after key
  std::vector<long long> addedTimes;            // their times
  std::vector<VectorPtr> added;                 // per read_ column: those rows
  std::map<int, std::vector<ConstantPtr>> last;  // ffill: per key, its last values after the windows
  std::vector<INDEX> positions, shifted;        // working space of closeWindows
  std::vector<INDEX> byTime;                    // closeWindows: a key's rows in time order
  std::vector<long long> sortedTimes;           // and their times
  // What keep changed, change by change: each key as it was before.
  struct Kept {
    bool started;
    long long nextEnd;
    bool hadColumns;  // the key kept rows' columns
    size_t rows;      // the rows it kept
  };
  std::vector<Kept> kept;
  bool lastKept = false;  // `last` and the keys' last values are swapped
  long long grown = 0;    // the bytes the keys' rows grew by
};

// Clears the engine's Pending when a batch or a tick is done with it, taken or refused:
// it holds no rows between them.
struct TimeSeriesEngine::PendingInUse {
  explicit PendingInUse(Pending& pending) : pending(pending) { pending.clear(); }
  ~PendingInUse() { pending.clear(); }
  PendingInUse(const PendingInUse&) = delete;
  PendingInUse& operator=(const PendingInUse&) = delete;
  Pending& pending;
};

TimeSeriesEngine::TimeSeriesEngine(const std::string& name, const std::string& user, const TablePtr& schema,
                                   Definition definition)
    : AbstractStreamEngine("TimeSeriesEngine", name, user, schema), def_(std::move(definition)) {
  std::vector<bool> read(static_cast<size_t>(schema->columns()), false);
  for (const MetricProgramPtr& m : def_.metrics)
    for (INDEX c : m->columns()) read[static_cast<size_t>(c)] = true;
  for (INDEX c = 0; c < schema->columns(); ++c)
    if (read[static_cast<size_t>(c)]) read_.push_back(c);
  for (size_t m = 0; m < def_.metrics.size(); ++m) {
    long long w = def_.windows[m];
    auto it = std::find(sizes_.begin(), sizes_.end(), w);
    sizeOf_.push_back(static_cast<int>(it - sizes_.begin()));
    if (it == sizes_.end()) sizes_.push_back(w);
    maxWindow_ = std::max(maxWindow_, w);
  }
  for (INDEX c : read_) gatheredRowBytes_ += cellBytes(schema->getColumnType(c));
  // The output row's columns made of another type than the output's are cast (copied).
  std::vector<int> made{def_.timeType};
  for (INDEX c : def_.keyColumns) made.push_back(schema->getColumnType(c));
  for (const MetricProgramPtr& m : def_.metrics) made.push_back(m->resultType() == DT_VOID ? DT_DOUBLE : m->resultType());
  for (INDEX c = 0; c < def_.output->columns() && c < static_cast<INDEX>(made.size()); ++c)
    if (made[static_cast<size_t>(c)] != def_.output->getColumnType(c)) castRowBytes_ += cellBytes(def_.output->getColumnType(c));
  pending_ = std::make_unique<Pending>(sizes_.size(), read_.size());
}

TimeSeriesEngine::~TimeSeriesEngine() = default;

void TimeSeriesEngine::appendKeyRows(VectorPtr& to, const KeyState& s, const KeyChange& change, size_t c,
                                     const std::vector<INDEX>& positions, Pending& pending) {
  const INDEX kept = static_cast<INDEX>(s.times.size());
  const INDEX fromKept = static_cast<INDEX>(std::lower_bound(positions.begin(), positions.end(), kept) - positions.begin());
  const INDEX fromAdded = static_cast<INDEX>(positions.size()) - fromKept;
  if (fromKept > 0) time_series_engine_detail::appendPicked(to, s.columns[c], positions.data(), fromKept, 0, pending.shifted);
  if (fromAdded > 0)
    time_series_engine_detail::appendPicked(to, pending.added[c], positions.data() + fromKept, fromAdded, change.from - kept,
                                            pending.shifted);
}

void TimeSeriesEngine::closeWindows(const KeyState& s, KeyChange& change, long long until, Pending& pending) const {
  const size_t kept = s.times.size();
  const size_t total = kept + static_cast<size_t>(change.count);
  const long long* added = pending.addedTimes.data() + change.from;
  auto timeAt = [&](size_t i) { return i < kept ? s.times[i] : added[i - kept]; };
  const size_t sizes = sizes_.size();
  std::vector<INDEX>& positions = pending.positions;
  // The rows in time order (equal times in row order): a window's rows are then found by
  // a search, not by a look at every row, which a batch of many windows can't afford.
  // Rows mostly come in time order, and then need no sort.
  std::vector<INDEX>& byTime = pending.byTime;
  std::vector<long long>& sortedTimes = pending.sortedTimes;
  bool inTimeOrder = true;
  if (change.nextEnd <= until) {
    byTime.resize(total);
    for (size_t i = 0; i < total; ++i) byTime[i] = static_cast<INDEX>(i);
    for (size_t i = 1; i < total && inTimeOrder; ++i) inTimeOrder = timeAt(i - 1) <= timeAt(i);
    if (!inTimeOrder)
      std::stable_sort(byTime.begin(), byTime.end(), [&](INDEX a, INDEX b) { return timeAt(a) < timeAt(b); });
    sortedTimes.resize(total);
    for (size_t i = 0; i < total; ++i) sortedTimes[i] = timeAt(static_cast<size_t>(byTime[i]));
  }
  auto firstAtOrAfter = [&](long long t) {
    return static_cast<size_t>(std::lower_bound(sortedTimes.begin(), sortedTimes.end(), t) - sortedTimes.begin());
  };
  while (change.nextEnd <= until) {
    long long end = change.nextEnd;
    const size_t slot = pending.windows.size();
    pending.windowGroups.resize(slot * sizes);
    pending.windowGroups.resize((slot + 1) * sizes, -1);
    bool any = false;
    for (size_t z = 0; z < sizes; ++z) {
      // The window's rows, in row order.
      positions.assign(byTime.begin() + static_cast<long>(firstAtOrAfter(windowStart(end, sizes_[z]))),
                       byTime.begin() + static_cast<long>(firstAtOrAfter(end)));
      if (positions.empty()) continue;
      if (!inTimeOrder) std::sort(positions.begin(), positions.end());
      any = true;
      int group = pending.groups[z]++;
      pending.windowGroups[slot * sizes + z] = group;
      pending.groupOfRow[z].insert(pending.groupOfRow[z].end(), positions.size(), group);
      for (size_t c = 0; c < read_.size(); ++c) appendKeyRows(pending.columns[z][c], s, change, c, positions, pending);
    }
    if (any || def_.fill != Fill::NONE) {
      pending.windows.push_back(Pending::Window{change.key, end, slot});
      change.nextEnd = endAfter(end, def_.step, until);
      continue;
    }
    // No row in this window: the next window with rows is the first that holds the
    // earliest row kept at or past its end.
    size_t next = firstAtOrAfter(end);
    long long earliest = next < total ? std::min(until, sortedTimes[next]) : until;
    change.nextEnd = std::max(endAfter(end, def_.step, until), firstEndAfter(earliest, def_.step));
  }
  // Rows that no later window can hold are dropped: the key's rows after the change are
  // made in full here, so that keeping the change only swaps them in.
  const long long keepFrom = windowStart(change.nextEnd, maxWindow_);
  size_t dropped = 0;  // the first row dropped
  while (dropped < total && timeAt(dropped) >= keepFrom) ++dropped;
  if (dropped == total) return;
  positions.clear();
  for (size_t i = 0; i < total; ++i)
    if (timeAt(i) >= keepFrom) positions.push_back(static_cast<INDEX>(i));
  change.trimmed = true;
  change.columns.resize(read_.size());
  for (size_t c = 0; c < read_.size(); ++c) {
    appendKeyRows(change.columns[c], s, change, c, positions, pending);
    if (!change.columns[c]) change.columns[c] = (kept > 0 ? s.columns[c] : pending.added[c])->getSubVector(0, 0);
  }
  change.times.reserve(positions.size());
  for (INDEX i : positions) change.times.push_back(timeAt(static_cast<size_t>(i)));
}

void TimeSeriesEngine::addWindowWork(long long nextEnd, long long until, const long long* kept, size_t keptCount,
                                     const long long* added, size_t addedCount, WindowWork& work) const {
  using memory_budget::saturatingAdd;
  if (nextEnd > until) return;
  ++work.keys;
  const long long step = def_.step;
  // The windows that close end at nextEnd, nextEnd + step ... up to `until`. A row at time
  // t lies in the window of size z ending at e when t < e <= t + z: in those of them that
  // end in (max(t, nextEnd - 1), min(t + z, until)].
  const long long all = time_series_engine_detail::filledWindows(nextEnd, until, step);
  // A row lies in at most min(all, z / step) of the windows of size z: a bound without a
  // look at the rows, close enough when it is a few (a stream's rows close a window or
  // two at a time).
  constexpr long long kFewWindowsPerRow = 4;
  const long long rowCount = static_cast<long long>(keptCount + addedCount);
  long long perRow = 0;
  for (long long size : sizes_) perRow = saturatingAdd(perRow, std::min(all, size / step));
  if (perRow <= kFewWindowsPerRow) {
    const long long windows =
        def_.fill == Fill::NONE ? std::min(all, memory_budget::saturatingMultiply(rowCount, perRow)) : all;
    work.windows = saturatingAdd(work.windows, windows);
    work.rows = saturatingAdd(work.rows, rowCount * perRow);
    return;
  }
  time_series_engine_detail::EndsWithin rowEnds, windowEnds;
  // Without a fill, the windows that hold a row: each row adds those of its windows (of
  // the largest size) that end past the windows of the row before it, which counts every
  // window once when the rows come in time order; a row that comes earlier adds all.
  long long previousTime = LLONG_MIN, previousHigh = LLONG_MIN;
  auto visit = [&](const long long* times, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const long long t = times[i];
      const long long low = std::max(t, nextEnd - 1);
      for (long long size : sizes_) rowEnds.add(low, std::min(saturatingAdd(t, size), until));
      if (def_.fill != Fill::NONE) continue;
      const long long high = std::min(saturatingAdd(t, maxWindow_), until);
      windowEnds.add(t >= previousTime ? std::max(low, previousHigh) : low, high);
      previousTime = t;
      previousHigh = high;
    }
  };
  visit(kept, keptCount);
  visit(added, addedCount);
  const long long windows = def_.fill == Fill::NONE ? std::min(all, windowEnds.atMost(step)) : all;
  work.windows = saturatingAdd(work.windows, windows);
  work.rows = saturatingAdd(work.rows, rowEnds.atMost(step));
}

void TimeSeriesEngine::weighWindows(const WindowWork& work, Pending& pending) const {
  using memory_budget::saturatingMultiply;
  if (work.windows == 0) return;
  // What the batch holds at the most, measured: each window's place among the closed
  // windows and its groups, all along; beside them, while the output rows are made, each
  // row's working vectors (its time, its key's row and, per metric, a group and a cell),
  // the row made and its columns cast to the output's types where they differ, then,
  // while they are appended, the rows made and their copy in the output. A key whose
  // windows close makes its change (the rows it keeps, a vector per column read and
  // their times).
  const long long output = rowBytes(def_.output);
  const long long making = static_cast<long long>(sizeof(long long) + sizeof(INDEX) +
                                                  def_.metrics.size() * (sizeof(INDEX) + sizeof(ConstantPtr))) +
                           output + castRowBytes_;
  const long long perWindow =
      static_cast<long long>(sizeof(Pending::Window) + sizes_.size() * sizeof(int)) + std::max(making, 2 * output);
  const long long perKey = static_cast<long long>(sizeof(KeyChange) + (read_.size() + 1) * kSmallVectorBytes);
  // A row a window gathers: its values, and its group three times (among the window
  // rows, as the group numbers made of them, in their grouping).
  const long long perRow = gatheredRowBytes_ + 3 * static_cast<long long>(sizeof(int));
  memory_budget::checkHeadroom(memory_budget::saturatingAdd(
      memory_budget::saturatingAdd(saturatingMultiply(work.windows, perWindow), saturatingMultiply(work.rows, perRow)),
      saturatingMultiply(work.keys, perKey)));
  try {
    pending.windows.reserve(pending.windows.size() + static_cast<size_t>(work.windows));
    pending.windowGroups.reserve(pending.windowGroups.size() + static_cast<size_t>(work.windows) * sizes_.size());
  } catch (const std::exception&) {  // without a limit: more than the system gives, or a vector holds
    throw MemoryException("Out of memory: the system refused room for " + std::to_string(work.windows) +
                          " windows of the time series engine.");
  }
}

TablePtr TimeSeriesEngine::outputOf(Pending& pending) const {
  if (pending.windows.empty()) return TablePtr();
  // Windows in the order of their ends (keys in the order they came within one end).
  std::stable_sort(pending.windows.begin(), pending.windows.end(),
                   [](const Pending::Window& a, const Pending::Window& b) { return a.end < b.end; });
  size_t count = pending.windows.size();
  const size_t sizes = sizes_.size();
  std::vector<ConstantPtr> out;
  std::vector<long long> times;
  times.reserve(count);
  for (const Pending::Window& w : pending.windows)
    times.push_back(def_.outputWindowStart ? stampedStart(static_cast<__int128>(w.end) - def_.windows[0], def_.timeType) : w.end);
  out.push_back(timeVector(def_.timeType, times));
  std::vector<INDEX> keyRows;
  keyRows.reserve(count);
  for (const Pending::Window& w : pending.windows) keyRows.push_back(w.key);
  for (const ConstantPtr& k : keyValues_)
    out.push_back(static_cast<Vector*>(k.get())->getByIndices(keyRows.data(), static_cast<INDEX>(keyRows.size())));
  // ffill: the key's last values, as the windows before leave them.
  auto lastOf = [&](int key) -> std::vector<ConstantPtr>& {
    auto it = pending.last.find(key);
    if (it == pending.last.end()) it = pending.last.emplace(key, states_[static_cast<size_t>(key)].last).first;
    if (it->second.size() < def_.metrics.size()) it->second.resize(def_.metrics.size());
    return it->second;
  };
  for (size_t m = 0; m < def_.metrics.size(); ++m) {
    size_t z = static_cast<size_t>(sizeOf_[m]);
    ConstantPtr values;
    if (pending.groups[z] > 0) {
      std::vector<ConstantPtr> columns(static_cast<size_t>(this->columns()));
      for (size_t c = 0; c < read_.size(); ++c) columns[static_cast<size_t>(read_[c])] = pending.columns[z][c];
      VectorPtr groupIds = Util::createVector(DT_INT, 0, static_cast<INDEX>(pending.groupOfRow[z].size()));
      groupIds->appendInt(pending.groupOfRow[z].data(), static_cast<int>(pending.groupOfRow[z].size()));
      INDEX rows = groupIds->size();
      sql::GroupIndex groups = sql::GroupIndex::build({groupIds}, rows);
      values = def_.metrics[m]->evaluateGroups(columns, rows, groups);
    }
    std::vector<INDEX> at;
    at.reserve(count);
    bool gaps = false;
    for (const Pending::Window& w : pending.windows) {
      int group = pending.windowGroups[w.slot * sizes + z];
      at.push_back(group);
      gaps = gaps || group < 0;
    }
    ConstantPtr column;
    if (!gaps) {
      column = static_cast<Vector*>(values.get())->getByIndices(at.data(), static_cast<INDEX>(at.size()));
    } else {
      int type = def_.metrics[m]->resultType();
      if (type == DT_VOID) type = DT_DOUBLE;
      const ConstantPtr null = Util::createNullConstant(type);  // one for every empty window
      std::vector<ConstantPtr> cells;
      cells.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        const Pending::Window& w = pending.windows[i];
        ConstantPtr v;
        if (at[i] >= 0) v = values->get(at[i]);
        else if (def_.fill == Fill::FORWARD && lastOf(w.key)[m]) v = lastOf(w.key)[m];
        else v = null;
        if (def_.fill == Fill::FORWARD) lastOf(w.key)[m] = v;
        cells.push_back(v);
      }
      column = Util::createVectorFrom(type, cells);
    }
    if (def_.fill == Fill::FORWARD && !gaps)
      for (size_t i = 0; i < count; ++i) lastOf(pending.windows[i].key)[m] = column->get(static_cast<INDEX>(i));
    out.push_back(column);
  }
  return outputRows(def_.output, out, static_cast<INDEX>(count));
}

long long TimeSeriesEngine::keepingBytes(const Pending& pending, const TablePtr& output) {
  long long bytes = output ? appendBytes(output) : 0;
  long long rows = 0;  // the rows the keys take in, beside those of trimmed keys (made)
  for (const KeyChange& change : pending.changes)
    if (!change.trimmed) rows += change.count;
  if (rows == 0) return bytes;
  const long long all = static_cast<long long>(pending.addedRows.size());
  for (const VectorPtr& v : pending.added)  // their share of the batch's rows, worked out without overflow
    bytes += static_cast<long long>((static_cast<__int128>(v->getAllocatedMemory()) * rows + all - 1) / all);
  return bytes + rows * memory_budget::trackedBytes(sizeof(long long));
}

long long TimeSeriesEngine::keptBytes(const KeyState& s) {
  long long bytes = static_cast<long long>(s.times.capacity()) * static_cast<long long>(sizeof(long long));
  for (const VectorPtr& column : s.columns)
    if (column) bytes += column->getAllocatedMemory();
  return bytes;
}

void TimeSeriesEngine::keep(Pending& pending) {
  pending.kept.reserve(pending.changes.size());
  try {
    for (KeyChange& change : pending.changes) {
      KeyState& s = states_[static_cast<size_t>(change.key)];
      pending.kept.push_back(Pending::Kept{s.started, s.nextEnd, !s.columns.empty(), s.times.size()});
      pending.grown -= keptBytes(s);
      if (change.trimmed) {
        s.columns.swap(change.columns);
        s.times.swap(change.times);
      } else if (change.count > 0) {
        if (s.columns.empty()) s.columns.resize(read_.size());
        for (size_t c = 0; c < read_.size(); ++c)
          time_series_engine_detail::appendRange(s.columns[c], pending.added[c], change.from, change.count);
        auto times = pending.addedTimes.begin() + change.from;
        s.times.insert(s.times.end(), times, times + change.count);
      }
      s.started = true;
      s.nextEnd = change.nextEnd;
      pending.grown += keptBytes(s);
    }
  } catch (...) {
    unkeep(pending);
    throw;
  }
  for (auto& [key, last] : pending.last) states_[static_cast<size_t>(key)].last.swap(last);
  pending.lastKept = true;
}

void TimeSeriesEngine::unkeep(Pending& pending) noexcept {
  if (pending.lastKept)
    for (auto& [key, last] : pending.last) states_[static_cast<size_t>(key)].last.swap(last);
  pending.lastKept = false;
  for (size_t i = pending.kept.size(); i-- > 0;) {
    KeyChange& change = pending.changes[i];
    const Pending::Kept& was = pending.kept[i];
    KeyState& s = states_[static_cast<size_t>(change.key)];
    if (change.trimmed) {
      s.columns.swap(change.columns);
      s.times.swap(change.times);
    } else {
      // The rows appended go again (a column may hold fewer when an append failed).
      if (!was.hadColumns) s.columns.clear();
      for (const VectorPtr& column : s.columns)
        if (column && column->size() > static_cast<INDEX>(was.rows)) column->remove(column->size() - static_cast<INDEX>(was.rows));
      s.times.resize(was.rows);
    }
    s.started = was.started;
    s.nextEnd = was.nextEnd;
  }
  pending.kept.clear();
  pending.grown = 0;
}

void TimeSeriesEngine::keepWithOutput(Pending& pending, const TablePtr& output) {
  keep(pending);
  try {
    if (output) appendTo(def_.output, output);
  } catch (...) {
    unkeep(pending);
    throw;
  }
  memory_.fetch_add(pending.grown);
}

void TimeSeriesEngine::forgetKeysFrom(int count) {
  if (static_cast<int>(states_.size()) > count) states_.erase(states_.begin() + count, states_.end());
  if (count == 0) keyValues_.clear();
  for (ConstantPtr& k : keyValues_)
    if (k->size() > count) k.as<Vector>()->remove(k->size() - count);
  keys_.forgetFrom(count);
}

void TimeSeriesEngine::appendMsg(const TablePtr& message, long long) {
  auto lock = lockEngine();
  if (!def_.output) throw RuntimeException("Stream engine '" + getEngineName() + "' has been dropped.");
  INDEX rows = message->size();
  std::vector<ConstantPtr> keys;
  for (INDEX c : def_.keyColumns) keys.push_back(boundColumn(message, c));
  std::vector<ConstantPtr> columns;
  for (INDEX c : read_) columns.push_back(boundColumn(message, c));
  std::vector<long long> times(static_cast<size_t>(rows));
  if (def_.timeColumn >= 0) {
    ConstantPtr t = boundColumn(message, def_.timeColumn);
    fnargs::TypedArray<long long> values(t);
    std::copy(values.data(), values.data() + rows, times.begin());
  } else {
    std::fill(times.begin(), times.end(), EngineTimer::nowMillis());
  }
  if (rows == 0) return;
  const int firstNew = static_cast<int>(states_.size());
  int keyCount = 1;
  PendingInUse inUse(*pending_);
  Pending& pending = inUse.pending;
  TablePtr output;
  try {
    if (keys.empty()) ids_.assign(static_cast<size_t>(rows), 0);
    else keys_.assign(keys, rows, ids_);
    keyCount = keys.empty() ? 1 : keys_.size();
    // New keys: their values, and a state (tracked, not refused, as it changes: the new
    // ones must fit up front). Keys are numbered in the order they first come.
    if (firstNew < keyCount) {
      memory_budget::reserveChecked(states_, static_cast<size_t>(keyCount));
      memory_budget::checkHeadroom(static_cast<long long>(keyCount - firstNew) * (keys.size() + read_.size() + 1) * 64);
    }
    for (INDEX i = 0; i < rows && static_cast<int>(states_.size()) < keyCount; ++i) {
      if (ids_[static_cast<size_t>(i)] != static_cast<int>(states_.size())) continue;
      for (size_t c = 0; c < keys.size(); ++c) {
        VectorPtr value = static_cast<Vector*>(keys[c].get())->getSubVector(i, 1);
        if (keyValues_.size() <= c) keyValues_.push_back(value);
        else keyValues_[c] = time_series_engine_detail::appended(keyValues_[c].as<Vector>(), value);
      }
      states_.emplace_back();
    }
    runs_.build(ids_, keyCount);
    // Each key's rows that count, in row order, key after key: their columns are gathered
    // at once, then each key's windows close.
    pending.changes.reserve(runs_.runKeys.size());
    for (size_t r = 0; r < runs_.runKeys.size(); ++r) {
      int key = runs_.runKeys[r];
      const KeyState& s = states_[static_cast<size_t>(key)];
      const INDEX from = static_cast<INDEX>(pending.addedRows.size());
      long long latest = LLONG_MIN, earliest = LLONG_MAX;
      for (INDEX p = runs_.starts[r]; p < runs_.starts[r + 1]; ++p) {
        INDEX row = runs_.order[static_cast<size_t>(p)];
        long long t = times[static_cast<size_t>(row)];
        if (t == LLONG_MIN) continue;  // a null time
        if (s.started && t < windowStart(s.nextEnd, maxWindow_)) continue;  // older than the current window
        pending.addedRows.push_back(row);
        pending.addedTimes.push_back(t);
        latest = std::max(latest, t);
        earliest = std::min(earliest, t);
      }
      const INDEX count = static_cast<INDEX>(pending.addedRows.size()) - from;
      if (count == 0) continue;
      KeyChange& change = pending.changes.emplace_back();
      change.key = key;
      change.nextEnd = s.started ? s.nextEnd : firstEndAfter(earliest, def_.step);
      change.latest = latest;
      change.from = from;
      change.count = count;
    }
    WindowWork work;
    for (const KeyChange& change : pending.changes) {
      const KeyState& s = states_[static_cast<size_t>(change.key)];
      addWindowWork(change.nextEnd, change.latest, s.times.data(), s.times.size(), pending.addedTimes.data() + change.from,
                    static_cast<size_t>(change.count), work);
    }
    weighWindows(work, pending);
    const INDEX added = static_cast<INDEX>(pending.addedRows.size());
    if (added > 0)
      for (size_t c = 0; c < read_.size(); ++c)
        pending.added[c] = static_cast<Vector*>(columns[c].get())->getByIndices(pending.addedRows.data(), added);
    for (KeyChange& change : pending.changes)
      closeWindows(states_[static_cast<size_t>(change.key)], change, change.latest, pending);
    output = outputOf(pending);
    memory_budget::checkHeadroom(keepingBytes(pending, output));
    // The batch is accepted: kept whole, its output appended without refusals by the
    // memory limit (engine_arguments.h).
    memory_budget::CountOnly accepted;
    keepWithOutput(pending, output);
  } catch (...) {
    // A batch refused or failed leaves no trace: its new keys go again.
    forgetKeysFrom(firstNew);
    throw;
  }
  rows_.fetch_add(rows);
  groups_.store(keyCount);
}

void TimeSeriesEngine::onTimer(long long nowMillis) {
  try {
    auto lock = lockEngine();
    if (!def_.output) return;
    PendingInUse inUse(*pending_);
    Pending& pending = inUse.pending;
    WindowWork work;
    for (const KeyState& s : states_)
      if (s.started) addWindowWork(s.nextEnd, nowMillis - 1, s.times.data(), s.times.size(), nullptr, 0, work);
    weighWindows(work, pending);
    for (size_t k = 0; k < states_.size(); ++k) {
      const KeyState& s = states_[k];
      if (!s.started) continue;
      KeyChange change;
      change.key = static_cast<int>(k);
      change.nextEnd = s.nextEnd;
      closeWindows(s, change, nowMillis - 1, pending);
      if (change.nextEnd != s.nextEnd || change.trimmed) pending.changes.push_back(std::move(change));
    }
    TablePtr output = outputOf(pending);
    // Refused, the tick changes nothing: its windows close at a later one.
    memory_budget::checkHeadroom(keepingBytes(pending, output));
    memory_budget::CountOnly accepted;
    keepWithOutput(pending, output);
    recordSuccess();
  } catch (const std::exception& e) {
    recordFailure(e.what());
  }
}

TablePtr TimeSeriesEngine::generateEngineStatTable() const {
  std::string metrics;
  for (const MetricProgramPtr& m : def_.metrics) metrics += (metrics.empty() ? "" : ", ") + m->text();
  return StatRow(*this)
      .text("windowTime", def_.windowText)
      .integer("step", def_.step)
      .flag("useSystemTime", def_.timeColumn < 0)
      .integer("numGroups", groups_.load())
      .integer("numRows", rows_.load())
      .integer("numMetrics", static_cast<long long>(def_.metrics.size()))
      .text("metrics", metrics)
      .noSnapshots()
      .integer("garbageSize", def_.garbageSize)
      .integer("memoryUsed", memory_.load())
      .table();
}

void TimeSeriesEngine::finalize() {
  AbstractStreamEngine::finalize();
  EngineTimer::instance().remove(this);
  TablePtr released;
  memory_budget::TrackedVector<KeyState> states;
  auto lock = lockEngine();
  released = def_.output;
  def_.output = TablePtr();
  states.swap(states_);
  memory_.store(0);
}

namespace time_series_engine_detail {

// A window size or step: a positive integer in the time column's unit, or a duration.
long long timeSpan(const ConstantPtr& value, int timeType, const char* op, const char* what) {
  if (!value || !value->isScalar() || value->isNull())
    throw RuntimeException(std::string(op) + ": " + what + " must be a positive integer or a duration.");
  if (value->getType() == DT_DURATION) return sql::intervalTicks(op, timeType, value);
  if (value->getCategory() != INTEGRAL || value->getLong() <= 0)
    throw RuntimeException(std::string(op) + ": " + what + " must be a positive integer or a duration.");
  return value->getLong();
}

}  // namespace time_series_engine_detail

ConstantPtr createTimeSeriesEngine(Heap* heap, std::vector<ConstantPtr>& args) {
  const char* op = "createTimeSeriesEngine";
  namespace oa = operation_arguments;
  auto optional = [&](size_t i) { return i < args.size() ? oa::given(args, i, op) : ConstantPtr(); };
  std::string name = newEngineName(args, 0, op);
  const ConstantPtr& windowArg = oa::required(args, 1, op);
  const ConstantPtr& stepArg = oa::required(args, 2, op);
  std::vector<ConstantPtr> codes = metricCodes(oa::required(args, 3, op), op);
  TablePtr schema = tableArg(args, 4, op, "dummyTable");
  TimeSeriesEngine::Definition def;
  def.output = tableArg(args, 5, op, "outputTable");
  bool systemTime = oa::flag(optional(7), false, op, "useSystemTime");
  INDEX timeColumn = namedColumnArg(args, 6, op, "time column", schema);
  if (!systemTime) {
    if (timeColumn < 0) throw RuntimeException(std::string(op) + ": timeColumn must name a column unless useSystemTime is true.");
    checkTimeColumn(schema, timeColumn, op);
    def.timeColumn = timeColumn;
    def.timeType = schema->getColumnType(timeColumn);
  }
  def.keyColumns = keyColumnsArg(args, 8, op, schema, false);
  def.garbageSize = oa::integer(optional(9), 50000, op, "garbageSize");
  def.outputWindowStart = oa::flag(optional(10), false, op, "outputWindowStart");
  refuseSnapshots(args, {11, 12});
  std::string fill = oa::text(optional(13), op, "fill");
  if (fill.empty() || fill == "none") def.fill = TimeSeriesEngine::Fill::NONE;
  else if (fill == "null") def.fill = TimeSeriesEngine::Fill::NULLS;
  else if (fill == "ffill") def.fill = TimeSeriesEngine::Fill::FORWARD;
  else throw RuntimeException(std::string(op) + ": fill must be \"none\", \"null\" or \"ffill\".");
  def.step = time_series_engine_detail::timeSpan(stepArg, def.timeType, op, "step");
  std::vector<long long> windows;
  if (windowArg->isVector()) {
    for (INDEX i = 0; i < windowArg->size(); ++i)
      windows.push_back(time_series_engine_detail::timeSpan(windowArg->get(i), def.timeType, op, "windowSize"));
    if (windows.size() != codes.size())
      throw RuntimeException(std::string(op) + ": a vector of window sizes needs one size per metric.");
  } else {
    windows.assign(codes.size(), time_series_engine_detail::timeSpan(windowArg, def.timeType, op, "windowSize"));
  }
  for (long long w : windows)
    if (w % def.step != 0) throw RuntimeException(std::string(op) + ": windowSize must be a positive multiple of step.");
  def.windows = windows;
  for (size_t i = 0; i < (windowArg->isVector() ? windows.size() : 1); ++i)
    def.windowText += (i ? "," : "") + std::to_string(windows[i]);
  MetricRules rules{"time series engine"};
  rules.aggregates = true;
  int slots = 0;
  for (const ConstantPtr& code : codes) {
    def.metrics.push_back(MetricProgram::compile(heap, code, schema, rules, slots));
    if (!def.metrics.back()->aggregates())
      throw RuntimeException(std::string(op) + ": the metric " + def.metrics.back()->text() +
                             " must aggregate the window's rows (sum, avg, last ...).");
  }
  checkOutputColumns(def.output, static_cast<INDEX>(1 + def.keyColumns.size() + def.metrics.size()), op,
                     "the time, the key columns, then one column per metric");
  long long step = def.step;
  StreamEnginePtr engine = new TimeSeriesEngine(name, creatingUser(heap), schema, std::move(def));
  ConstantPtr out = registered(engine);
  if (systemTime) EngineTimer::instance().add(engine, step);
  return out;
}

namespace time_series_engine_detail {
const FunctionRegistrar registrars[] = {
    {"createTimeSeriesEngine", createTimeSeriesEngine, 6, 14,
     {"name", "windowSize", "step", "metrics", "dummyTable", "outputTable", "timeColumn", "useSystemTime", "keyColumn",
      "garbageSize", "outputWindowStart", "snapshotDir", "snapshotInterval", "fill"}},
};
}  // namespace time_series_engine_detail

}  // namespace vlm::streaming
