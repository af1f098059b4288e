// Starts the remote server with the runtime: a runtime started with "-port N" (N > 0)
// serves remote sessions on 127.0.0.1:N to the users of "-userFile", and stops
// serving when the runtime stops. Users who are not administrators may touch the
// files under "-remoteFileDir" only (made when missing). A port that can't be taken,
// a user file that can't be read or a file directory that can't be made fails the
// start.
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

// A configured path; relative paths are taken under home.
std::filesystem::path underHome(const std::string& configured) {
  std::filesystem::path path(configured);
  if (path.is_relative()) path = std::filesystem::path(Util::HOME_DIR) / path;
  return path.lexically_normal();
}

// The directory of "-remoteFileDir" in canonical form (made when missing); empty when
// the option is not given.
std::filesystem::path fileRoot(const std::string& configured) {
  if (configured.empty()) return {};
  std::filesystem::path path = underHome(configured);
  std::error_code error;
  std::filesystem::create_directories(path, error);
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_directory(canonical))
    throw RuntimeException("The directory of -remoteFileDir [" + path.string() + "] can't be made or used.");
  return canonical;
}

void startServer() {
  RuntimeConfig& config = RuntimeConfig::instance();
  int port = std::stoi(config.getText("port", "0"));
  if (port <= 0) return;
  std::string userFile = config.getText("userFile");
  UserStore users = userFile.empty() ? UserStore() : UserStore::load(underHome(userFile).string());
  auto server = std::make_unique<RemoteServer>(port, std::move(users), fileRoot(config.getText("remoteFileDir")));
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
