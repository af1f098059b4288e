// Binary files of fixed-length records read into tables.
#include <cstring>

#include "engine/functions/tests/file_script_test.h"

namespace vlm::record_file_functions_test {

// Builds a small binary file in memory order and checks how loadRecord cuts it into columns under
// a schema table. The schema s is set once by a script and shared by the value and error cases
// after it.
class RecordFileBuiltins : public builtin_test_support::FileScriptTest {
 protected:
  // A record of an INT, 6 bytes of text and a DOUBLE, as a C program would write it packed.
  static std::string record(int id, const char* sym, double px) {
    std::string out(4 + 6 + 8, '\0');
    std::memcpy(out.data(), &id, 4);
    // A text of 6 characters fills its field with no terminator, and a shorter one leaves the
    // zeros already there, so the reader must handle both.
    std::memcpy(out.data() + 4, sym, std::min<size_t>(std::strlen(sym), 6));
    std::memcpy(out.data() + 10, &px, 8);
    return out;
  }
};

TEST_F(RecordFileBuiltins, ReadsPackedRecords) {
  write("r.bin", "HEAD" + record(1, "AAPL", 1.5) + record(INT_MIN, "MSFTXY", 2.5) + record(3, "", -1));
  run("s = table(`id`sym`px as name, [INT, SYMBOL, DOUBLE] as type, [NULL, 6, NULL] as length)");
  // In the last case the SHORT covers the two bytes after the first id, "AA": 65 * 256 + 65 =
  // 16705.
  expectValues({
      {"t = loadRecord(dir + \"r.bin\", s, 4); t.id", "INT[] [1,,3]"},  // the INT null pattern reads as null
      {"t.sym", "SYMBOL[] [AAPL,MSFTXY,]"},
      {"t.px", "DOUBLE[] [1.5,2.5,-1]"},
      {"exec sym from loadRecord(dir + \"r.bin\", s, 4, 2)", "SYMBOL[] [AAPL,MSFTXY]"},
      {"size(loadRecord(dir + \"r.bin\", s, 1000))", "INT 0"},
      {"exec b from loadRecord(dir + \"r.bin\", table(`a`b as name, [\"INT\", \"SHORT\"] as type), 4, 1)", "SHORT[] [16705]"},
  });
  // The file has 4 + 3 * 18 = 58 bytes, so without skipping HEAD three records leave 4 bytes over.
  expectErrors({
      {"loadRecord(dir + \"r.bin\", s)", "ends with a partial record (4 of 18 bytes)"},
      {"loadRecord(dir + \"r.bin\", table(`a as name, [\"STRING\"] as type))", "needs a length of 1 to 65536 bytes"},
      {"loadRecord(dir + \"r.bin\", table(`a as name, [\"DECIMAL32(2)\"] as type))", "is not valid"},
      {"loadRecord(dir + \"r.bin\", table(`a as name, [\"INT[]\"] as type))", "can't be of type INT[]"},
      {"loadRecord(dir + \"r.bin\", 1 2)", "schema must be a table with columns name and type"},
      {"loadRecord(dir + \"r.bin\", s, -1)", "skipBytes must not be negative"},
      {"loadRecord(dir + \"none.bin\", s)", "none.bin: No such file or directory"},
  });
}

}  // namespace vlm::record_file_functions_test
