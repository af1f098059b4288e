// pack and unpack: values to and from binary records described by a format, as
// Python's struct module reads the format: an optional byte order ("@" native with
// alignment, "=" native, "<" little-endian, ">" and "!" big-endian), then items such as
// "3i", "10s", "?" with their standard sizes (native sizes and alignment with "@").
#include <cstring>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/tuple_support.h"
#include "engine/functions/text/text_support.h"
#include "engine/values/vector.h"

namespace vlm::struct_pack_functions {

using namespace fnargs;

// Converts between engine values and binary records, both directions driven by one parsed format.
// parseFormat turns the format text into a Layout of items and the record's exact size; packFn
// checks the argument count against it and appends bytes item by item, while unpackFn checks the
// buffer length and walks the same items with an offset. Padding is not stored in the Layout: the
// alignment step is repeated in all three functions and must stay identical, or offsets drift
// apart. putInteger and getInteger handle byte order for numbers, floating-point ones included,
// which pass through as raw bits.
struct Item {
  char code;
  int count;  // repeats, or the byte length of "s" and "p"
  int size;   // bytes of one value
};

struct Layout {
  // These defaults are what a format without an order character gets, the same as "@".
  bool littleEndian = true;
  bool native = true;  // native sizes and alignment
  std::vector<Item> items;
  size_t total = 0;
};

// Size of one value of `code` (0 for an unknown code).
int itemSize(char code, bool native) {
  // The 0 serves as the error signal for parseFormat, so 'n' and 'N' are rejected unless sizes are
  // native. Native sizes are fixed here, not taken from the host's own types.
  switch (code) {
    case 'x': case 'c': case 'b': case 'B': case '?': case 's': case 'p': return 1;
    case 'h': case 'H': return 2;
    case 'i': case 'I': case 'f': return 4;
    case 'l': case 'L': return native ? 8 : 4;
    case 'q': case 'Q': case 'd': return 8;
    case 'n': case 'N': return native ? 8 : 0;
    default: return 0;
  }
}

Layout parseFormat(const char* name, const std::string& format) {
  Layout l;
  size_t i = 0;
  // An order character counts only in first place; later on it is looked up as a code and
  // rejected.
  if (!format.empty() && std::strchr("@=<>!", format[0])) {
    char order = format[0];
    l.native = order == '@';
    l.littleEndian = order == '@' || order == '=' || order == '<';
    i = 1;
  }
  while (i < format.size()) {
    // Spaces may separate items but not a count from its code: in "3 i" the space itself is taken
    // as the code and fails.
    if (format[i] == ' ') {
      ++i;
      continue;
    }
    long long count = 1;
    if (std::isdigit(static_cast<unsigned char>(format[i]))) {
      count = 0;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
        count = count * 10 + (format[i++] - '0');
        // Checked at each digit, so count cannot overflow however long the run of digits is, and
        // it fits the int stored in Item.
        if (count > 100000000) throwArgument(name, std::string(name) + ": a repeat count in the format is too large.");
      }
    }
    if (i >= format.size()) throwArgument(name, std::string(name) + ": the format ends with a repeat count.");
    char code = format[i++];
    int size = itemSize(code, l.native);
    if (size == 0) throwArgument(name, std::string(name) + ": '" + std::string(1, code) + "' is not a format code this engine packs.");
    bool bytes = code == 's' || code == 'p';
    // Rounds the offset up to a multiple of the size: in "bi" the int starts at (1 + 3) / 4 * 4 =
    // 4, for a total of 8. A count of 0 still aligns, so "b0i" takes 4 bytes. Nothing is added
    // after the last item: "ib" takes 5.
    if (l.native && !bytes && size > 1) l.total = (l.total + size - 1) / size * size;  // alignment
    l.total += bytes ? count : count * size;
    text_support::checkTextSize(name, static_cast<double>(l.total));
    if (l.total > static_cast<size_t>(INT32_MAX)) throwArgument(name, std::string(name) + ": the record is too large.");
    l.items.push_back({code, static_cast<int>(count), size});
  }
  return l;
}

// Values of code `code` each take one argument ("x" none, "s" and "p" one text).
int argumentsOf(const Item& item) {
  if (item.code == 'x') return 0;
  // The count is a byte length here, so even "0s" takes one argument, while "0i" takes none.
  if (item.code == 's' || item.code == 'p') return 1;
  return item.count;
}

void putInteger(std::string& out, unsigned long long v, int size, bool little) {
  // The shift picks which byte comes next, so the host's own byte order plays no part: 258 in two
  // bytes is 2, 1 little-endian and 1, 2 big-endian.
  for (int b = 0; b < size; ++b) out += static_cast<char>(v >> (8 * (little ? b : size - 1 - b)));
}

