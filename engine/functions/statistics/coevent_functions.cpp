// coevent(event, eventTime, window, [orderSensitive=false]): how often two events occur
// within `window` of each other. Every pair of occurrences i < j (in row order) whose
// times differ by at most `window` (in eventTime's unit) counts once for the pair of
// their events; without orderSensitive the pair (a, b) is the same as (b, a) and is
// listed with the smaller event first, with it (a, b) means a occurred first. Two
// occurrences of one event count for the pair (a, a). Rows whose event or time is null
// are left out. The result is a table of event1, event2 and hits (LONG), sorted by the
// events.
#include <algorithm>
#include <map>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/sorted_groups.h"
#include "engine/tables/table.h"

namespace vlm::coevent_functions {

using namespace fnargs;

ConstantPtr coeventFn(Heap*, std::vector<ConstantPtr>& a) {
  const std::string name = "coevent";
  const ConstantPtr &event = a[0], &time = a[1];
  if (!event->isVector() || event->isMatrix() || isArrayType(event->getType()) || event->getType() == DT_ANY)
    throwArgument(name, "coevent: event must be a vector.");
  numericInput(name, time, true);
  int timeType = time->getType();
  if (!time->isVector() || time->isMatrix() || time->size() != event->size() || time->getCategory() == FLOATING)
    throwArgument(name, "coevent: eventTime must be an integral or temporal vector as long as event.");
  if (timeType == DT_BOOL) throwArgument(name, "coevent: eventTime must be an integral or temporal vector as long as event.");
  long long window = integerParam(name, "window", a[2]);
  if (window < 0) throwArgument(name, "coevent: window must not be negative.");
  ConstantPtr orderArg = optionalArg(a, 3);
  bool orderSensitive = orderArg ? boolParam(name, "orderSensitive", orderArg) : false;

  // Each event as the number of its value in ascending order, -1 for a null.
  std::vector<INDEX> firsts;
  sorted_groups::Options options;
  options.skipNulls = true;
  std::vector<std::vector<INDEX>> groups = sorted_groups::sortedGroups(name, event, firsts, options);
  INDEX n = event->size();
  std::vector<int> id(static_cast<size_t>(n), -1);
  for (size_t g = 0; g < groups.size(); ++g)
    for (INDEX i : groups[g]) id[i] = static_cast<int>(g);
  TypedArray<long long> t(time);
  std::vector<INDEX> rows;
  for (INDEX i = 0; i < n; ++i) {
    if (id[i] < 0 || isNullValue(t.data()[i])) continue;
    if (!rows.empty() && t.data()[i] < t.data()[rows.back()]) throwArgument(name, "coevent: eventTime must be ascending.");
    rows.push_back(i);
  }
  // t[q] >= t[p]: their difference as unsigned is exact even where it would overflow.
  auto within = [&](INDEX p, INDEX q) {
    return static_cast<unsigned long long>(t.data()[q]) - static_cast<unsigned long long>(t.data()[p]) <=
           static_cast<unsigned long long>(window);
  };
  // Refuse work that would not finish: count the pairs first.
  constexpr long long kMaxPairs = 2000000000LL;
  long long pairs = 0;
  for (size_t p = 0, q = 0; p < rows.size(); ++p) {
    q = std::max(q, p + 1);
    while (q < rows.size() && within(rows[p], rows[q])) ++q;
    pairs += static_cast<long long>(q - p - 1);
  }
  if (pairs > kMaxPairs)
    throwArgument(name, "coevent: the window holds " + std::to_string(pairs) + " pairs of events, more than " +
                            std::to_string(kMaxPairs) + "; use a smaller window.");
  std::map<std::pair<int, int>, long long> hits;
  for (size_t p = 0; p < rows.size(); ++p)
    for (size_t q = p + 1; q < rows.size() && within(rows[p], rows[q]); ++q) {
      int u = id[rows[p]], v = id[rows[q]];
      if (!orderSensitive && v < u) std::swap(u, v);
      ++hits[{u, v}];
    }
  std::vector<INDEX> first, second;
  VectorPtr counts = newVector(DT_LONG, static_cast<INDEX>(hits.size()));
  long long* c = dataOf<long long>(counts);
  for (const auto& [pair, count] : hits) {
    first.push_back(firsts[pair.first]);
    second.push_back(firsts[pair.second]);
    *c++ = count;
  }
  auto* events = static_cast<Vector*>(event.get());
  return Util::createTable({"event1", "event2", "hits"},
                           {events->getByIndices(first.data(), static_cast<INDEX>(first.size())),
                            events->getByIndices(second.data(), static_cast<INDEX>(second.size())), counts});
}

const FunctionRegistrar registrars[] = {
    {"coevent", coeventFn, 3, 4, {"event", "eventTime", "window", "orderSensitive"}},
};

}  // namespace vlm::coevent_functions
