/*
 * Checks the messages of the remote link in memory, without a socket. Well-formed messages are
 * encoded and decoded again; malformed ones are mostly made by altering bytes of a well-formed
 * payload, so those cases depend on where each field sits. Refusals arrive as RuntimeException,
 * and the tests compare its text.
 */
#include <gtest/gtest.h>

#include "engine/functions/registry.h"
#include "engine/remote/remote_protocol.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::remote_protocol_test {

namespace rp = remote_protocol;

TEST(RemoteProtocol, MessagesRoundTrip) {
  // The explicit length of 5 keeps the zero byte and what follows it; built from a plain C string
  // the password would end at "pa".
  rp::Login login = rp::decodeLogin(rp::encodeLogin({"alice", std::string("pa\0ss", 5)}));
  EXPECT_EQ(login.user, "alice");
  EXPECT_EQ(login.password, std::string("pa\0ss", 5));

  rp::LoginReply accepted = rp::decodeLoginReply(rp::encodeLoginReply({true, 42, ""}));
  EXPECT_TRUE(accepted.accepted);
  EXPECT_EQ(accepted.sessionId, 42);
  rp::LoginReply refused = rp::decodeLoginReply(rp::encodeLoginReply({false, 0, "no"}));
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.reason, "no");

  rp::Request script = rp::decodeRequest(rp::encodeRequest({rp::RUN_SCRIPT, "1 + 2", {}}), nullptr);
  EXPECT_EQ(script.kind, rp::RUN_SCRIPT);
  EXPECT_EQ(script.text, "1 + 2");
  EXPECT_TRUE(script.arguments.empty());

  VectorPtr ints = Util::createVector(DT_INT, 3);
  // The elements are 0, null and 20, so the checks below cover both the null marker and a value
  // that comes after it.
  for (int i = 0; i < 3; ++i) ints->setInt(i, i == 1 ? INT_NULL : i * 10);
  rp::Request call = rp::decodeRequest(
      rp::encodeRequest({rp::CALL_FUNCTION, "sum", {ints, Util::createString("x"), Util::voidConstant()}}), nullptr);
  EXPECT_EQ(call.kind, rp::CALL_FUNCTION);
  EXPECT_EQ(call.text, "sum");
  ASSERT_EQ(call.arguments.size(), 3u);
  EXPECT_EQ(call.arguments[0]->getForm(), DF_VECTOR);
  EXPECT_TRUE(call.arguments[0]->isNull(1));
  EXPECT_EQ(call.arguments[0]->getInt(2), 20);
  EXPECT_EQ(call.arguments[1]->getString(), "x");
  EXPECT_EQ(call.arguments[2]->getType(), DT_VOID);

  rp::Response value = rp::decodeResponse(rp::encodeResponse({true, Util::createDouble(1.5), ""}), nullptr);
  EXPECT_TRUE(value.ok);
  EXPECT_EQ(value.value->getDouble(), 1.5);
  // A failed response carries an empty value pointer and only the error text, so the value is not
  // looked at here.
  rp::Response error = rp::decodeResponse(rp::encodeResponse({false, ConstantPtr(), "bad script"}), nullptr);
  EXPECT_FALSE(error.ok);
  EXPECT_EQ(error.error, "bad script");
}

TEST(RemoteProtocol, ValuesTheFormatCannotHoldAreNamedWhenEncoding) {
  ConstantPtr function = FunctionRegistry::instance().find("sum");
  ASSERT_TRUE(function);
  try {
    // Arguments are counted from 1 in the message: the function sits at index 1 and is reported as
    // argument 2.
    rp::encodeRequest({rp::CALL_FUNCTION, "f", {Util::createInt(1), function}});
    ADD_FAILURE();
  } catch (const RuntimeException& e) {
    EXPECT_NE(std::string(e.what()).find("The argument 2 of f can't be sent"), std::string::npos) << e.what();
  }
  try {
    rp::encodeResponse({true, function, ""});
    ADD_FAILURE();
  } catch (const RuntimeException& e) {
    EXPECT_NE(std::string(e.what()).find("The result can't be sent"), std::string::npos) << e.what();
  }
}

TEST(RemoteProtocol, MalformedPayloadsAreRefusedWithTheReason) {
  const std::string login = rp::encodeLogin({"alice", "pw"});
  std::string badMagic = login;
  badMagic[0] = 'X';
  std::string badVersion = login;
  // Byte 0 belongs to the mark that identifies the protocol and byte 4 to the version. Changing
  // one byte at a time makes each check fail on its own.
  badVersion[4] = 9;
  const std::string call = rp::encodeRequest({rp::CALL_FUNCTION, "f", {Util::createInt(7)}});
  std::string hugeCount = call;
  // The argument count follows one byte of kind, four bytes of text length and the one-byte text
  // "f", so it starts at offset 6. The new count is far beyond what so short a payload can hold.
  hugeCount.replace(1 + 4 + 1, 4, std::string("\xff\xff\xff\x7f", 4));
  std::string badKind = call;
  badKind[0] = 9;
  std::string badValue = call;
  // The only argument is an int at the end of the payload, so its type code is found by counting
  // back: it is followed by five more bytes.
  badValue[call.size() - 6] = 99;  // the value's type code

  using Decoder = void (*)(const std::string&);
  // Lambdas without captures convert to plain function pointers, which lets one table drive four
  // decoders with different result types.
  const Decoder decodeLogin = [](const std::string& p) { rp::decodeLogin(p); };
  const Decoder decodeRequest = [](const std::string& p) { rp::decodeRequest(p, nullptr); };
  const Decoder decodeResponse = [](const std::string& p) { rp::decodeResponse(p, nullptr); };
  const Decoder decodeReply = [](const std::string& p) { rp::decodeLoginReply(p); };
  const struct {
    Decoder decode;
    std::string payload;
    std::string message;
  } cases[] = {
      {decodeLogin, "", "Malformed login on the remote link: it ends early."},
      {decodeLogin, badMagic, "Malformed login on the remote link: the peer does not speak this protocol."},
      {decodeLogin, badVersion,
       "Malformed login on the remote link: its protocol version is not supported (this side speaks version 1)."},
      {decodeLogin, login.substr(0, login.size() - 1), "Malformed login on the remote link: it ends early."},
      {decodeLogin, login + "x", "Malformed login on the remote link: it has bytes after its end."},
      {decodeRequest, badKind, "Malformed request on the remote link: it is of an unknown kind."},
      {decodeRequest, hugeCount, "Malformed request on the remote link: its argument count is wrong."},
      {decodeRequest, badValue, "Malformed request on the remote link: a value in it can't be read."},
      {decodeResponse, std::string("\x05", 1), "Malformed response on the remote link: its status is unknown."},
      {decodeReply, std::string("\x00\x01", 2), "Malformed login reply on the remote link: it ends early."},
  };
  for (const auto& c : cases) {
    try {
      c.decode(c.payload);
      ADD_FAILURE() << c.message;
    } catch (const RuntimeException& e) {
      // Only as many characters as the expected message has are compared, so a decoder may append
      // further detail without failing the case.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
  }
}

}  // namespace vlm::remote_protocol_test
