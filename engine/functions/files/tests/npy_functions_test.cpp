// numpy files: .npy arrays written and read back, hand-made headers of every layout,
// zip archives (stored and deflated members) and the refusal of damaged files.
#include "engine/codecs/checksums.h"
#include "engine/functions/tests/file_script_test.h"

namespace vlm::npy_functions_test {

// Runs the numpy builtins through short scripts and compares the results or error texts with the
// expected ones. Round trips check the writer and reader against each other, while the reading
// tests build their bytes by hand, so that a mistake shared by both would still show. The helpers
// stack: le lays out integers, npy puts a header before such data, and zipOf wraps finished arrays
// as archive members. Files must be written before the scripts that load them from dir.
class NpyBuiltins : public builtin_test_support::FileScriptTest {
 protected:
  // A version 1.0 .npy file with the given header dictionary and raw data.
  static std::string npy(const std::string& dict, const std::string& data) {
    std::string header = dict + "\n";
    // The explicit length 8 keeps the zero byte that ends the prefix; a plain C string would stop
    // before it. The next two bytes hold the header length, low byte first, so the dictionary with
    // its newline must stay under 65536 bytes.
    std::string out = std::string("\x93NUMPY\x01\x00", 8);
    out += static_cast<char>(header.size() & 0xFF);
    out += static_cast<char>(header.size() >> 8);
    return out + header + data;
  }
  // Gives the low width bytes of v, least significant first, whatever the host's byte order:
  // le(258, 2) is 02 01. The width must not exceed 8, since shifting v by 64 bits is undefined.
  static std::string le(unsigned long long v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
  }
  // A zip archive of stored members.
  static std::string zipOf(const std::vector<std::pair<std::string, std::string>>& members, bool breakCrc = false) {
    std::string body, directory;
    for (const auto& [name, content] : members) {
      // Flipping one bit of the checksum leaves every length and offset right, so a reader gets as
      // far as checking the content.
      uint32_t crc = codecs::crc32(content) ^ (breakCrc ? 1u : 0u);
      std::string common = le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc, 4) + le(content.size(), 4) +
                           le(content.size(), 4) + le(name.size(), 2) + le(0, 2);
      // The directory entry must be built before body grows, because body.size() is at this moment
      // the offset of the member's local header.
      directory += le(0x02014b50, 4) + le(20, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                   le(body.size(), 4) + name;
      body += le(0x04034b50, 4) + common + name + content;
    }
    return body + directory + le(0x06054b50, 4) + le(0, 4) + le(members.size(), 2) + le(members.size(), 2) +
           le(directory.size(), 4) + le(body.size(), 4) + le(0, 2);
  }
};

TEST_F(NpyBuiltins, SavedArraysReadBack) {
  expectValues({
      {"saveAsNpy([1.5, NULL, -2], dir + \"d.npy\"); loadNpy(dir + \"d.npy\")", "DOUBLE[] [1.5,,-2]"},
      {"saveAsNpy(matrix(1 2 3, 4 5 6), dir + \"m.npy\"); loadNpy(dir + \"m.npy\")",
       "INT MATRIX #0 #1\n-- --\n1  4\n2  5\n3  6\n"},
      {"saveAsNpy([2024.01.02, NULL], dir + \"t.npy\"); loadNpy(dir + \"t.npy\")", "DATE[] [2024.01.02,]"},
      {"saveAsNpy(2024.01.02T10:00:00.001 2024.01.02T10:00:00.002, dir + \"ts.npy\"); loadNpy(dir + \"ts.npy\")",
       "TIMESTAMP[] [2024.01.02T10:00:00.001,2024.01.02T10:00:00.002]"},
      {"saveAsNpy(float(1.5 NULL), dir + \"f.npy\"); loadNpy(dir + \"f.npy\")", "FLOAT[] [1.5,]"},
      {"saveAsNpy(true false, dir + \"b.npy\"); loadNpy(dir + \"b.npy\")", "BOOL[] [true,false]"},
      {"saveAsNpy(short(1..3)[1:3], dir + \"v.npy\"); loadNpy(dir + \"v.npy\")", "SHORT[] [2,3]"},
  });
  // A null double, float or date comes back as null above; a null boolean is refused rather than
  // stored as true or false.
  expectErrors({
      {"saveAsNpy(true NULL, dir + \"x.npy\")", "numpy booleans have no null"},
      {"saveAsNpy(`a`b, dir + \"x.npy\")", "SYMBOL values have no numpy form"},
      {"saveAsNpy(1, dir + \"x.npy\")", "the value must be a vector or a matrix"},
      {"saveAsNpy(1 2, dir + \"no/dir/x.npy\")", "saveAsNpy: can't write"},
  });
}

TEST_F(NpyBuiltins, ReadsEveryLayoutAndElementType) {
  // The same six integers serve both orders: by rows they read 1 2 3 over 4 5 6, while in Fortran
  // order the columns fill first, giving 1 3 5 over 2 4 6.
  std::string ints = le(1, 4) + le(2, 4) + le(3, 4) + le(4, 4) + le(5, 4) + le(6, 4);
  write("c.npy", npy("{'descr': '<i4', 'fortran_order': False, 'shape': (2, 3), }", ints));
  write("f.npy", npy("{'descr': '<i4', 'fortran_order': True, 'shape': (2, 3), }", ints));
  write("big.npy", npy("{'descr': '>i2', 'fortran_order': False, 'shape': (2,), }", std::string("\x01\x02\xff\xfe", 4)));
  write("u.npy", npy("{'descr': '<u4', 'fortran_order': False, 'shape': (1,), }", le(4000000000ULL, 4)));
  write("scalar.npy", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (), }", le(0x3FF8000000000000ULL, 8)));
  // The first 3-byte item ends in a zero byte of padding that must be dropped; the second fills
  // its width with no terminator. The length 6 keeps the inner zero in the literal.
  write("s.npy", npy("{'descr': '|S3', 'fortran_order': False, 'shape': (2,), }", std::string("ab\0xyz", 6)));
  // Each character takes 4 bytes: 0xE9 comes back as the two UTF-8 bytes C3 A9, and the zero after
  // z is padding.
  write("w.npy", npy("{'descr': '<U2', 'fortran_order': False, 'shape': (2,), }",
                     le(0xE9, 4) + le('a', 4) + le('z', 4) + le(0, 4)));
  // One microsecond reads as 1000 nanoseconds; the value with just the top bit set is numpy's NaT
  // and reads as null.
  write("us.npy", npy("{'descr': '<M8[us]', 'fortran_order': False, 'shape': (2,), }", le(1, 8) + le(1ULL << 63, 8)));
  write("empty.npy", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (0,), }", ""));
  expectValues({
      {"loadNpy(dir + \"c.npy\")", "INT MATRIX #0 #1 #2\n-- -- --\n1  2  3\n4  5  6\n"},
      {"loadNpy(dir + \"f.npy\")", "INT MATRIX #0 #1 #2\n-- -- --\n1  3  5\n2  4  6\n"},
      {"loadNpy(dir + \"big.npy\")", "SHORT[] [258,-2]"},
      {"loadNpy(dir + \"u.npy\")", "LONG[] [4000000000]"},
      {"loadNpy(dir + \"scalar.npy\")", "DOUBLE 1.5"},
      {"loadNpy(dir + \"s.npy\")", "STRING[] [ab,xyz]"},
      {"loadNpy(dir + \"w.npy\")", "STRING[] [\xC3\xA9" "a,z]"},
      {"loadNpy(dir + \"us.npy\")", "NANOTIMESTAMP[] [1970.01.01T00:00:00.000001000,]"},
      {"loadNpy(dir + \"empty.npy\")", "DOUBLE[] []"},
  });
}

TEST_F(NpyBuiltins, RefusesDamagedAndUnsupportedArrays) {
  std::string good = npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }", le(0, 8) + le(0, 8));
  write("cut_header.npy", good.substr(0, 30));
  write("cut_data.npy", good.substr(0, good.size() - 1));
  write("not.npy", "plain text");
  write("obj.npy", npy("{'descr': '|O', 'fortran_order': False, 'shape': (1,), }", le(0, 8)));
  write("u8.npy", npy("{'descr': '<u8', 'fortran_order': False, 'shape': (1,), }", le(0, 8)));
  write("3d.npy", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 1, 1), }", le(0, 8)));
  // Only 8 bytes of data follow, yet the expected error is about size, so the shape has to be
  // checked before the data length.
  write("huge.npy", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (99999999999,), }", le(0, 8)));
  write("rec.npy", npy("{'descr': [('a', '<i4')], 'fortran_order': False, 'shape': (1,), }", le(0, 4)));
  write("noshape.npy", npy("{'descr': '<f8', 'fortran_order': False, }", le(0, 8)));
  expectErrors({
      {"loadNpy(dir + \"cut_header.npy\")", "the header is cut short"},
      {"loadNpy(dir + \"cut_data.npy\")", "the data is cut short (2 elements announced)"},
      {"loadNpy(dir + \"not.npy\")", "does not start with the .npy signature"},
      {"loadNpy(dir + \"obj.npy\")", "arrays of Python objects are not read"},
      {"loadNpy(dir + \"u8.npy\")", "uint64 values may not fit a LONG"},
      {"loadNpy(dir + \"3d.npy\")", "arrays of 3 dimensions are not supported"},
      {"loadNpy(dir + \"huge.npy\")", "larger than a vector can hold"},
      {"loadNpy(dir + \"rec.npy\")", "structured arrays are not supported"},
      {"loadNpy(dir + \"noshape.npy\")", "the header has no shape"},
      {"loadNpy(dir + \"missing.npy\")", "missing.npy: No such file or directory"},
  });
}

TEST_F(NpyBuiltins, ReadsArchivesAndRefusesDamagedOnes) {
  std::string a = npy("{'descr': '<i8', 'fortran_order': False, 'shape': (2,), }", le(7, 8) + le(8, 8));
  std::string b = npy("{'descr': '<f8', 'fortran_order': False, 'shape': (), }", le(0x4004000000000000ULL, 8));
  write("ok.npz", zipOf({{"a.npy", a}, {"b.npy", b}}));
  write("crc.npz", zipOf({{"a.npy", a}}, true));
  write("cut.npz", zipOf({{"a.npy", a}}).substr(0, 40));
  // The later scripts use the d that the first one sets, so their order matters. The keys drop the
  // .npy ending.
  expectValues({
      {"d = loadNpz(dir + \"ok.npz\"); keys(d)", "STRING[] [a,b]"},
      {"d[`a]", "LONG[] [7,8]"},
      {"d[`b]", "DOUBLE 2.5"},
  });
  expectErrors({
      {"loadNpz(dir + \"crc.npz\")", "member a.npy is damaged (CRC mismatch)"},
      {"loadNpz(dir + \"cut.npz\")", "is not a valid zip archive"},
  });
}

}  // namespace vlm::npy_functions_test
