// MetaCodeContextImpl: a context in which Python code builds engine expressions
// (MetaCode) instead of values. Its builders make constants, variable and column
// references, aliases, parsed text, calls, table joins and case-when expressions;
// while it is entered, value operators combine MetaCode instead of evaluating.
#pragma once

#include <pybind11/pybind11.h>

#include "module/context.h"

namespace pybind_velmora {

class MetaCodeContext : public CorvalithContext {
 public:
  explicit MetaCodeContext(ConnectionPtr connection) : CorvalithContext(std::move(connection), 1) {}
  // A new context over the connection current on the calling thread (not entered).
  static std::shared_ptr<MetaCodeContext> create();

  pybind11::object constant(pybind11::handle value);
  // Defines `name` as VOID in the connection's session when it is not defined there.
  pybind11::object variable(const std::string& name);
  pybind11::object column(const std::string& name, pybind11::handle qualifier);
  pybind11::object columnAlias(pybind11::handle column, pybind11::handle alias);
  pybind11::object parse(pybind11::handle text);
  pybind11::object call(pybind11::handle function, const pybind11::args& args);
  pybind11::object tableJoiner(const std::string& name, const pybind11::args& args);
  // Conditions, values and the default must be engine values (MetaCode, or values
  // taken as constants); DataError otherwise.
  pybind11::object caseWhen(const pybind11::list& conditions, const pybind11::list& values, pybind11::handle otherwise);
};

// Registers MetaCodeContextImpl.
void registerMetaCodeContextClass(pybind11::module_& m);

}  // namespace pybind_velmora
