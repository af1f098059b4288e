/*
 * Puts a status-and-message interface over the codec functions that do the encoding. Each factory
 * builds one marshaller or unmarshaller per data form over a single shared stream, so objects for
 * different forms advance the same position. A start call checks the stream and the form, runs the
 * codec from depth 0 and turns its exceptions into an IO_ERR and a stored text. The two free
 * functions skip the form check and rethrow codec errors as RuntimeException.
 */
#include "engine/marshal/constant_marshal.h"

#include "engine/marshal/marshal_codec.h"

namespace vlm {

bool ConstantMarshal::start(const char* header, int headerSize, const ConstantPtr& target, bool blocking,
                            IO_ERR& ret) {
  error_.clear();
  try {
    if (!out_) throw marshal_codec::MarshalError{OTHERERR, "The marshaller has no output stream."};
    // An empty target passes this check and is refused by writeValue, after any header has gone
    // out. A wrong form is caught here, before a single byte is written.
    if (target && target->getForm() != form_)
      throw marshal_codec::MarshalError{INVALIDDATA, "The marshaller of form " + getDataFormName(form_) +
                                                         " was given a " + getDataFormName(target->getForm()) + "."};
    if (header && headerSize > 0) {
      IO_ERR status = out_->writeBytes(header, static_cast<size_t>(headerSize));
      if (status != OK) throw marshal_codec::MarshalError{status, ioErrorText(status)};
    }
    marshal_codec::writeValue(*out_, target, 0);
    ret = OK;
    return true;
  } catch (const marshal_codec::MarshalError& e) {
    ret = e.status;
    error_ = e.message;
  } catch (const RuntimeException& e) {
    // A RuntimeException carries no IO_ERR, so it is reported as INVALIDDATA.
    ret = INVALIDDATA;
    error_ = e.what();
  }
  return false;
}

IO_ERR ConstantMarshal::flush() { return out_ ? out_->flush() : OTHERERR; }

bool ConstantUnmarshal::start(short flag, bool blocking, IO_ERR& ret) {
  error_.clear();
  // Dropping the old value first means that getConstant can't return a stale result after a failed
  // start.
  value_.clear();
  try {
    if (!in_) throw marshal_codec::MarshalError{OTHERERR, "The unmarshaller has no input stream."};
    // The high byte of the flag is the form: 1030 >> 8 is 4, so only the unmarshaller of form 4
    // takes that flag.
    if (flag < 0 || (flag >> 8) != form_)
      throw marshal_codec::MarshalError{INVALIDDATA, "The unmarshaller of form " + getDataFormName(form_) +
                                                         " was given the flag " + std::to_string(flag) + "."};
    value_ = marshal_codec::readBody(*in_, flag, 0);
    ret = OK;
    return true;
  } catch (const marshal_codec::MarshalError& e) {
    ret = e.status;
    error_ = e.message;
  } catch (const RuntimeException& e) {
    ret = INVALIDDATA;
    error_ = e.what();
  }
  return false;
}

ConstantMarshalFactory::ConstantMarshalFactory(const DataOutputStreamSP& out) {
  // The array index is the form itself, which is what lets the getter look marshallers up
  // directly.
  for (int form = 0; form < MARSHAL_FORM_COUNT; ++form) marshals_[form] = new ConstantMarshal(form, out);
}

ConstantMarshalFactory::~ConstantMarshalFactory() {
  for (ConstantMarshal* m : marshals_) delete m;
}

ConstantMarshal* ConstantMarshalFactory::getConstantMarshal(int form) const {
  return form >= 0 && form < MARSHAL_FORM_COUNT ? marshals_[form] : nullptr;
}

ConstantUnmarshalFactory::ConstantUnmarshalFactory(const DataInputStreamSP& in, Session* session) {
  for (int form = 0; form < MARSHAL_FORM_COUNT; ++form) unmarshals_[form] = new ConstantUnmarshal(form, in, session);
}

ConstantUnmarshalFactory::~ConstantUnmarshalFactory() {
  for (ConstantUnmarshal* u : unmarshals_) delete u;
}

ConstantUnmarshal* ConstantUnmarshalFactory::getConstantUnmarshal(int form) const {
  return form >= 0 && form < MARSHAL_FORM_COUNT ? unmarshals_[form] : nullptr;
}

void marshalConstant(const ConstantPtr& value, DataOutputStream& out) {
  try {
    marshal_codec::writeValue(out, value, 0);
  } catch (const marshal_codec::MarshalError& e) {
    throw RuntimeException(e.message);
  }
}

ConstantPtr unmarshalConstant(DataInputStream& in, Session* session) {
  try {
    return marshal_codec::readValue(in, 0);
  } catch (const marshal_codec::MarshalError& e) {
    throw RuntimeException(e.message);
  }
}

}  // namespace vlm
