// How one field of delimited text reads: the test type inference makes for each of
// the types it tries, and the same test fused with parsing the value, for the reader
// that parses each field as the type its column was guessed to have.
#pragma once

#include <string_view>

namespace vlm::csv {

// The field without the blanks (spaces and tabs) around it.
inline std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the text (an optional '+' before it) is a whole integer that fits a long long.
bool readsAsInteger(std::string_view s, long long& value);

// Whether a non-empty field with its blanks trimmed reads as `type` (one of the types
// inference tries: BOOL, INT, LONG, DOUBLE, the temporal types but DATEHOUR, UUID, IPADDR).
bool fieldMatches(int type, std::string_view trimmed);

// Whether `trimmed` (the non-empty `field` without its blanks) reads as `type` as
// fieldMatches tells; when it does, its value, the one parsing the field as `type`
// gives (ops::parseTexts), is written to `out`, an element of `type`'s raw width.
// Called for every field of a large text: hidden from the module's symbol table, so
// that calls to it are direct (and may be inlined) rather than through that table.
[[gnu::visibility("hidden")]] bool readFieldAs(int type, std::string_view field, std::string_view trimmed, void* out);

}  // namespace vlm::csv
