// Helpers of the remote tests: user file lines and free loopback ports.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>

#include "engine/codecs/crypto.h"
#include "engine/util/util.h"

namespace vlm::remote_test_support {

inline std::string hexOf(const std::string& bytes) {
  return Util::toHex(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// One line of a user file for `user` with `password`.
inline std::string userLine(const std::string& user, const std::string& password, const std::string& salt = "salt-1",
                            unsigned iterations = 1000) {
  return user + ":pbkdf2-sha256:" + std::to_string(iterations) + ":" + hexOf(salt) + ":" +
         hexOf(crypto::pbkdf2(crypto::Digest::SHA256, password, salt, iterations, 32));
}

// A loopback port that was free a moment ago. It is taken below the range the system
// hands out for outgoing connections, so the many client sockets of parallel tests
// cannot occupy it before the server binds it.
inline int freePort() {
  static std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = std::uniform_int_distribution<int>(20000, 32000)(pick);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

}  // namespace vlm::remote_test_support
