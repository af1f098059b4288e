/*
 * Converts the link's messages to and from byte strings, without touching a socket. Each encoder
 * writes its fields in the order in which the matching decoder reads them, so the two must change
 * together. Decoding goes through Reader, which throws at the first field it can't read; the
 * decoders therefore need no error checks of their own, and each ends with finish() to reject
 * surplus bytes.
 */
#include "engine/remote/remote_protocol.h"

#include <cstring>

#include "engine/marshal/constant_marshal.h"
#include "engine/marshal/data_stream.h"

namespace vlm::remote_protocol {

namespace remote_protocol_detail {

// Reads a message payload; every failure is a RuntimeException naming the message.
class Reader {
 public:
  Reader(const std::string& payload, const char* message)
      : in_(payload.data(), static_cast<int>(payload.size())), message_(message) {
    if (payload.size() > static_cast<size_t>(INT32_MAX)) fail("it is too large");
  }
  char byte() {
    char c = 0;
    check(in_.readChar(c));
    return c;
  }
  int int32() {
    int v = 0;
    check(in_.readInt(v));
    return v;
  }
  long long int64() {
    long long v = 0;
    check(in_.readLong(v));
    return v;
  }
  std::string text() {
    std::string s;
    check(in_.readString(s));
    return s;
  }
  ConstantPtr value(Session* session) {
    try {
      return unmarshalConstant(in_, session);
    } catch (const RuntimeException&) {
      fail("a value in it can't be read");  // the reader's reason would quote the peer's bytes
    }
  }
  // A reply's status byte: true for STATUS_OK, false for STATUS_ERROR.
  bool status() {
    char status = byte();
    if (status != STATUS_OK && status != STATUS_ERROR) fail("its status is unknown");
    return status == STATUS_OK;
  }
  long long remaining() const { return in_.remaining(); }
  void finish() {
    if (in_.remaining() != 0) fail("it has bytes after its end");
  }
  // Being noreturn lets value() end in a catch block that returns nothing.
  [[noreturn]] void fail(const std::string& why) const {
    throw RuntimeException("Malformed " + std::string(message_) + " on the remote link: " + why + ".");
  }

