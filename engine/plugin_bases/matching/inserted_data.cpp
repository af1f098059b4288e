/*
 * Brings an inserted row given as a tuple into the table shape that the engines read by position.
 * insertedDataToTable checks the tuple as a whole, passes its elements in order through columnOf,
 * which makes a column of one row from each, and joins the columns under the caller's names.
 * Nothing is kept between calls, and a misfit ends the conversion through fail.
 */
#include "engine/plugin_bases/matching/inserted_data.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace inserted_data_detail {

[[noreturn]] void fail(const std::string& text) {
  throw RuntimeException("[PLUGIN::MatchingEngineSimulator]: " + text);
}

bool isNumericCategory(int category) {
  return category == LOGICAL || category == INTEGRAL || category == FLOATING || category == DENARY;
}

// One tuple element as a one-row column.
ConstantPtr columnOf(const ConstantPtr& item) {
  if (item->isScalar()) {
    // A null without a type offers no column type to build from, so a BOOL column stands in for
    // it.
    if (item->getCategory() == NOTHING) {
      VectorPtr column = Util::createVector(DT_BOOL, 1);
      column->setBool(0, 0);
      return column;
    }
    return Util::createRepeatingVector(item, 1);
  }
  if (!item->isVector())
    fail("The item of data must be array vector, vector or tuple when the item of inserted data is not scalar.");
  auto* vector = static_cast<Vector*>(item.get());
  // Returned before the size test below.
  if (isArrayType(item->getType())) return item;
  if (item->getType() == DT_ANY) {
    if (item->size() == 0) fail("The size of an item in a tuple data cannot be 0. ");
    ConstantPtr first = item->get(0);
    if (!isNumericCategory(first->getCategory())) return item;
    // Elements after the first are not read.
    VectorPtr values = first->isScalar() ? Util::createRepeatingVector(first, 1)
                                         : static_cast<Vector*>(first.get())->getSubVector(0, first->size());
    // Row ends are cumulative: a first element [10.1, 10.2, 10.3] gives three values and the
    // single row end 3, hence one row of three.
    VectorPtr rowEnds = Util::createVector(DT_INT, 1);
    rowEnds->setInt(0, static_cast<int>(values->size()));
    return VectorPtr(new ArrayVector(rowEnds, values));
  }
  if (item->size() != 1) fail("The size of an item in a vector data must be 1. ");
  return vector->getSubVector(0, 1);
}

}  // namespace inserted_data_detail

using namespace inserted_data_detail;

TablePtr insertedDataToTable(const ConstantPtr& data, const std::vector<std::string>& names) {
  if (data && data->isTable()) return data.as<Table>();
  if (!data || !data->isVector() || data->getType() != DT_ANY) fail("The inserted data must be a tuple or a table. ");
  if (data->size() == 0) fail("The size of tuple data cannot be 0. ");
  // Names are matched to elements by position, so the counts must agree.
  if (data->size() != static_cast<INDEX>(names.size()))
    fail("The size of tuple data is not equal to the size of dummy table. ");
  std::vector<ConstantPtr> columns;
  columns.reserve(names.size());
  for (INDEX i = 0; i < data->size(); ++i) columns.push_back(columnOf(data->get(i)));
  return Util::createTable(names, columns);
}

}  // namespace vlm::MatchingEnginePlugin
