/*
 * Checks the mapping between type names and type codes in both directions, and how the strict
 * findDataTypeCode differs from the lenient getDataTypeCode on an unknown name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/types/data_type.h"

namespace vlm::data_type_name_test {

TEST(DataTypeNames, EveryNameFindsItsCodeWhateverTheCase) {
  // The loop relies on the codes from DT_VOID to DT_OBJECT being contiguous, each with its own
  // name.
  for (int type = DT_VOID; type <= DT_OBJECT; ++type) {
    std::string name = getDataTypeName(type);
    EXPECT_EQ(findDataTypeCode(name), type) << name;
    std::string lower;
    // std::tolower is undefined for negative char values, hence the cast to unsigned char first.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(findDataTypeCode(lower), type) << lower;
  }
  EXPECT_EQ(findDataTypeCode("int[]"), DT_INT + DT_ARRAY_BASE);
  EXPECT_EQ(findDataTypeCode("IP"), DT_IP);
  EXPECT_EQ(findDataTypeCode("INDEX"), DT_INT);
}

TEST(DataTypeNames, TextsThatNameNoTypeFindNothing) {
  for (const char* text : {"INTT", "", "[]", "INT[][]", "INTT[]", "OBJECT[]", "DECIMAL32(2)", " INT"})
    EXPECT_EQ(findDataTypeCode(text), std::nullopt) << '"' << text << '"';
  // Script code reads an unknown name as "any object" (a class name).
  EXPECT_EQ(getDataTypeCode("MyClass"), DT_OBJECT);
  EXPECT_EQ(getDataTypeCode("long"), DT_LONG);
}

}  // namespace vlm::data_type_name_test
