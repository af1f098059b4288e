// JSON in and out: the engine form round-trips values with their types, standard JSON
// matches what other programs read and write, paths, tables of JSON rows, bad input.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::json_functions_test {

using script::test_support::ScriptTest;
class JsonBuiltins : public ScriptTest {};

// Checks the exact text of the engine form first, then that reading it back loses neither type nor
// form. Dates travel as strings and decimals as numbers with their scale beside them, so the type
// name is what tells the reader how to restore them.
TEST_F(JsonBuiltins, EngineFormRoundTripsFormsAndTypes) {
  expectValues({
      {"toJson(1 2 00i)", R"(STRING {"form":"vector","type":"INT","value":[1,2,null]})"},
      {"toJson(2024.01.02)", R"(STRING {"form":"scalar","type":"DATE","value":"2024.01.02"})"},
      {"toJson(decimal64(\"1.25\", 2))", R"(STRING {"form":"scalar","type":"DECIMAL64","scale":2,"value":1.25})"},
  });
  // Each value must come back equal, with its type and form.
  const char* values[] = {
      "1 2 00i",
      "[1.5, 00F, -0.25]",
      "`a`b`",
      "[\"x\\\"y\", \"\", \"\\n\"]",
      "2024.01.02T10:00:00.123 00T",
      "13:30m",
      "decimal64(\"-1.25\", 2)",
      "true",
      "3:5",
      "matrix(1 2 3, 4 5 6)",
      "set(3 1 2)",
      "dict(`a`b, 1.5 2.5)",
      "dict(`a`b, [1 2, \"x\"])",
      "[1, `a, [2.5, 3.5]]",
      "[1, [2, `a]]",  // a nested tuple stays nested
      "t1",
      "uuid(\"5d212a78-cc48-e3b1-4235-b4d91473ee87\")",
  };
  // Must come before the loop, since the last but one expression in the list is this table's name.
  define("t1", Util::createTable({"id", "sym", "v"}, {run("1 2"), run("`x`y"), run("[0.5, 00F]")}));
  for (const char* v : values) {
    SCOPED_TRACE(v);
    // Each expression goes through the script functions themselves, and x and y are overwritten on
    // every pass.
    run(std::string("x = ") + v + "; y = fromJson(toJson(x))");
    // The type is compared apart from the value because different types can print alike.
    EXPECT_EQ(show("typestr(y)"), show("typestr(x)"));
    EXPECT_EQ(show("y"), show("x"));
  }
}

// Covers the plain form, which carries no type names, so reading has to infer them from the
// values.
TEST_F(JsonBuiltins, StandardJsonOutAndIn) {
  define("t1", Util::createTable({"id", "sym", "v"}, {run("1 2"), run("`x`y"), run("[0.5, 00F]")}));
  // The matrix is given by columns, 1 2 and 3 4, but written by rows, hence [[1,3],[2,4]]. On
  // reading, 5000000000 exceeds the INT maximum of 2147483647 and lifts the whole vector to LONG,
  // 2.5 lifts it to DOUBLE, and a number beside a string leaves an ANY vector. The last entries
  // depend on order: `d` is assigned in one and read by those after it.
  expectValues({
      {"toStdJson(1 2 00i)", "STRING [1,2,null]"},
      {"toStdJson([1.5, 00F])", "STRING [1.5,null]"},
      {"toStdJson(dict(`a`b, [1, \"x\\\"\"]))", R"(STRING {"a":1,"b":"x\""})"},
      {"toStdJson(t1)", R"(STRING [{"id":1,"sym":"x","v":0.5},{"id":2,"sym":"y","v":null}])"},
      {"toStdJson(matrix(1 2, 3 4))", "STRING [[1,3],[2,4]]"},
      {"toStdJson(true)", "STRING true"},
      {"toStdJson(2024.01.02)", R"(STRING "2024.01.02")"},
      {"fromStdJson(\"[1, 2, 3]\")", "INT[] [1,2,3]"},
      {"fromStdJson(\"[1, 2.5, null]\")", "DOUBLE[] [1,2.5,]"},
      {"fromStdJson(\"[1, 5000000000]\")", "LONG[] [1,5000000000]"},
      {"fromStdJson(\"[true, false]\")", "BOOL[] [true,false]"},
      {"fromStdJson(\"[1, \\\"a\\\"]\")", "ANY[] (1,a)"},
      {"size(fromStdJson(\"[[1, \\\"a\\\"], [2, \\\"b\\\"]]\"))", "INT 2"},
      {"fromStdJson(\"\\\"caf\\\\u00e9\\\"\") == \"caf\xC3\xA9\"", "BOOL true"},
      {"d = fromStdJson(\"{\\\"z\\\": 1, \\\"a\\\": [1, 2], \\\"n\\\": {\\\"k\\\": null}}\"); d.keys()", "STRING[] [z,a,n]"},
      {"d[`a]", "INT[] [1,2]"},
      {"isNull(d[`n][`k])", "BOOL true"},
  });
  // Some expected texts are only a part of the message. In the first, position 5 is the end of the
  // five-character text, where the closing bracket is missing.
  expectErrors({
      {"fromStdJson(\"[1, 2\")", "fromStdJson: invalid JSON at position 5: expected ',' or ']'."},
      {"fromStdJson(\"{\\\"a\\\" 1}\")", "expected ':'"},
      {"fromStdJson(repeat(\"[\", 1000) + repeat(\"]\", 1000))", "nesting deeper than 256 levels"},
      {"fromJson(\"{\\\"form\\\": \\\"vector\\\", \\\"type\\\": \\\"NOPE\\\", \\\"value\\\": []}\")", "fromJson: unknown type \"NOPE\"."},
      {"fromJson(\"[1]\")", "fromJson: the JSON object has no \"form\" member."},
  });
}

