// The engine's marshal format: one value is a 16-bit flag (data form × 256 + data type,
// little-endian) followed by a body whose layout depends on form and type (see
// docs/marshal_format.md). Marshallers write a whole value, flag included;
// unmarshallers are given the flag (read by the caller) and read exactly the body, so
// values written one after another are read back one after another.
//
// Failures are statuses (IO_ERR) with a message saying what went wrong; they never
// throw, except that exceptions raised by a stream's hooks pass through unchanged.
#pragma once

#include <string>

#include "engine/marshal/data_stream.h"
#include "engine/values/constant.h"
#include "engine_support/object.h"

namespace vlm {

using DataInputStreamSP = SmartPointer<DataInputStream>;
using DataOutputStreamSP = SmartPointer<DataOutputStream>;

// The data forms the format knows (0 .. MARSHAL_FORM_COUNT - 1); a flag whose high
// byte is beyond them, or a negative flag, has no unmarshaller.
constexpr int MARSHAL_FORM_COUNT = 12;
// ANY vectors, dictionaries and the like may nest values this deep.
constexpr int MARSHAL_MAX_DEPTH = 64;

// Writes values of one data form.
class ConstantMarshal {
 public:
  ConstantMarshal(int form, const DataOutputStreamSP& out) : form_(form), out_(out) {}
  virtual ~ConstantMarshal() = default;

  // Writes `header` (when given) and then the value. `blocking` is accepted for
  // interface compatibility: every write completes before the call returns.
  bool start(const char* header, int headerSize, const ConstantPtr& target, bool blocking, IO_ERR& ret);
  bool start(const ConstantPtr& target, bool blocking, IO_ERR& ret) {
    return start(nullptr, 0, target, blocking, ret);
  }
  // Sends what the stream still buffers.
  IO_ERR flush();
  int getForm() const noexcept { return form_; }
  // Why the last start failed ("" after a success).
  const std::string& errorMessage() const noexcept { return error_; }

 private:
  int form_;
  DataOutputStreamSP out_;
  std::string error_;
};

// Reads values of one data form.
class ConstantUnmarshal {
 public:
  ConstantUnmarshal(int form, const DataInputStreamSP& in, Session* session) : form_(form), in_(in), session_(session) {}
  virtual ~ConstantUnmarshal() = default;

  // Reads the body of the value whose flag (already read) is `flag`.
  bool start(short flag, bool blocking, IO_ERR& ret);
  // The value read by the last successful start.
  ConstantPtr getConstant() const { return value_; }
  void reset() { value_.clear(); }
  int getForm() const noexcept { return form_; }
  const std::string& errorMessage() const noexcept { return error_; }

 private:
  int form_;
  DataInputStreamSP in_;
  Session* session_;
  ConstantPtr value_;
  std::string error_;
};

class ConstantMarshalFactory {
 public:
  explicit ConstantMarshalFactory(const DataOutputStreamSP& out);
  ~ConstantMarshalFactory();
  ConstantMarshalFactory(const ConstantMarshalFactory&) = delete;
  ConstantMarshalFactory& operator=(const ConstantMarshalFactory&) = delete;
  // The marshaller of `form`; nullptr outside 0 .. MARSHAL_FORM_COUNT - 1.
  ConstantMarshal* getConstantMarshal(int form) const;

 private:
  ConstantMarshal* marshals_[MARSHAL_FORM_COUNT];
};

class ConstantUnmarshalFactory {
 public:
  ConstantUnmarshalFactory(const DataInputStreamSP& in, Session* session);
  ~ConstantUnmarshalFactory();
  ConstantUnmarshalFactory(const ConstantUnmarshalFactory&) = delete;
  ConstantUnmarshalFactory& operator=(const ConstantUnmarshalFactory&) = delete;
  // The unmarshaller of `form`; nullptr outside 0 .. MARSHAL_FORM_COUNT - 1.
  ConstantUnmarshal* getConstantUnmarshal(int form) const;

 private:
  ConstantUnmarshal* unmarshals_[MARSHAL_FORM_COUNT];
};

// Convenience for engine code: writes one value, flag included, or reads one value
// (flag and body). Failures throw RuntimeException with the reason.
void marshalConstant(const ConstantPtr& value, DataOutputStream& out);
ConstantPtr unmarshalConstant(DataInputStream& in, Session* session = nullptr);

}  // namespace vlm
