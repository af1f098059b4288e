// DNA sequences packed into LONG codes: encoding, decoding, windows and invalid input.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::genome_functions_test {

using script::test_support::ScriptTest;
class GenomeBuiltins : public ScriptTest {};

TEST_F(GenomeBuiltins, CodesRoundTripAndKeepTheLength) {
  expectValues({
      // length 4 in bits 56.., then A=0 C=1 G=2 T=3 from the highest bits: 0b00011011 = 27
      {"encodeShortGenomeSeq(\"ACGT\")", "LONG 288230376151711771"},
      {"encodeShortGenomeSeq(\"acgt\") == encodeShortGenomeSeq(\"ACGT\")", "BOOL true"},
      {"encodeShortGenomeSeq(\"AACGT\") != encodeShortGenomeSeq(\"ACGT\")", "BOOL true"},
      {"decodeShortGenomeSeq(encodeShortGenomeSeq([\"A\", \"GATTACA\", \"TTTTTTTTTTTTTTTTTTTTTTTTTTTT\"]))",
       "STRING[] [A,GATTACA,TTTTTTTTTTTTTTTTTTTTTTTTTTTT]"},
      // codes of one length order like the texts
      {"isSorted(encodeShortGenomeSeq([\"AAT\", \"ACA\", \"GTT\", \"TAA\"]))", "BOOL true"},
  });
}

TEST_F(GenomeBuiltins, InvalidInputIsNull) {
  expectValues({
      {"encodeShortGenomeSeq([\"\", \"ACGN\", NULL, \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"])", "LONG[] [,,,]"},
      {"decodeShortGenomeSeq([NULL, -1, 5, 4l << 56 | 256])", "STRING[] [,,,]"},
      {"decodeShortGenomeSeq(00l)", "STRING "},
  });
  expectErrors({
      {"encodeShortGenomeSeq(1 2)", "X must be a string or a vector of strings"},
      {"decodeShortGenomeSeq(\"ACGT\")", "X must be an integer or a vector of integers"},
      {"genShortGenomeSeq(\"ACGT\", 0)", "window"},
      {"genShortGenomeSeq(\"ACGT\", 29)", "window must be at most 28"},
  });
}

TEST_F(GenomeBuiltins, WindowsEndAtEachPosition) {
  expectValues({
      {"decodeShortGenomeSeq(genShortGenomeSeq(\"ACGTNAC\", 3))", "STRING[] [,,ACG,CGT,,,]"},
      {"genShortGenomeSeq(\"AC\", 3)", "LONG[] [,]"},
      {"decodeShortGenomeSeq(genShortGenomeSeq(\"GAT\", 1))", "STRING[] [G,A,T]"},
  });
}

}  // namespace vlm::genome_functions_test