// Paths are tried against one document that holds nested, scalar and date-like members.
TEST_F(JsonBuiltins, ExtractByPath) {
  run(R"(doc = "{\"a\": {\"b\": [10, 20.5, \"30\"]}, \"name\": \"x\", \"ok\": true, \"when\": \"2024.01.02\"}")");
  // Index -1 counts from the end, so of three items it picks "30". The string "30" also reads as
  // INT 30. An object gives its JSON text as STRING but null as INT, and a missing member gives
  // null too. In a vector of documents, broken or empty text yields null for that element and
  // leaves the others alone.
  expectValues({
      {"jsonExtract(doc, \"$.a.b[0]\", \"INT\")", "INT 10"},
      {"jsonExtract(doc, \"$.a.b[1]\", \"DOUBLE\")", "DOUBLE 20.5"},
      {"jsonExtract(doc, \"$.a.b[2]\", \"INT\")", "INT 30"},
      {"jsonExtract(doc, \"$.a.b[-1]\", \"STRING\")", "STRING 30"},
      {"jsonExtract(doc, \"$['name']\", \"STRING\")", "STRING x"},
      {"jsonExtract(doc, \"$.ok\", \"BOOL\")", "BOOL true"},
      {"jsonExtract(doc, \"$.when\", \"DATE\")", "DATE 2024.01.02"},
      {"jsonExtract(doc, \"$.a\", \"STRING\")", R"(STRING {"b":[10,20.5,"30"]})"},
      {"jsonExtract(doc, \"$.a\", \"INT\")", "INT "},
      {"jsonExtract(doc, \"$.missing\", \"INT\")", "INT "},
      {"jsonExtract([doc, \"not json\", \"\"], \"$.a.b[0]\", \"LONG\")", "LONG[] [10,,]"},
  });
  // A malformed path or an unsupported type is an error, unlike a path that finds nothing.
  expectErrors({{"jsonExtract(doc, \"a.b\", \"INT\")", "is not a JSON path"},
                {"jsonExtract(doc, \"$[x]\", \"INT\")", "is not a JSON path"},
                {"jsonExtract(doc, \"$.a\", \"UUID\")", "jsonExtract: the type must be"}});
}

// Runs the same rows with and without a schema, so that inferred and cast columns can be compared.
TEST_F(JsonBuiltins, TablesFromJsonRows) {
  // The schema's order differs from that of the members, which shows that the result follows the
  // schema.
  define("schema", Util::createTable({"name", "type"}, {run("`sym`id`px"), run("[\"SYMBOL\", \"INT\", \"FLOAT\"]")}));
  // The second row lacks px and brings a new member; the third lacks sym and has an id too big for
  // INT.
  run(R"(rows = "[{\"id\": 1, \"px\": 1.5, \"sym\": \"a\"}, {\"id\": 2, \"sym\": \"b\", \"extra\": [1]}, {\"id\": 3000000000, \"px\": 2}]")");
  // Without a schema, 3000000000 turns id into LONG, and `extra`, first seen in the second row, is
  // null before and after it. With the schema, `extra` is dropped and the large id becomes null.
  // When case is ignored, the column keeps the spelling seen first, here A.
  expectValues({
      {"t = parseJsonTable(rows); keys(t)", "STRING[] [id,px,sym,extra]"},
      {"t.id", "LONG[] [1,2,3000000000]"},
      {"t.px", "DOUBLE[] [1.5,,2]"},
      {"t.sym", "STRING[] [a,b,]"},
      {"t.extra", "STRING[] [,[1],]"},
      {"s = parseJsonTable(rows, schema); keys(s)",
       "STRING[] [sym,id,px]"},
      {"s.sym", "SYMBOL[] [a,b,]"},
      {"s.id", "INT[] [1,2,]"},  // 3000000000 is no INT
      {"parseJsonTable([\"{\\\"A\\\": 1}\", \"{\\\"a\\\": 2}\"], NULL, false).A", "INT[] [1,2]"},
      {"parseJsonTable(\"{\\\"a\\\": 1}\\n{\\\"a\\\": 2}\").a", "INT[] [1,2]"},
      {"rows(parseJsonTable(\"[]\"))", "INT 0"},
      // Numbers keep their text in a column of mixed values; the first of two members
      // of one name counts; rows may span lines or be separated by commas.
      {"parseJsonTable(\"{\\\"v\\\": 1.50}\\n{\\\"v\\\": \\\"x\\\"}\\n{\\\"v\\\": true}\").v", "STRING[] [1.50,x,true]"},
      {"parseJsonTable(\"{\\\"v\\\": 1, \\\"v\\\": 2}\").v", "INT[] [1]"},
      {"parseJsonTable(\"{\\n \\\"a\\\": 1\\n}\\n{\\\"a\\\": 2},{\\\"a\\\": 3}\").a", "INT[] [1,2,3]"},
      {"parseJsonTable([\"{\\\"a\\\": 1.5}\", \"{\\\"b\\\": 2}\"]).a", "DOUBLE[] [1.5,]"},
  });
  // Rows are counted from 0 in messages. Position 14 counts over both lines: the first takes 0 to
  // 7, the line break is 8, and the 2 found in place of a colon is at 14.
  expectErrors({{"parseJsonTable(\"[1, 2]\")", "parseJsonTable: row 0 is not a JSON object."},
                {"parseJsonTable(\"{\\\"a\\\": 1}\\n{\\\"a\\\" 2}\")",
                 "parseJsonTable: invalid JSON at position 14: expected ':'."},
                {"parseJsonTable(rows, 1)", "schema must be a table with columns name and type"}});
}

}  // namespace vlm::json_functions_test
