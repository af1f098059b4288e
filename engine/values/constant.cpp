/*
 * Supplies the out-of-line fallback behaviour of the value base class, which runs when a derived
 * class leaves an operation alone. Most fallbacks end in a RuntimeException: decimal operations go
 * through throwDecimalUnsupported, which reports the value's type and form, and the rest pass a
 * fixed message to unsupported. String references and labels answer with an empty result instead.
 * None of the fallbacks touches the object or the caller's buffers, so a throw leaves both as they
 * were.
 */
#include "engine/values/constant.h"

#include "engine/values/function_def.h"

namespace vlm {

// The header's extern declaration gives this const object external linkage; without it, a
// namespace-scope const would be private to this translation unit. Static storage keeps the
// references handed out by getStringRef valid after the call.
const std::string DEMPTY;

namespace {
// The noreturn attribute lets the non-void functions below consist of this call alone, with no
// dummy return value.
[[noreturn]] void unsupported(const char* message) { throw RuntimeException(message); }
}  // namespace

// A member, unlike unsupported, because it reads the flag word. The casts print type and form as
// numbers: a value built with form 1 and type 37 gives "Data type [37] form [1] does not implement
// `getDecimal32`".
void Constant::throwDecimalUnsupported(const char* name) const {
  throw RuntimeException("Data type [" + std::to_string(static_cast<int>(getType())) + "] form [" +
                         std::to_string(static_cast<int>(getForm())) + "] does not implement `" + name + "`");
}

// Neither overload consults getString() or the other one, so a class that overrides only
// getString() still yields empty text here.
const std::string& Constant::getStringRef() const { return DEMPTY; }
const std::string& Constant::getStringRef(INDEX) const { return DEMPTY; }

// The indexed reads in the header forward to these scalar reads. Overriding getInt() alone
// therefore makes getInt(7) return the same value, and overriding neither makes both throw.
char Constant::getBool() const { unsupported("The object can't be converted to boolean scalar."); }
char Constant::getChar() const { unsupported("The object can't be converted to char scalar."); }
short Constant::getShort() const { unsupported("The object can't be converted to short scalar."); }
int Constant::getInt() const { unsupported("The object can't be converted to int scalar."); }
long long Constant::getLong() const { unsupported("The object can't be converted to long scalar."); }
INDEX Constant::getIndex() const { unsupported("The object can't be converted to index scalar."); }
float Constant::getFloat() const { unsupported("The object can't be converted to float scalar."); }
double Constant::getDouble() const { unsupported("The object can't be converted to double scalar."); }
int128 Constant::getInt128() const { unsupported("The object can't be converted to int128 scalar."); }
const unsigned char* Constant::getBinary() const { unsupported("The object can't be converted to int128 scalar."); }

int Constant::getDecimal32(int) const { throwDecimalUnsupported("getDecimal32"); }
long long Constant::getDecimal64(int) const { throwDecimalUnsupported("getDecimal64"); }
int128 Constant::getDecimal128(int) const { throwDecimalUnsupported("getDecimal128"); }
// Unlike getInt(index), the indexed decimal reads do not fall back to the scalar ones: a class
// that overrides only getDecimal32(scale) still throws for getDecimal32(index, scale).
int Constant::getDecimal32(INDEX, int) const { throwDecimalUnsupported("getDecimal32"); }
long long Constant::getDecimal64(INDEX, int) const { throwDecimalUnsupported("getDecimal64"); }
int128 Constant::getDecimal128(INDEX, int) const { throwDecimalUnsupported("getDecimal128"); }
// The bulk decimal reads throw where other bulk reads, such as getInt(start, len, buf), return
// false. A caller that tries a read and tests the result must handle both.
bool Constant::getDecimal32(INDEX, int, int, int*) const { throwDecimalUnsupported("getDecimal32"); }
bool Constant::getDecimal64(INDEX, int, int, long long*) const { throwDecimalUnsupported("getDecimal64"); }
bool Constant::getDecimal128(INDEX, int, int, int128*) const { throwDecimalUnsupported("getDecimal128"); }
const int* Constant::getDecimal32Const(INDEX, int, int, int*) const { throwDecimalUnsupported("getDecimal32Const"); }
const long long* Constant::getDecimal64Const(INDEX, int, int, long long*) const {
  throwDecimalUnsupported("getDecimal64Const");
}
const int128* Constant::getDecimal128Const(INDEX, int, int, int128*) const {
  throwDecimalUnsupported("getDecimal128Const");
}
// The other buffer getters hand back the caller's `buf` by default; these throw, so decimal
// writers get no fallback buffer.
int* Constant::getDecimal32Buffer(INDEX, int, int, int*) const { throwDecimalUnsupported("getDecimal32Buffer"); }
long long* Constant::getDecimal64Buffer(INDEX, int, int, long long*) const { throwDecimalUnsupported("getDecimal64Buffer"); }
int128* Constant::getDecimal128Buffer(INDEX, int, int, int128*) const { throwDecimalUnsupported("getDecimal128Buffer"); }
// An unsupported decimal write fails loudly, whereas the default setInt(index, val) ends in a
// silent no-op.
void Constant::setDecimal32(INDEX, int, int) { throwDecimalUnsupported("setDecimal32"); }
void Constant::setDecimal64(INDEX, int, long long) { throwDecimalUnsupported("setDecimal64"); }
void Constant::setDecimal128(INDEX, int, int128) { throwDecimalUnsupported("setDecimal128"); }
bool Constant::setDecimal32(INDEX, int, int, const int*) { throwDecimalUnsupported("setDecimal32"); }
bool Constant::setDecimal64(INDEX, int, int, const long long*) { throwDecimalUnsupported("setDecimal64"); }
bool Constant::setDecimal128(INDEX, int, int, const int128*) { throwDecimalUnsupported("setDecimal128"); }

// The default getColumn returns getValue() instead of throwing, so the two are not
// interchangeable.
ConstantPtr Constant::getColumnRef(INDEX) const { unsupported("getColumnRef method not supported."); }
ConstantPtr Constant::getSlice(const ConstantPtr&, const ConstantPtr&) const { unsupported("getSlice method not supported"); }
// Labels are optional: a value without them returns a default-constructed pointer, which callers
// must check before use.
ConstantPtr Constant::getRowLabel() const { return ConstantPtr(); }
ConstantPtr Constant::getColumnLabel() const { return ConstantPtr(); }
ConstantPtr Constant::getMember(const ConstantPtr&) const { unsupported("getMember method not supported"); }
ConstantPtr Constant::getExactItem(INDEX) const { unsupported("getExactItem method not supported"); }
FunctionDefPtr Constant::getMethod(const std::string&) const { unsupported("getMethod not supported"); }
FunctionDefPtr Constant::getOperator(const std::string&) const { unsupported("getOperator not supported"); }
// The overload taking a heap forwards here, so overriding this one serves both.
void Constant::serialize(ByteArrayCodeBuffer&) const { unsupported("code serialize method not supported"); }
// Dictionary and Set redeclare keys() as pure virtual, but only Dictionary does so for values(); a
// set that does not override values() throws.
ConstantPtr Constant::keys() const { unsupported("keys method not supported"); }
ConstantPtr Constant::values() const { unsupported("values method not supported"); }
bool Constant::contain(const ConstantPtr&, const ConstantPtr&) const { unsupported("contain method not supported"); }
ConstantPtr Constant::getIterator(const ConstantPtr&) const { unsupported("getIterator method not supported."); }
ConstantPtr Constant::next() { unsupported("next method not supported."); }

// These reads return a pointer rather than a success flag, so lack of support is signalled by
// exception.
const char* Constant::getBoolConst(INDEX, int, char*) const { unsupported("getBoolConst method not supported"); }
const char* Constant::getCharConst(INDEX, int, char*) const { unsupported("getCharConst method not supported"); }
const short* Constant::getShortConst(INDEX, int, short*) const { unsupported("getShortConst method not supported"); }
const int* Constant::getIntConst(INDEX, int, int*) const { unsupported("getIntConst method not supported"); }
const long long* Constant::getLongConst(INDEX, int, long long*) const { unsupported("getLongConst method not supported"); }
const INDEX* Constant::getIndexConst(INDEX, int, INDEX*) const { unsupported("getIndexConst method not supported"); }
const float* Constant::getFloatConst(INDEX, int, float*) const { unsupported("getFloatConst method not supported"); }
const double* Constant::getDoubleConst(INDEX, int, double*) const { unsupported("getDoubleConst method not supported"); }
const int* Constant::getSymbolConst(INDEX, int, int*, SymbolBase*, bool) const {
  unsupported("getSymbolConst method not supported");
}
const std::string_view* Constant::getStringConst(INDEX, int, std::string_view*) const {
  unsupported("getStringConst method not supported");
}
const unsigned char* Constant::getBinaryConst(INDEX, int, int, unsigned char*) const {
  unsupported("getBinaryConst method not supported");
}

// Throws before writing `numElement` or `partial`, so the caller's variables keep their earlier
// values.
int Constant::serialize(char*, int, INDEX, int, int&, int&) const { unsupported("serialize method not supported"); }
int Constant::deserialize(DataInputStream*, INDEX, int, INDEX, INDEX&, int&) {
  unsupported("deserialize method not supported");
}

}  // namespace vlm
