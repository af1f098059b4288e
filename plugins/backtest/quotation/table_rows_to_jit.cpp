/*
 * Fills pooled instances of a spec's compiled class from chosen table rows, one field after
 * another. readTableRowsToJIT sizes the pool and copies out the row numbers, then sends plain
 * columns through readTableRowToJIT and array columns through arrayRow. A field's position is also
 * its iterator's and its attribute's index, so the three must stay in the same order. Reading
 * seeks the spec's iterators, which copies of the spec share.
 */
#include "plugins/backtest/quotation/table_rows_to_jit.h"

#include <string_view>

#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::BacktestPlugin {

namespace table_rows {

// The cast is unchecked: T must be the value type the iterator was made for. Use or copy the
// result before the next seek, which moves the position it was taken from.
template <class T>
const T& at(const ColumnIteratorPtr& iterator, long long row) {
  auto& it = static_cast<VectorIterator<T>&>(*iterator);
  it.seek(static_cast<uint64_t>(row));
  return *it.position;
}

// Sets no null mark, so a null cell goes in as the bits its column holds.
FalcoreValue raw(int code, int64_t payload) {
  FalcoreValue v;
  v.type = code;
  v.payload.i64 = payload;
  return v;
}

// Row `row` of an array column as a new vector of `type` (DECIMAL128 at scale 8).
template <class E>
ConstantPtr arrayRow(const ColumnIteratorPtr& iterator, long long row, int type) {
  auto& it = static_cast<VectorIterator<std::vector<E>>&>(*iterator);
  it.seek(static_cast<uint64_t>(row));
  int n = static_cast<int>(it.rowLength);
  VectorPtr v = Util::createVector(type, n, n, true, 8);
  // An empty row still gives a vector, of size 0, and its position is not touched.
  if (n > 0) {
    if constexpr (std::is_same_v<E, double>)
      v->setDouble(0, n, it.position);
    else if constexpr (std::is_same_v<E, long long>)
      v->setLong(0, n, it.position);
    else
      v->setDecimal128(0, n, 8, it.position);
  }
  return v;
}

}  // namespace table_rows

using namespace table_rows;

void readTableRowToJIT(const TableSpec&, Falcore::JITOstrelInstancePtr* slots, const long long* rowsBegin,
                       const long long* rowsEnd, const ColumnIteratorPtr& iterator, int type, int index) {
  if (!iterator) return;
  // The slots move in step with the row numbers: the j-th instance gets the j-th row number's
  // cell.
  for (const long long* r = rowsBegin; r != rowsEnd; ++r, ++slots) {
    Falcore::JITOstrelInstance& instance = **slots;
    switch (type) {
      case DT_INT:
        // Going through uint32_t keeps the upper half of the payload zero: -1 is stored as
        // 4294967295, not sign-extended to 64 bits.
        instance.setAttributeChecked(index, raw(FalcoreValue::INT, static_cast<uint32_t>(at<int>(iterator, *r))));
        break;
      case DT_DATE:
        instance.setAttributeChecked(index, raw(FalcoreValue::DATE, static_cast<uint32_t>(at<int>(iterator, *r))));
        break;
      case DT_LONG:
        instance.setAttributeChecked(index, raw(FalcoreValue::LONG, at<long long>(iterator, *r)));
        break;
      case DT_TIMESTAMP:
        instance.setAttributeChecked(index, raw(FalcoreValue::TIMESTAMP, at<long long>(iterator, *r)));
        break;
      case DT_DOUBLE: {
        FalcoreValue v;
        v.type = FalcoreValue::DOUBLE;
        v.payload.f64 = at<double>(iterator, *r);
        instance.setAttributeChecked(index, v);
        break;
      }
      case DT_SYMBOL:
      case DT_STRING: {
        ConstantPtr text = Util::createString(std::string(at<std::string_view>(iterator, *r)));
        FalcoreValue v = Falcore::toFalcoreValue(text);
        // The null mark is set from the constant itself, unlike for the raw cases above.
        if (text->isNull()) Falcore::setNull(v, true);
        instance.setAttributeChecked(index, v);
        break;
      }
      case DT_DECIMAL128: {
        ConstantPtr decimal = Util::createDecimal128(at<int128>(iterator, *r), 8);
        FalcoreValue v = Falcore::toFalcoreValue(decimal);
        if (decimal->isNull()) Falcore::setNull(v, true);
        instance.setAttributeChecked(index, v);
        break;
      }
      default:
        return;  // no iterator reads it: the attribute keeps its value
    }
  }
}

void readTableRowsToJIT(const TableSpec& spec, InstancePool& pool, int offset, const ConstantPtr& rows) {
  int n = static_cast<int>(rows->size());
  size_t total = static_cast<size_t>(offset) + static_cast<size_t>(n);
  // Instances already there are kept and refilled. With offset 2 and 3 rows the total is 5: a pool
  // of 7 drops two, a pool of 4 gains one.
  if (pool.size() > total) pool.resize(total);
  while (pool.size() < total) pool.push_back(createJitInstance(spec.compiledClass));
  std::vector<long long> rowNumbers(static_cast<size_t>(n), 0);
  if (n > 0) {
    const long long* read = rows->getLongConst(0, n, rowNumbers.data());
    // getLongConst may answer with a pointer to other storage instead of filling the buffer; the
    // numbers are copied then, as the loops below read only rowNumbers.
    if (read != rowNumbers.data()) std::copy(read, read + n, rowNumbers.begin());
  }
  // Taken after the pool has its final size, because growing the vector can move its storage.
  Falcore::JITOstrelInstancePtr* slots = pool.data() + offset;
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    const Field& field = spec.fields[i];
    const ColumnIteratorPtr& iterator = spec.iterators[i];
    int index = static_cast<int>(i);
    if (field.form == 0) {
      readTableRowToJIT(spec, slots, rowNumbers.data(), rowNumbers.data() + n, iterator, field.type, index);
      continue;
    }
    if (field.form != 1 || !iterator) continue;
    // The type is the same for all rows, so one without an array reader leaves the loop at j = 0
    // and no instance is changed.
    for (int j = 0; j < n; ++j) {
      ConstantPtr row;
      if (field.type == DT_DOUBLE)
        row = arrayRow<double>(iterator, rowNumbers[static_cast<size_t>(j)], DT_DOUBLE);
      else if (field.type == DT_LONG)
        row = arrayRow<long long>(iterator, rowNumbers[static_cast<size_t>(j)], DT_LONG);
      else if (field.type == DT_DECIMAL128)
        row = arrayRow<int128>(iterator, rowNumbers[static_cast<size_t>(j)], DT_DECIMAL128);
      else
        break;
      slots[j]->setAttributeChecked(index, Falcore::toFalcoreValue(row));
    }
  }
}

}  // namespace vlm::BacktestPlugin
