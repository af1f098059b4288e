// Builtin functions over the bytes and characters of texts: base64, MD5, CRC-32, hex
// text of values, conversion between character encodings, and the UTF-8 character
// functions (strlenu, substru) next to the byte ones (charAt, toCharArray).
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "engine/codecs/binary_text.h"
#include "engine/codecs/checksums.h"
#include "engine/codecs/crypto.h"
#include "engine/functions/registry.h"
#include "engine/functions/text/text_support.h"
#include "engine/values/array_vector.h"
#include "engine/values/vector.h"

namespace vlm::encoding_functions {

using namespace fnargs;
using text_support::TextInput;

ConstantPtr base64EncodeFn(Heap*, std::vector<ConstantPtr>& a) {
  return text_support::mapTextAs("base64Encode", a[0], DT_STRING,
                                 [](std::string_view s, INDEX) { return codecs::base64Encode(s); });
}

// base64Decode(X): the decoded bytes as BLOB; text that is not base64 is an error.
ConstantPtr base64DecodeFn(Heap*, std::vector<ConstantPtr>& a) {
  return text_support::mapTextAs("base64Decode", a[0], DT_BLOB, [](std::string_view s, INDEX i) {
    std::string out;
    if (!codecs::base64Decode(s, out))
      throwArgument("base64Decode", "base64Decode: the text at position " + std::to_string(i) + " is not base64.");
    return out;
  });
}

// md5(X): the MD5 digest of each text as 32 lower-case hex digits.
ConstantPtr md5Fn(Heap*, std::vector<ConstantPtr>& a) {
  return text_support::mapTextAs("md5", a[0], DT_STRING, [](std::string_view s, INDEX) {
    std::string d = crypto::digest(crypto::Digest::MD5, s);
    return Util::toHex(reinterpret_cast<const unsigned char*>(d.data()), static_cast<int>(d.size()));
  });
}

// crc32(X): the CRC-32 of each text, as an unsigned 32-bit value in a LONG (an INT
// could not hold half of the values, and one of them is the INT null).
ConstantPtr crc32Fn(Heap*, std::vector<ConstantPtr>& a) {
  return text_support::mapTextTo<long long>("crc32", a[0], DT_LONG,
                                            [](std::string_view s) { return static_cast<long long>(codecs::crc32(s)); });
}

// hex(X, [reverse=false]): the bytes of each value as hex text: integers, temporal
// values and floating values by their stored bits with the most significant byte
// first (reverse: least significant first); texts by their bytes in order (reverse:
// from the last byte); UUID, IPADDR and INT128 by their 16 bytes. Null gives "".
ConstantPtr hexFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  ConstantPtr reverseArg = optionalArg(a, 1);
  bool reverse = reverseArg ? boolParam("hex", "reverse", reverseArg) : false;
  if (!x || !(x->isScalar() || x->isVector())) throwArgument("hex", "hex expects a scalar or a vector.");
  int type = x->getType();
  auto bytesText = [reverse](const void* p, size_t width, bool littleEndian) {
    std::string bytes(static_cast<const char*>(p), width);
    if (littleEndian != reverse) std::reverse(bytes.begin(), bytes.end());
    return Util::toHex(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(width));
  };
  if (text_support::isTextType(type)) {
    return text_support::mapTextAs("hex", x, DT_STRING, [&](std::string_view s, INDEX) { return bytesText(s.data(), s.size(), false); });
  }
  std::vector<std::string> texts(x->size());
  if (type == DT_UUID || type == DT_IP || type == DT_INT128) {
    std::vector<unsigned char> buf(static_cast<size_t>(x->size()) * 16);
    if (x->isScalar()) std::memcpy(buf.data(), x->getBinary(), 16);
    else if (x->size() > 0) x->getBinary(0, x->size(), 16, buf.data());
    for (INDEX i = 0; i < x->size(); ++i)
      if (!x->isNull(i)) texts[i] = bytesText(buf.data() + static_cast<size_t>(i) * 16, 16, true);
  } else {
    withStorage(type, "hex", [&](auto tag) {
      using T = decltype(tag);
      TypedArray<T> in(x);
      for (INDEX i = 0; i < in.size(); ++i)
        if (!isNullValue(in.data()[i])) texts[i] = bytesText(in.data() + i, sizeof(T), true);
      return 0;
    });
  }
  return text_support::textValue(DT_STRING, x->isScalar(), texts);
}

