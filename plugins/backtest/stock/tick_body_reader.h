// Reading of a tick message body (symbol, symbolSource, timestamp, sourceType, orderType,
// price, qty, buyNo, sellNo, direction, channelNo, seqNum) whose fields all have their
// common form: text, plain integers (an optional '-' and 1 to 18 digits; the INT fields
// within INT), a plain decimal (an optional '-', digits with at most one '.' among them,
// 1 to 15 digits). Any other body is refused, and left to the layout's general reading.
//
// Two readers give the same answer and the same values for every body: a scalar one that
// reads field by field, and one that classifies 16 bytes at a time (SSE2: commas, digits,
// other bytes), or 32 on a machine with AVX2, checks the numbers from those classes and
// then takes their values eight digits at a time; it leaves to the scalar one the bodies
// it does not take (signs, runs of more than 16 digits, bodies of under 16 or over 127
// bytes). Neither reads a byte outside the body.
#pragma once

#include <string_view>

namespace vlm::BacktestPlugin {

struct TickBody {
  std::string_view symbol;  // a part of the body read
  long long timestamp = 0;
  int sourceType = 0;
  int orderType = 0;
  double price = 0;
  long long qty = 0;
  long long buyNo = 0;
  long long sellNo = 0;
  int direction = 0;
  int channelNo = 0;
  long long seqNum = 0;
};

// Whether `body` has the common form; its fields are then in `out` (which is otherwise
// left in no particular state).
bool readTickBodyScalar(std::string_view body, TickBody& out);
// The same answer and values, classifying the body's bytes 16 or 32 at a time, the widest
// the machine can (the scalar reader elsewhere, and for bodies the classification does
// not cover).
bool readTickBodyVector(std::string_view body, TickBody& out);
// The same with the bytes classified `width` at a time where the machine can (else
// narrower, or by the scalar reader).
enum class ClassifyWidth { Bytes16, Bytes32 };
bool readTickBodyVector(std::string_view body, TickBody& out, ClassifyWidth width);
// Whether this machine classifies `width` bytes at a time.
bool classifyWidthAvailable(ClassifyWidth width);

inline bool readTickBody(std::string_view body, TickBody& out) { return readTickBodyVector(body, out); }

}  // namespace vlm::BacktestPlugin
