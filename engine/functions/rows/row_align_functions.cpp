// rowAlign(left, right, how): lines up the price levels of two order books row by row.
// Each row of left and right holds distinct prices, descending for bids ("bid",
// "allBid") and ascending for asks ("ask", "allAsk"). The aligned row is the union of
// the two rows in that order: all of it for "allBid" / "allAsk"; for "bid" only the
// prices down to the higher of the two rows' lowest prices, for "ask" only the prices
// up to the lower of the two rows' highest prices (the range both books cover; a row
// without prices sets no bound). The result is a tuple of two INT array vectors: for
// every aligned price its position in the left row and in the right row, −1 where that
// row lacks the price. Null prices are skipped.
#include <algorithm>

#include "engine/functions/registry.h"
#include "engine/functions/rows/row_source.h"
#include "engine/functions/support/tuple_support.h"

namespace vlm::row_align_functions {

using namespace fnargs;
using row_source::RowSource;

namespace row_align_detail {

struct Level {
  double price;
  int position;
};

// The non-null prices of a row with their positions, checked to move strictly in
// the book's direction.
std::vector<Level> levelsOf(const double* v, INDEX n, bool descending, const char* side) {
  std::vector<Level> levels;
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(v[i])) continue;
    if (!levels.empty() && (descending ? v[i] >= levels.back().price : v[i] <= levels.back().price))
      throwArgument("rowAlign", std::string("rowAlign: every row of ") + side + " must be strictly " +
                                    (descending ? "descending" : "ascending") + ".");
    levels.push_back({v[i], static_cast<int>(i)});
  }
  return levels;
}

}  // namespace row_align_detail

ConstantPtr rowAlignFn(Heap*, std::vector<ConstantPtr>& a) {
  using row_align_detail::Level;
  std::string how = stringParam("rowAlign", "how", a[2]);
  bool descending = how == "bid" || how == "allBid";
  bool whole = how == "allBid" || how == "allAsk";
  if (!descending && how != "ask" && how != "allAsk")
    throwArgument("rowAlign", "rowAlign: how must be \"bid\", \"allBid\", \"ask\" or \"allAsk\".");
  RowSource left = RowSource::operand("rowAlign", a[0]), right = RowSource::operand("rowAlign", a[1]);
  if (left.rows() != right.rows()) throwArgument("rowAlign", "rowAlign: left and right must have the same number of rows.");
  std::vector<int> li, ri;
  std::vector<INDEX> lengths(static_cast<size_t>(left.rows()));
  std::vector<double> lb, rb;
  auto before = [&](double p, double q) { return descending ? p > q : p < q; };
  for (INDEX r = 0; r < left.rows(); ++r) {
    std::vector<Level> l = row_align_detail::levelsOf(left.row(r, lb), left.width(r), descending, "left");
    std::vector<Level> g = row_align_detail::levelsOf(right.row(r, rb), right.width(r), descending, "right");
    // The far end of the range both rows cover: the nearer of the two rows' last prices.
    bool bounded = !whole && !l.empty() && !g.empty();
    double bound = bounded ? (before(l.back().price, g.back().price) ? l.back().price : g.back().price) : 0;
    size_t i = 0, j = 0;
    while (i < l.size() || j < g.size()) {
      bool takeLeft = j == g.size() || (i < l.size() && !before(g[j].price, l[i].price));
      bool takeRight = i == l.size() || (j < g.size() && !before(l[i].price, g[j].price));
      double price = takeLeft ? l[i].price : g[j].price;
      if (bounded && before(bound, price)) break;
      li.push_back(takeLeft ? l[i++].position : -1);
      ri.push_back(takeRight ? g[j++].position : -1);
      ++lengths[r];
    }
  }
  auto positions = [](const std::vector<int>& v) {
    VectorPtr out = newVector(DT_INT, static_cast<INDEX>(v.size()));
    std::copy(v.begin(), v.end(), dataOf<int>(out));
    return out;
  };
  return tuple_support::tupleOf({row_source::arrayVectorOf(positions(li), lengths), row_source::arrayVectorOf(positions(ri), lengths)});
}

const FunctionRegistrar registrars[] = {
    {"rowAlign", rowAlignFn, 3, 3, {"left", "right", "how"}},
};

}  // namespace vlm::row_align_functions
