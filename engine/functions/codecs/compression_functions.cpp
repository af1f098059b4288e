// compress and decompress: a vector or matrix as a CHAR vector of compressed bytes,
// and back. The compressed form is the value's marshal encoding (type, shape and every
// element exactly) compressed as one block, after a header: a signature naming the
// codec ("VLZ4" for an LZ4 block, "VZST" for a Zstandard frame), a format version
// byte, the encoding's size (8 bytes) and its CRC-32 (4 bytes), all little-endian.
#include <cstring>

#include "engine/codecs/checksums.h"
#include "engine/codecs/compression.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/marshal/constant_marshal.h"
#include "engine/marshal/data_stream.h"

namespace vlm::compression_functions {

using namespace fnargs;
using codecs::Codec;

struct Method {
  const char* name;
  const char* signature;
  Codec codec;
};
constexpr Method METHODS[] = {{"lz4", "VLZ4", Codec::LZ4}, {"zstd", "VZST", Codec::ZSTD}};
constexpr size_t SIGNATURE_SIZE = 4;
constexpr size_t HEADER_SIZE = SIGNATURE_SIZE + 1 + 8 + 4;
constexpr unsigned char FORMAT_VERSION = 1;

void putLittleEndian(std::string& out, unsigned long long v, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

unsigned long long getLittleEndian(const char* p, int width) {
  unsigned long long v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// compress(X, [method="lz4"]): method "lz4" (fast) or "zstd" (smaller).
ConstantPtr compressFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!(x->isVector() || x->isMatrix())) throwArgument("compress", "compress: X must be a vector or a matrix.");
  const Method* method = &METHODS[0];
  if (ConstantPtr m = optionalArg(a, 1)) {
    std::string name = Util::lower(stringParam("compress", "method", m));
    method = nullptr;
    for (const Method& known : METHODS)
      if (name == known.name) method = &known;
    if (!method) throwArgument("compress", "compress: method must be \"lz4\" or \"zstd\".");
  }
  DataOutputStream encoded;
  marshalConstant(x, encoded);
  std::string_view raw(encoded.data(), encoded.size());
  std::string out(method->signature, SIGNATURE_SIZE);
  out += static_cast<char>(FORMAT_VERSION);
  putLittleEndian(out, raw.size(), 8);
  putLittleEndian(out, codecs::crc32(raw), 4);
  out += codecs::compress(method->codec, raw);
  if (out.size() > static_cast<size_t>(INT_MAX)) throwArgument("compress", "compress: the result is too large for a vector.");
  VectorPtr bytes = newVector(DT_CHAR, static_cast<INDEX>(out.size()));
  std::memcpy(bytes->getDataArray(), out.data(), out.size());
  bytes->setNullFlag(false);
  return bytes;
}

// decompress(X): the value compress made X from.
ConstantPtr decompressFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  auto notCompressed = [] { throwArgument("decompress", "decompress: X is not a value made by compress."); };
  if (!x->isVector() || x->getType() != DT_CHAR) notCompressed();
  INDEX n = x->size();
  std::string bytes(static_cast<size_t>(n), '\0');
  if (n > 0 && !x->getChar(0, n, bytes.data())) notCompressed();
  if (bytes.size() < HEADER_SIZE) notCompressed();
  const Method* method = nullptr;
  for (const Method& known : METHODS)
    if (bytes.compare(0, SIGNATURE_SIZE, known.signature) == 0) method = &known;
  if (!method) notCompressed();
  if (static_cast<unsigned char>(bytes[SIGNATURE_SIZE]) != FORMAT_VERSION)
    throwArgument("decompress", "decompress: the compressed format version " +
                                    std::to_string(static_cast<unsigned char>(bytes[SIGNATURE_SIZE])) + " is unknown.");
  unsigned long long rawSize = getLittleEndian(bytes.data() + SIGNATURE_SIZE + 1, 8);
  auto crc = static_cast<uint32_t>(getLittleEndian(bytes.data() + SIGNATURE_SIZE + 9, 4));
  std::string_view block(bytes.data() + HEADER_SIZE, bytes.size() - HEADER_SIZE);
  std::string raw;
  if (!codecs::decompress(method->codec, block, rawSize, raw) || codecs::crc32(raw) != crc)
    throwArgument("decompress", "decompress: the compressed data is damaged.");
  DataInputStream in(raw.data(), static_cast<int>(raw.size()));
  return unmarshalConstant(in);
}

const FunctionRegistrar registrars[] = {
    {"compress", compressFn, 1, 2, {"X", "method"}},
    {"decompress", decompressFn, 1, 1, {"X"}},
};

}  // namespace vlm::compression_functions
