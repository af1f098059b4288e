// Starts the remote server with the runtime: a runtime started with "-port N" (N > 0)
// serves remote sessions on 127.0.0.1:N to the users of "-userFile", and stops
// serving when the runtime stops. A port that can't be taken or a user file that
// can't be read fails the start.
#include <filesystem>
#include <memory>
#include <mutex>

#include "engine/remote/remote_server.h"
#include "engine/runtime/runtime_config.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"

namespace vlm::remote_service {

struct Service {
  std::mutex mutex;
  std::unique_ptr<RemoteServer> server;
};

Service& service() {
  static Service* s = new Service();  // never destroyed: the runtime may stop at process exit
  return *s;
}

std::string userFilePath(const std::string& configured) {
  std::filesystem::path path(configured);
  if (path.is_relative()) path = std::filesystem::path(Util::HOME_DIR) / path;
  return path.lexically_normal().string();
}

void startServer() {
  RuntimeConfig& config = RuntimeConfig::instance();
  int port = std::stoi(config.getText("port", "0"));
  if (port <= 0) return;
  std::string userFile = config.getText("userFile");
  UserStore users = userFile.empty() ? UserStore() : UserStore::load(userFilePath(userFile));
  auto server = std::make_unique<RemoteServer>(port, std::move(users));
  std::lock_guard<std::mutex> guard(service().mutex);
  service().server = std::move(server);
}

void stopServer() {
  std::unique_ptr<RemoteServer> server;
  {
    std::lock_guard<std::mutex> guard(service().mutex);
    server.swap(service().server);
  }
  if (server) server->stop();
}

struct Registration {
  Registration() {
    VelmoraLib::addStartupHook(&startServer);
    VelmoraLib::addShutdownHook(&stopServer);
  }
};
const Registration registration;

}  // namespace vlm::remote_service