// ---- character encodings -----------------------------------------------------------------

// An encoding name as iconv knows it: "utf8" is "UTF-8", "latin1" is "ISO-8859-1";
// only letters, digits, '-' and '_' are accepted.
std::string encodingName(const char* function, const std::string& name) {
  if (name.empty() || name.size() > 40) throwArgument(function, std::string(function) + ": the encoding name is not valid.");
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
      throwArgument(function, std::string(function) + ": the encoding name '" + name + "' is not valid.");
  std::string upper = Util::upper(name);
  if (upper == "UTF8") return "UTF-8";
  if (upper == "LATIN1" || upper == "LATIN-1") return "ISO-8859-1";
  return upper;
}

// A conversion between two encodings, closed on destruction.
class Converter {
 public:
  Converter(const char* function, const std::string& from, const std::string& to) : function_(function) {
    handle_ = iconv_open(to.c_str(), from.c_str());
    if (handle_ == reinterpret_cast<iconv_t>(-1))
      throwArgument(function, std::string(function) + ": can't convert from " + from + " to " + to + ".");
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string convert(std::string_view s, INDEX position) {
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);  // a fresh state for every text
    std::string out(s.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(s.data());
    size_t inLeft = s.size(), outLeft = out.size();
    char* dst = out.data();
    while (inLeft > 0) {
      if (iconv(handle_, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) {
        size_t used = out.size() - outLeft;
        out.resize(out.size() * 2);
        dst = out.data() + used;
        outLeft = out.size() - used;
        continue;
      }
      throwArgument(function_, std::string(function_) + ": the text at position " + std::to_string(position) +
                                   " can't be converted (invalid or unrepresentable characters).");
    }
    out.resize(out.size() - outLeft);
    return out;
  }

 private:
  const char* function_;
  iconv_t handle_;
};

ConstantPtr convertText(const char* function, const ConstantPtr& x, const std::string& from, const std::string& to) {
  Converter converter(function, encodingName(function, from), encodingName(function, to));
  TextInput in(function, x);
  return text_support::mapTextAs(function, x, in.type(), [&](std::string_view s, INDEX i) { return converter.convert(s, i); });
}

// convertEncode(X, srcEncoding, destEncoding)
ConstantPtr convertEncodeFn(Heap*, std::vector<ConstantPtr>& a) {
  return convertText("convertEncode", a[0], text_support::textParam("convertEncode", "srcEncode", a[1]),
                     text_support::textParam("convertEncode", "destEncode", a[2]));
}

// fromUTF8(X, encoding): UTF-8 texts in another encoding.
ConstantPtr fromUTF8Fn(Heap*, std::vector<ConstantPtr>& a) {
  return convertText("fromUTF8", a[0], "UTF-8", text_support::textParam("fromUTF8", "encoding", a[1]));
}

// toUTF8(X, encoding): texts in `encoding` as UTF-8.
ConstantPtr toUTF8Fn(Heap*, std::vector<ConstantPtr>& a) {
  return convertText("toUTF8", a[0], text_support::textParam("toUTF8", "encoding", a[1]), "UTF-8");
}

// ---- characters --------------------------------------------------------------------------

bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte position of character `chars` of s (s.size() when s has fewer characters).
size_t utf8Offset(std::string_view s, size_t chars) {
  size_t at = 0;
  while (at < s.size() && chars > 0) {
    ++at;
    while (at < s.size() && isUtf8Continuation(s[at])) ++at;
    --chars;
  }
  return at;
}

// strlenu(X): the number of UTF-8 characters (INT).
ConstantPtr strlenuFn(Heap*, std::vector<ConstantPtr>& a) {
  return text_support::mapTextTo<int>("strlenu", a[0], DT_INT, [](std::string_view s) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return !isUtf8Continuation(c); }));
  });
}

long long nonNegative(const char* function, const char* param, const ConstantPtr& v) {
  long long n = integerParam(function, param, v);
  if (n < 0) throwArgument(function, std::string("The argument '") + param + "' of " + function + " must not be negative.");
  return n;
}

