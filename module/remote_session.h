// Sessions and connections that run script on another engine process. The module
// speaks no network protocol itself: the embedded engine's connection operator
// (OperatorImp::xdb) gives a handle, and every request goes through its remote-run
// operator (OperatorImp::remoteRun). Only running script is supported remotely; every
// other session or connection operation is refused with ProgrammingError.
#pragma once

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "module/connection.h"
#include "module/session.h"

namespace pybind_velmora {

// Python RemoteSession: a local engine session of its own (whose heap the remote
// operators run on) and the remote connection handle. Copies share both.
class RemoteSession : public CorvalithSession {
 public:
  RemoteSession(vlm::SessionPtr session, vlm::ConstantPtr handle)
      : CorvalithSession(std::move(session)), handle_(std::move(handle)) {}

  // Runs the script remotely; `vars` other than None are refused.
  pybind11::object exec(const std::string& script, const pybind11::object& vars) override;
  pybind11::object call(const std::string& name, const pybind11::args& args) override;
  bool vars(const pybind11::dict& variables) override;
  void undef(const std::string& name) override;

  const vlm::ConstantPtr& getHandle() const { return handle_; }

 private:
  vlm::ConstantPtr handle_;
};

// Python RemoteConnectionImpl.
class RemoteConnection : public CorvalithConnection {
 public:
  RemoteConnection(RemoteSession remoteSession, vlm::ConstantPtr runSqlFunction)
      : remoteSession_(std::move(remoteSession)), runSqlFunction_(std::move(runSqlFunction)) {}

  // Connects and logs in to host:port; the engine's error when that fails.
  static std::shared_ptr<RemoteConnection> connect(const std::string& host, int port, const std::string& user,
                                                   const std::string& password);

  void enter() override;
  void exit() override;
  // Runs the script remotely through the function "runSQL", with the converted `vars`.
  pybind11::object sql(const std::string& script, const pybind11::object& vars) override;
  SessionGuard getSessionGuard() override;
  vlm::Heap* getHeap() override;
  // A new Python RemoteSession sharing this connection's session and handle.
  pybind11::object session() override;

  const vlm::ConstantPtr& getHandle() const { return remoteSession_.getHandle(); }

 private:
  RemoteSession remoteSession_;
  vlm::ConstantPtr runSqlFunction_;
};

// Registers the Python classes RemoteSession and RemoteConnectionImpl (with its
// __cv_constant__ property), each in its place of the module registration.
void registerRemoteSessionClass(pybind11::module_& m);
void registerRemoteConnectionClass(pybind11::module_& m);

}  // namespace pybind_velmora
