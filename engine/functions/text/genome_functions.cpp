// Short DNA sequences packed into one LONG: encodeShortGenomeSeq,
// decodeShortGenomeSeq, and genShortGenomeSeq (the code of every window of a
// sequence).
//
// A code holds up to 28 bases at 2 bits each (A 0, C 1, G 2, T 3; the first base in
// the highest bits) and the sequence length in bits 56..62, so that sequences that
// differ only by leading A's keep different codes and codes of one length order like
// the texts. Anything that is not such a sequence gives null.
#include "engine/functions/support/breadth_support.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"

namespace vlm::genome_functions {

using namespace fnargs;

constexpr int MAX_BASES = 28;
constexpr int LENGTH_SHIFT = 56;

// The 2-bit value of a base (either case), -1 for any other character.
int baseValue(char c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return -1;
  }
}

// The code of `length` bases from `text`, or LONG_NULL.
long long encodeBases(const char* text, size_t length) {
  if (length == 0 || length > MAX_BASES) return LONG_NULL;
  long long code = 0;
  for (size_t i = 0; i < length; ++i) {
    int v = baseValue(text[i]);
    if (v < 0) return LONG_NULL;
    code = code << 2 | v;
  }
  return static_cast<long long>(length) << LENGTH_SHIFT | code;
}

std::string decodeBases(long long code) {
  static const char BASES[] = "ACGT";
  if (code == LONG_NULL || code < 0) return std::string();
  long long length = code >> LENGTH_SHIFT;
  long long bases = code & ((1LL << LENGTH_SHIFT) - 1);
  if (length == 0 || length > MAX_BASES || (bases >> (2 * length)) != 0) return std::string();
  std::string out(static_cast<size_t>(length), 'A');
  for (long long i = length - 1; i >= 0; --i, bases >>= 2) out[i] = BASES[bases & 3];
  return out;
}

void requireTexts(const std::string& function, const ConstantPtr& x) {
  if (!(x->isScalar() || x->isVector()) || x->getCategory() != LITERAL)
    throwArgument(function, function + ": X must be a string or a vector of strings.");
}

// encodeShortGenomeSeq(X): the code of each sequence.
ConstantPtr encodeFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  requireTexts("encodeShortGenomeSeq", x);
  VectorPtr out = newVector(DT_LONG, x->size());
  long long* dst = dataOf<long long>(out);
  for (INDEX i = 0; i < x->size(); ++i) {
    std::string s = x->isScalar() ? x->getString() : x->getString(i);
    dst[i] = encodeBases(s.data(), s.size());
  }
  return shapedLike(x, out);
}

// decodeShortGenomeSeq(X): the sequence of each code ("" for null or a value that is
// no code).
ConstantPtr decodeFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!(x->isScalar() || x->isVector()) || !(x->getCategory() == INTEGRAL || x->getType() == DT_VOID))
    throwArgument("decodeShortGenomeSeq", "decodeShortGenomeSeq: X must be an integer or a vector of integers.");
  if (x->isScalar()) return Util::createString(decodeBases(x->isNull() ? LONG_NULL : x->getLong()));
  VectorPtr out = newVector(DT_STRING, 0);
  std::vector<std::string> texts(x->size());
  for (INDEX i = 0; i < x->size(); ++i) texts[i] = decodeBases(x->isNull(i) ? LONG_NULL : x->getLong(i));
  if (!texts.empty()) out->appendString(texts.data(), static_cast<int>(texts.size()));
  return out;
}

// genShortGenomeSeq(X, window): for the sequence X, the code of the `window` bases
// ending at each position; null for the first window - 1 positions and for windows
// holding anything but a base.
ConstantPtr genFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!x->isScalar() || x->getCategory() != LITERAL)
    throwArgument("genShortGenomeSeq", "genShortGenomeSeq: X must be a string.");
  long long window = breadth::countParam("genShortGenomeSeq", "window", a[1]);
  if (window > MAX_BASES) throwArgument("genShortGenomeSeq", "genShortGenomeSeq: window must be at most 28.");
  std::string s = x->getString();
  if (s.size() > static_cast<size_t>(INT_MAX)) throwArgument("genShortGenomeSeq", "genShortGenomeSeq: X is too long.");
  VectorPtr out = newVector(DT_LONG, static_cast<INDEX>(s.size()));
  long long* dst = dataOf<long long>(out);
  for (size_t i = 0; i < s.size(); ++i)
    dst[i] = i + 1 < static_cast<size_t>(window) ? LONG_NULL : encodeBases(s.data() + i + 1 - window, static_cast<size_t>(window));
  return out;
}

const FunctionRegistrar registrars[] = {
    {"decodeShortGenomeSeq", decodeFn, 1, 1, {"X"}},
    {"encodeShortGenomeSeq", encodeFn, 1, 1, {"X"}},
    {"genShortGenomeSeq", genFn, 2, 2, {"X", "window"}},
};

}  // namespace vlm::genome_functions