unsigned long long getInteger(const unsigned char* p, int size, bool little) {
  unsigned long long v = 0;
  // Reading through unsigned char keeps bytes above 127 from spreading sign bits; unpackFn
  // restores the sign afterwards.
  for (int b = 0; b < size; ++b) v |= static_cast<unsigned long long>(p[b]) << (8 * (little ? b : size - 1 - b));
  return v;
}

bool isSigned(char code) { return code == 'b' || code == 'h' || code == 'i' || code == 'l' || code == 'q' || code == 'n'; }

// pack(format, args...): the values as one BLOB record.
ConstantPtr packFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string format = stringParam("pack", "format", a[0]);
  Layout l = parseFormat("pack", format);
  size_t wanted = 0;
  for (const Item& item : l.items) wanted += argumentsOf(item);
  // Once the counts agree, the a[arg++] reads below cannot run past the arguments.
  if (wanted != a.size() - 1)
    throwArgument("pack", "pack: the format takes " + std::to_string(wanted) + " value(s) but " + std::to_string(a.size() - 1) + " were given.");
  std::string out;
  size_t arg = 1;
  for (const Item& item : l.items) {
    bool bytes = item.code == 's' || item.code == 'p';
    // Pads the real output with zero bytes where parseFormat only counted them.
    if (l.native && !bytes && item.size > 1) out.resize((out.size() + item.size - 1) / item.size * item.size, '\0');
    if (item.code == 'x') {
      out.append(item.count, '\0');
      continue;
    }
    if (bytes) {
      const ConstantPtr& v = a[arg++];
      if (!v->isScalar() || v->getCategory() != LITERAL) throwArgument("pack", "pack: '" + std::string(1, item.code) + "' takes a text.");
      std::string text = v->getString();
      if (item.code == 'p') {
        // The first byte of a 'p' field holds the text length, which leaves count - 1 for the text
        // and at most 255 of it. "5p" with "abcdef" writes 4, then "abcd"; with "abc" it writes 3,
        // "abc" and one zero. "0p" writes nothing.
        int room = std::max(item.count - 1, 0);
        text = text.substr(0, std::min<size_t>(text.size(), std::min(room, 255)));
        if (item.count > 0) out += static_cast<char>(text.size());
        text.resize(room, '\0');
      } else {
        // Cuts a longer text and fills a shorter one with zero bytes; the original length is not
        // recorded.
        text.resize(item.count, '\0');
      }
      out += text;
      continue;
    }
    for (int k = 0; k < item.count; ++k) {
      const ConstantPtr& v = a[arg++];
      // arg has already moved on, so arg - 1 is the number of this value, counted from 1 after the
      // format.
      std::string position = "pack: value " + std::to_string(arg - 1);
      if (!v->isScalar() || v->isNull()) throwArgument("pack", position + " must be a non-null scalar.");
      if (item.code == 'f' || item.code == 'd') {
        if (v->getCategory() != INTEGRAL && v->getCategory() != FLOATING) throwArgument("pack", position + " must be a number.");
        unsigned long long bits = 0;
        if (item.code == 'f') {
          float f = static_cast<float>(v->getDouble());
          uint32_t b;
          // Copies the bit pattern rather than converting the number, so that putInteger can order
          // its bytes like those of an integer.
          std::memcpy(&b, &f, 4);
          bits = b;
        } else {
          double d = v->getDouble();
          std::memcpy(&bits, &d, 8);
        }
        putInteger(out, bits, item.size, l.littleEndian);
        continue;
      }
      if (item.code == 'c') {
        std::string text = v->getCategory() == LITERAL ? v->getString() : std::string(1, v->getChar());
        if (text.size() != 1) throwArgument("pack", position + " for 'c' must be one character.");
        out += text[0];
        continue;
      }
      if (v->getCategory() != INTEGRAL && v->getCategory() != LOGICAL) throwArgument("pack", position + " must be an integer.");
      long long n = v->getLong();
      // Handled before the range test, so any non-zero integer is written as 1.
      if (item.code == '?') {
        out += static_cast<char>(n != 0);
        continue;
      }
      int bits = item.size * 8;
      // For 'b' this allows -128 to 127, for 'B' 0 to 255. The 64-bit case is tested first because
      // the shifts would leave the range of long long; a signed value then fits as it is, an
      // unsigned one only has to be non-negative.
      bool fits = isSigned(item.code) ? (bits == 64 || (n >= -(1LL << (bits - 1)) && n < (1LL << (bits - 1))))
                                      : (n >= 0 && (bits == 64 || n < (1LL << bits)));
      if (!fits) throwArgument("pack", position + " is out of range for '" + std::string(1, item.code) + "'.");
      // The cast keeps the two's complement bits, of which putInteger takes the low bytes: -2 as
      // 'h' becomes FE FF in little-endian order.
      putInteger(out, static_cast<unsigned long long>(n), item.size, l.littleEndian);
    }
  }
  return Util::createBlob(out);
}

