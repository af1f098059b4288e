// pack and unpack against Python's struct module.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::struct_pack_functions_test {

using script::test_support::ScriptTest;
// The expected bytes are compared through hex, which makes padding and zero bytes visible.
class StructPack : public ScriptTest {};

// With '<' the fields follow each other without gaps: -2 is feff, 70000 (0x11170) is 70110100,
// true is 01. '@' puts seven padding bytes after 'b' so that 'q' starts at offset 8. '5p' stores
// the length 3, the text and a zero.
TEST_F(StructPack, PacksAsPythonStructDoes) {
  expectValues({
      {"hex(pack(\"<hi?\", -2, 70000, true))", "STRING feff7011010001"},
      {"hex(pack(\">H3s\", 513, \"ab\"))", "STRING 0201616200"},
      {"hex(pack(\"@bq\", 1, 2))", "STRING 01000000000000000200000000000000"},  // native alignment
      {"hex(pack(\"<5p\", \"abc\"))", "STRING 0361626300"},
      {"hex(pack(\"<d\", 1.5))", "STRING 000000000000f83f"},
      {"hex(pack(\"<2x2b\", 1, -1))", "STRING 000001ff"},
      {"unpack(\"<hI\", pack(\"<hI\", -2, 2147483648l))", "ANY[] (-2,2147483648)"},
      {"unpack(\"<?cd2s\", pack(\"<?cd2s\", true, \"z\", 2.5, \"xyz\"))", "ANY[] (true,122,2.5,xy)"},
      {"strlen(unpack(\"3s\", pack(\"3s\", \"a\"))[0])", "INT 3"},
      {"unpack(\">q\", pack(\">q\", -5l))", "ANY[] (-5)"},
  });
  // 40000 exceeds the 32767 that 'h' can hold, and 1.5 is refused, not truncated. Values are
  // numbered from 1 in these messages.
  expectErrors({{"pack(\"<h\", 40000)", "pack: value 1 is out of range for 'h'."},
                {"pack(\"<hh\", 1)", "pack: the format takes 2 value(s) but 1 were given."},
                {"pack(\"<P\", 1)", "'P' is not a format code this engine packs."},
                {"unpack(\"<i\", \"abc\")", "unpack: the format needs 4 bytes but the buffer has 3."},
                {"pack(\"<h\", 1.5)", "pack: value 1 must be an integer."}});
}

}  // namespace vlm::struct_pack_functions_test
