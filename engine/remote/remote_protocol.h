// Messages of the remote link between a client (xdb, remoteRun) and the remote server
// of another engine process. Every message travels as one frame (socket_io.h); the
// payloads use the marshal format's streams, little-endian, and carry values in the
// marshal format. See docs/remote.md.
//
//   login     client: "VLMR", i32 version, text user, text password
//   reply     server: i8 0, i64 session id    | i8 1, text reason
//   request   client: i8 1, text script       | i8 2, text function, i32 count, count values
//   response  server: i8 0, value             | i8 1, text error message
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::remote_protocol {

constexpr char MAGIC[4] = {'V', 'L', 'M', 'R'};
constexpr int VERSION = 1;
// Limits of what a peer may send: logins are small; requests and responses may carry
// large tables.
constexpr uint32_t MAX_LOGIN_BYTES = 64 * 1024;
constexpr uint32_t MAX_MESSAGE_BYTES = 0x7FFFFFFFu;

enum RequestKind : char { RUN_SCRIPT = 1, CALL_FUNCTION = 2 };
enum Status : char { STATUS_OK = 0, STATUS_ERROR = 1 };

struct Login {
  std::string user;
  std::string password;
};

struct LoginReply {
  bool accepted = false;
  long long sessionId = 0;
  std::string reason;  // why the login was refused
};

struct Request {
  RequestKind kind = RUN_SCRIPT;
  std::string text;  // the script, or the function name
  std::vector<ConstantPtr> arguments;
};

struct Response {
  bool ok = false;
  ConstantPtr value;
  std::string error;
};

// Encoders never fail except for values the marshal format can't hold: those throw
// RuntimeException naming the value ("argument 2", "the result").
std::string encodeLogin(const Login& login);
std::string encodeLoginReply(const LoginReply& reply);
std::string encodeRequest(const Request& request);
std::string encodeResponse(const Response& response);

// Decoders throw RuntimeException on a payload that is not such a message, with the
// reason, which never quotes the payload; values are read for `session` (may be null).
Login decodeLogin(const std::string& payload);
LoginReply decodeLoginReply(const std::string& payload);
Request decodeRequest(const std::string& payload, Session* session);
Response decodeResponse(const std::string& payload, Session* session);

}  // namespace vlm::remote_protocol
