#include "engine/sql/key_matcher.h"

#include "engine/sql/column_concat.h"
#include "engine/util/util.h"

namespace vlm::sql {

std::vector<char> nullKeyRows(const std::vector<ConstantPtr>& keys, INDEX rows) {
  std::vector<char> out(rows, 0);
  char flags[Util::BUF_SIZE];
  for (const ConstantPtr& key : keys) {
    if (key->isScalar()) {
      if (key->isNull()) std::fill(out.begin(), out.end(), 1);
      continue;
    }
    for (long long start = 0; start < rows; start += Util::BUF_SIZE) {
      int len = std::min<INDEX>(Util::BUF_SIZE, rows - start);
      if (!key->isNull(start, len, flags))
        for (int k = 0; k < len; ++k) flags[k] = key->isNull(start + k);
      for (int k = 0; k < len; ++k) out[start + k] |= flags[k];
    }
  }
  return out;
}

KeyMatcher::KeyMatcher(const std::vector<ConstantPtr>& leftKeys, const std::vector<ConstantPtr>& rightKeys,
                       INDEX leftRows, INDEX rightRows) {
  if (leftKeys.size() != rightKeys.size() || leftKeys.empty())
    throw RuntimeException("A join needs as many matching columns on the left as on the right, and at least one.");
  // Both sides' keys in one vector per key, so that equal values get one group.
  std::vector<ConstantPtr> combined;
  for (size_t k = 0; k < leftKeys.size(); ++k) {
    ConstantPtr l = leftKeys[k]->isScalar() ? ConstantPtr(Util::createRepeatingVector(leftKeys[k], leftRows)) : leftKeys[k];
    ConstantPtr r =
        rightKeys[k]->isScalar() ? ConstantPtr(Util::createRepeatingVector(rightKeys[k], rightRows)) : rightKeys[k];
    combined.push_back(concatColumns({l, r}, "the matching columns"));
  }
  GroupIndex groups = GroupIndex::build(combined, leftRows + rightRows);
  std::vector<char> leftNull = nullKeyRows(leftKeys, leftRows);
  std::vector<char> rightNull = nullKeyRows(rightKeys, rightRows);
  const std::vector<int>& of = groups.groupOfRow();
  INDEX count = groups.groupCount();
  starts_.assign(static_cast<size_t>(count) + 1, 0);
  for (INDEX r = 0; r < rightRows; ++r)
    if (!rightNull[r]) ++starts_[of[leftRows + r] + 1];
  for (INDEX g = 0; g < count; ++g) starts_[g + 1] += starts_[g];
  rightRows_.resize(starts_[count]);
  std::vector<INDEX> next(starts_.begin(), starts_.end() - 1);
  for (INDEX r = 0; r < rightRows; ++r)
    if (!rightNull[r]) rightRows_[next[of[leftRows + r]]++] = r;
  leftGroup_.resize(leftRows);
  std::vector<char> groupMatched(count, 0);
  for (INDEX l = 0; l < leftRows; ++l) {
    int g = of[l];
    if (leftNull[l] || starts_[g] == starts_[g + 1]) g = -1;
    leftGroup_[l] = g;
    if (g >= 0) groupMatched[g] = 1;
  }
  rightMatched_.assign(rightRows, 0);
  for (INDEX r = 0; r < rightRows; ++r) rightMatched_[r] = !rightNull[r] && groupMatched[of[leftRows + r]];
}

INDEX KeyMatcher::begin(INDEX l) const { return leftGroup_[l] < 0 ? 0 : starts_[leftGroup_[l]]; }
INDEX KeyMatcher::end(INDEX l) const { return leftGroup_[l] < 0 ? 0 : starts_[leftGroup_[l] + 1]; }

}  // namespace vlm::sql
