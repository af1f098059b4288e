/*
 * Creates engine stream tables for Python, either from a column schema with two counts or from
 * existing data converted to that schema. Both routes read the schema through a TableChecker,
 * build an argument list and pass it to the engine's streamTable operation on the current heap.
 * The result goes back through wrapConstant.
 */
#include "streaming/stream_table_class.h"

#include "convert/converter.h"
#include "convert/table_checker.h"
#include "convert/wrapper_factory.h"
#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "module/element_count.h"
#include "module/thread_context.h"
#include "module/utility.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace stream_table_class_detail {

// The INT a column type travels as: a decimal (or decimal array) packs its scale.
int columnTypeCode(const TypeDescriptor& t) {
  // Array types lie 64 above their element type, so 70 is tested as 6; the returned code keeps the
  // original type.
  int base = t.type > 63 ? t.type - 64 : t.type;
  if (vlm::Util::getCategory(base) != vlm::DENARY) return t.type;
  unsigned scaleBits = static_cast<unsigned>(t.scale) << 16;  // no scale (0x80000000) adds nothing
  // The type fills the low 16 bits, the scale starts at bit 16 and the top bit is set: scale 4
  // gives 0x80040000 plus the type.
  return static_cast<int>((static_cast<unsigned>(t.type) & 0xFFFFu) | scaleBits | 0x80000000u);
}

}  // namespace stream_table_class_detail

std::string CorvalithStreamingTable::OperatorRepr() { return escapeInvalidUtf8(checked()->getString()); }

vlm::ConstantPtr heldStreamTable(const CorvalithStreamingTable& table) { return table.checked(); }

py::object createStreamTable(const py::dict& schema, const py::int_& countA, const py::int_& countB) {
  using namespace stream_table_class_detail;
  converter::TableChecker checker(schema);
  int size = elementCount(countA, "Stream table", "size");
  int capacity = elementCount(countB, "Stream table", "capacity");
  vlm::VectorPtr names = vlm::Util::createVector(vlm::DT_STRING, 0, 0);
  vlm::VectorPtr types = vlm::Util::createVector(vlm::DT_INT, 0, 0);
  // Names and types are appended in the same pass, so equal positions describe the same column.
  for (const std::string& name : checker.order()) {
    names->append(vlm::Util::createString(name));
    types->append(vlm::Util::createInt(columnTypeCode(*checker.find(name))));
  }
  vlm::VectorPtr pair = vlm::Util::createVector(vlm::DT_INT, 2, 2);
  pair->setForm(vlm::DF_PAIR);
  // The pair is capacity first, the reverse of the Python parameters: size 0 and capacity 100
  // become 100:0.
  pair->set(0, vlm::Util::createInt(capacity));
  pair->set(1, vlm::Util::createInt(size));
  std::vector<vlm::ConstantPtr> args{pair, names, types};
  return wrapConstant(vlm::OperatorImp::streamTable(getCurrentHeap(), args));
}

py::object convertStreamTable(const py::object& data, const py::dict& schema) {
  converter::TableChecker checker(schema);
  vlm::ConstantPtr table = converter::Converter::toTable(data, checker, true);
  std::vector<vlm::ConstantPtr> args{table};
  return wrapConstant(vlm::OperatorImp::streamTable(getCurrentHeap(), args));
}

}  // namespace pybind_velmora