// substru(X, offset, [length]): `length` UTF-8 characters from character `offset`.
ConstantPtr substruFn(Heap*, std::vector<ConstantPtr>& a) {
  size_t offset = static_cast<size_t>(nonNegative("substru", "offset", a[1]));
  ConstantPtr lengthArg = optionalArg(a, 2);
  size_t length = lengthArg ? static_cast<size_t>(nonNegative("substru", "length", lengthArg)) : std::string_view::npos;
  return text_support::mapText("substru", a[0], [=](std::string_view s) {
    size_t from = utf8Offset(s, offset);
    std::string_view rest = s.substr(from);
    return std::string(rest.substr(0, length == std::string_view::npos ? rest.size() : utf8Offset(rest, length)));
  });
}

// charAt(X, index): the byte at `index` of each text as CHAR (null outside the text);
// `index` is a scalar or a vector as long as X.
ConstantPtr charAtFn(Heap*, std::vector<ConstantPtr>& a) {
  TextInput in("charAt", a[0]);
  const ConstantPtr& index = a[1];
  if (!index || !(index->isScalar() || index->isVector()) || index->getCategory() != INTEGRAL)
    throwArgument("charAt", "charAt: index must be an integer scalar or vector.");
  if (index->isVector() && (in.scalar() || index->size() != in.size()))
    throwArgument("charAt", "charAt: the index vector must be as long as X.");
  TypedArray<long long> pos(index);
  VectorPtr out = newVector(DT_CHAR, in.size());
  char* dst = dataOf<char>(out);
  for (INDEX i = 0; i < in.size(); ++i) {
    long long p = pos.data()[index->isScalar() ? 0 : i];
    std::string_view s = in[i];
    dst[i] = p == LONG_NULL || p < 0 || p >= static_cast<long long>(s.size()) ? CHAR_NULL : s[static_cast<size_t>(p)];
  }
  return in.scalar() ? out->get(0) : ConstantPtr(out);
}

// toCharArray(X): the bytes of a text as a CHAR vector; of a vector of texts, a CHAR
// array vector with one row per text.
ConstantPtr toCharArrayFn(Heap*, std::vector<ConstantPtr>& a) {
  TextInput in("toCharArray", a[0]);
  size_t total = 0;
  for (INDEX i = 0; i < in.size(); ++i) total += in[i].size();
  if (total > static_cast<size_t>(INT32_MAX)) throwArgument("toCharArray", "toCharArray: the texts are too long.");
  VectorPtr values = newVector(DT_CHAR, static_cast<INDEX>(total));
  VectorPtr ends = newVector(DT_INT, in.size());
  char* dst = dataOf<char>(values);
  int* end = dataOf<int>(ends);
  size_t at = 0;
  for (INDEX i = 0; i < in.size(); ++i) {
    if (!in[i].empty()) std::memcpy(dst + at, in[i].data(), in[i].size());
    at += in[i].size();
    end[i] = static_cast<int>(at);
  }
  if (in.scalar()) return values;
  return ConstantPtr(new ArrayVector(ends, values));
}

const FunctionRegistrar registrars[] = {
    {"base64Decode", base64DecodeFn, 1, 1, {"X"}},
    {"base64Encode", base64EncodeFn, 1, 1, {"X"}},
    {"charAt", charAtFn, 2, 2, {"X", "index"}},
    {"convertEncode", convertEncodeFn, 3, 3, {"str", "srcEncode", "destEncode"}},
    {"crc32", crc32Fn, 1, 1, {"X"}},
    {"fromUTF8", fromUTF8Fn, 2, 2, {"str", "encoding"}},
    {"hex", hexFn, 1, 2, {"X", "reverse"}},
    {"md5", md5Fn, 1, 1, {"X"}},
    {"strlenu", strlenuFn, 1, 1, {"X"}},
    {"substru", substruFn, 2, 3, {"X", "offset", "length"}},
    {"toCharArray", toCharArrayFn, 1, 1, {"X"}},
    {"toUTF8", toUTF8Fn, 2, 2, {"str", "encoding"}},
};

}  // namespace vlm::encoding_functions
