// Text and script forms of single stored numbers, shared by scalars and vectors.
#pragma once

#include <string>

namespace vlm {

// Text of a non-null value of a BOOL, integer or temporal type ("true", "42",
// "2024.01.02").
std::string integralText(int type, long long value);
// Text of a non-null FLOAT or DOUBLE (the shortest text that reads back).
std::string floatingText(int type, double value);
// The suffix that makes the text of a non-null value a literal of its own type
// ("5l", "1.5f", "2.0"); empty where the text already reads as that type.
std::string literalSuffix(int type, const std::string& text);
// "00" and the type's symbol: the script text of a typed null ("00i").
std::string typedNullScript(int type);
// The type's name in lower case, as its conversion function is named ("decimal64").
std::string lowerCaseTypeName(int type);
// A text as a double-quoted script string with backslash escapes.
std::string quoteScriptString(const std::string& text);

}  // namespace vlm
