// Fuzzes the text-table loader behind loadText: the first byte picks the options
// (delimiter, header, array columns), the rest is the text.
#include "engine/functions/files/text_table_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vlm;
  if (size < 1 || size > (1 << 16)) return 0;
  unsigned char choice = data[0];
  csv::TextReadOptions options;
  static const char delimiters[] = {',', '\t', '|', ';'};
  options.delimiter = delimiters[choice & 3];
  if (choice & 4) options.containHeader = (choice & 8) != 0;
  if (choice & 16) options.arrayDelimiter = ' ';
  if (choice & 32) options.arrayMarker = "[]";
  options.skipRows = (choice >> 6) & 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ConstantPtr table;
  try {
    table = csv::loadTable("loadText", text, options, ConstantPtr());
  } catch (const std::exception&) {
    return 0;
  }
  fuzz::exercise(table);
  return 0;
}