// unpack(format, buffer): the values of a record as a tuple: 1- and 2-byte integers as
// INT, wider ones as LONG (so that no value meets the INT null), "?" as BOOL, "c" as
// CHAR, "f" and "d" as DOUBLE, "s" and "p" as STRING. The buffer must be exactly as
// long as the format says.
ConstantPtr unpackFn(Heap*, std::vector<ConstantPtr>& a) {
  std::string format = stringParam("unpack", "format", a[0]);
  if (!a[1]->isScalar() || a[1]->getCategory() != LITERAL) throwArgument("unpack", "unpack: the buffer must be a BLOB or STRING scalar.");
  const std::string& buffer = a[1]->getStringRef();
  Layout l = parseFormat("unpack", format);
  // This exact match is what keeps the reads through p inside the buffer, as the loop below does
  // no bounds checks.
  if (buffer.size() != l.total)
    throwArgument("unpack", "unpack: the format needs " + std::to_string(l.total) + " bytes but the buffer has " + std::to_string(buffer.size()) + ".");
  const auto* p = reinterpret_cast<const unsigned char*>(buffer.data());
  size_t at = 0;
  std::vector<ConstantPtr> values;
  for (const Item& item : l.items) {
    bool bytes = item.code == 's' || item.code == 'p';
    if (l.native && !bytes && item.size > 1) at = (at + item.size - 1) / item.size * item.size;
    if (item.code == 'x') {
      at += item.count;
      continue;
    }
    if (bytes) {
      size_t length = item.count;
      size_t start = at;
      // The stored length is limited to the field: a "5p" whose first byte is 9 still yields 4
      // bytes. With a count of 0 there is no length byte to read.
      if (item.code == 'p' && item.count > 0) length = std::min<size_t>(p[at], item.count - 1), start = at + 1;
      // An 's' field is taken at its full width, including zero bytes that pack added as filling.
      values.push_back(Util::createString(std::string(buffer, start, item.code == 'p' ? length : item.count)));
      // Moves by the whole field, even when a 'p' text is shorter than its room.
      at += item.count;
      continue;
    }
    for (int k = 0; k < item.count; ++k, at += item.size) {
      unsigned long long raw = getInteger(p + at, item.size, l.littleEndian);
      switch (item.code) {
        case '?': values.push_back(Util::createBool(raw != 0)); break;
        case 'c': values.push_back(Util::createChar(static_cast<char>(raw))); break;
        case 'f': {
          uint32_t b = static_cast<uint32_t>(raw);
          float f;
          std::memcpy(&f, &b, 4);
          values.push_back(Util::createDouble(f));
          break;
        }
        case 'd': {
          double d;
          std::memcpy(&d, &raw, 8);
          values.push_back(Util::createDouble(d));
          break;
        }
        default: {
          int bits = item.size * 8;
          long long v;
          // Shifting up and back down copies the sign bit into the upper bits: the byte FE as 'b'
          // moves by 56 each way and gives -2. A 64-bit value already has its sign in place.
          if (isSigned(item.code)) v = bits == 64 ? static_cast<long long>(raw) : static_cast<long long>(raw << (64 - bits)) >> (64 - bits);
          else if (bits == 64 && raw > static_cast<unsigned long long>(LLONG_MAX))
            throwArgument("unpack", "unpack: an unsigned 64-bit value beyond the LONG range.");
          else v = static_cast<long long>(raw);
          // Two unsigned bytes reach at most 65535, so the cast to int loses nothing.
          if (item.size <= 2) values.push_back(Util::createInt(static_cast<int>(v)));
          else values.push_back(Util::createLong(v));
        }
      }
    }
  }
  return tuple_support::tupleOf(values);
}

// pack needs only the format, since one made of "x" items alone takes no values.
const FunctionRegistrar registrars[] = {
    {"pack", packFn, 1, INT32_MAX, {"format", "args"}},
    {"unpack", unpackFn, 2, 2, {"format", "buf"}},
};

}  // namespace vlm::struct_pack_functions
