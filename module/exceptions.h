// The module's own exception family. Each class is raised in Python as the DB-API
// exception of the same rank (registerExceptions ties them together). The family is
// built on vlm::RuntimeException, so engine code that catches engine exceptions also
// catches module failures, with their messages intact.
#pragma once

#include <string>

#include "engine_support/exceptions.h"

namespace pybind11 {
class module_;
}

namespace pybind_velmora {

// Empty marker shared by every class of the family.
class BindBaseException {};

// Python `Warning` (derived from Exception, not from the built-in Warning).
class BindWarning : public BindBaseException, public vlm::RuntimeException {
 public:
  explicit BindWarning(std::string message) : vlm::RuntimeException(std::move(message)) {}
};

// Python `Error`.
class BindException : public BindBaseException, public vlm::RuntimeException {
 public:
  explicit BindException(std::string message) : vlm::RuntimeException(std::move(message)) {}
};

// Python `InterfaceError`: misuse of the module's interface (an empty value object,
// the runtime or the type cache not yet initialised).
class BindInterfaceException : public BindException {
 public:
  using BindException::BindException;
};

// Python `DatabaseError`.
class BindDatabaseException : public BindException {
 public:
  using BindException::BindException;
};

// Python `DataError`: a value that cannot be converted or does not fit.
class BindDataException : public BindDatabaseException {
 public:
  using BindDatabaseException::BindDatabaseException;
};

// Python `OperationalError`.
class BindOperationalException : public BindDatabaseException {
 public:
  using BindDatabaseException::BindDatabaseException;
};

// Python `IntegrityError`.
class BindIntegrityException : public BindDatabaseException {
 public:
  using BindDatabaseException::BindDatabaseException;
};

// Python `InternalError`.
class BindInternalException : public BindDatabaseException {
 public:
  using BindDatabaseException::BindDatabaseException;
};

// Python `ProgrammingError`.
class BindProgrammingException : public BindDatabaseException {
 public:
  using BindDatabaseException::BindDatabaseException;
};

// Python `NotSupportedError`.
class BindNotSupportedException : public BindDatabaseException {
 public:
  using BindDatabaseException::BindDatabaseException;
};

// Creates the ten DB-API exception classes on the module and installs one translator
// per Bind class. Later translators are tried first, so every derived class reaches
// its own Python class.
void registerExceptions(pybind11::module_& m);

}  // namespace pybind_velmora