 private:
  // Each stream read passes through here, so a truncated payload throws before its half-read field
  // can be used.
  void check(IO_ERR status) {
    if (status != OK) fail(status == END_OF_STREAM ? "it ends early" : ioErrorText(status));
  }
  DataInputStream in_;
  const char* message_;
};

// The stream reports failure by status, not by exception; this turns a failed write into a throw,
// so no encoder returns a partly written message.
void write(DataOutputStream& out, IO_ERR status) {
  if (status != OK) throw RuntimeException(std::string("Failed to encode a remote message: ") + ioErrorText(status) + ".");
}

// Passes the length explicitly, since the payload is binary and may hold zero bytes.
std::string bytesOf(const DataOutputStream& out) { return std::string(out.data(), out.size()); }

// Puts the value's description in front of the marshaller's reason, so a caller sending several
// arguments learns which one failed, as in "argument 2 of f".
void writeValue(DataOutputStream& out, const ConstantPtr& value, const std::string& what) {
  if (!value) throw RuntimeException("The " + what + " has no value to send.");
  try {
    marshalConstant(value, out);
  } catch (const RuntimeException& e) {
    throw RuntimeException("The " + what + " can't be sent: " + e.message());
  }
}

}  // namespace remote_protocol_detail

std::string encodeLogin(const Login& login) {
  using namespace remote_protocol_detail;
  DataOutputStream out(64 + login.user.size() + login.password.size());
  write(out, out.writeBytes(MAGIC, sizeof(MAGIC)));
  write(out, out.writeInt(VERSION));
  write(out, out.writeString(login.user));
  write(out, out.writeString(login.password));
  return bytesOf(out);
}

std::string encodeLoginReply(const LoginReply& reply) {
  using namespace remote_protocol_detail;
  DataOutputStream out(64 + reply.reason.size());
  write(out, out.writeChar(reply.accepted ? STATUS_OK : STATUS_ERROR));
  // The status byte decides which single field follows: a session id or a reason, never both.
  write(out, reply.accepted ? out.writeLong(reply.sessionId) : out.writeString(reply.reason));
  return bytesOf(out);
}

std::string encodeRequest(const Request& request) {
  using namespace remote_protocol_detail;
  DataOutputStream out;
  write(out, out.writeChar(request.kind));
  write(out, out.writeString(request.text));
  // A script request ends after its text; any arguments set on it are not sent, and decodeRequest
  // would reject them as surplus bytes.
  if (request.kind == CALL_FUNCTION) {
    write(out, out.writeInt(static_cast<int>(request.arguments.size())));
    for (size_t i = 0; i < request.arguments.size(); ++i)
      writeValue(out, request.arguments[i], "argument " + std::to_string(i + 1) + " of " + request.text);
  }
  return bytesOf(out);
}

// A result that can't be marshalled throws out of here and the partial buffer is discarded. The
// server's answer() catches this and encodes a second response that carries just the error text.
std::string encodeResponse(const Response& response) {
  using namespace remote_protocol_detail;
  DataOutputStream out;
  write(out, out.writeChar(response.ok ? STATUS_OK : STATUS_ERROR));
  if (response.ok)
    writeValue(out, response.value, "result");
  else
    write(out, out.writeString(response.error));
  return bytesOf(out);
}

Login decodeLogin(const std::string& payload) {
  remote_protocol_detail::Reader in(payload, "login");
  char magic[sizeof(MAGIC)];
  for (char& c : magic) c = in.byte();
  // Magic and version are checked before the texts are read, so a foreign or differently versioned
  // peer gets that reason rather than a complaint about a garbled field.
  if (std::memcmp(magic, MAGIC, sizeof(MAGIC)) != 0) in.fail("the peer does not speak this protocol");
  int version = in.int32();
  if (version != VERSION) in.fail("its protocol version is not supported (this side speaks version 1)");
  Login login;
  login.user = in.text();
  login.password = in.text();
  in.finish();
  return login;
}

LoginReply decodeLoginReply(const std::string& payload) {
  remote_protocol_detail::Reader in(payload, "login reply");
  LoginReply reply;
  reply.accepted = in.status();
  // The field that was not sent keeps its default: a refused login leaves sessionId at 0, an
  // accepted one leaves reason empty.
  if (reply.accepted)
    reply.sessionId = in.int64();
  else
    reply.reason = in.text();
  in.finish();
  return reply;
}

Request decodeRequest(const std::string& payload, Session* session) {
  remote_protocol_detail::Reader in(payload, "request");
  Request request;
  char kind = in.byte();
  // Checked while still a plain char, so the cast below yields only a declared RequestKind.
  if (kind != RUN_SCRIPT && kind != CALL_FUNCTION) in.fail("it is of an unknown kind");
  request.kind = static_cast<RequestKind>(kind);
  request.text = in.text();
  if (request.kind == CALL_FUNCTION) {
    int count = in.int32();
    // Every value takes at least its two-byte flag.
    if (count < 0 || count > in.remaining() / 2) in.fail("its argument count is wrong");
    // The count comes from the peer, so it may size an allocation only after the check above: with
    // 10 bytes left, a count of 6 is refused.
    request.arguments.reserve(count);
    for (int i = 0; i < count; ++i) request.arguments.push_back(in.value(session));
  }
  in.finish();
  return request;
}

Response decodeResponse(const std::string& payload, Session* session) {
  remote_protocol_detail::Reader in(payload, "response");
  Response response;
  response.ok = in.status();
  // An error response is a successful decode with ok false; a throw from here means the payload
  // itself was malformed. The caller must look at ok before using value.
  if (response.ok)
    response.value = in.value(session);
  else
    response.error = in.text();
  in.finish();
  return response;
}

}  // namespace vlm::remote_protocol
