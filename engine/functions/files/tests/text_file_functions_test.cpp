// Delimited text files: loading with header detection, type inference, quoting and
// schemas; saving tables, vectors and texts; errors naming the path and the reason.
#include "engine/functions/tests/file_script_test.h"

namespace vlm::text_file_functions_test {

class TextFileBuiltins : public builtin_test_support::FileScriptTest {};

TEST_F(TextFileBuiltins, InfersTheTypeOfEachColumn) {
  // The two rows narrow the types together. In h, 5000000000 is too big for INT, so the column is
  // LONG although 7 would fit. In m, 1 and 2.5 share DOUBLE, and in k, x leaves just STRING
  // despite the 2 below it. Column o is blank in both rows and falls back to STRING.
  write("types.csv",
        "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p\n"
        "13:30,13:30:01,13:30:01.123,13:30:01.123456,2024.01.02T13:30:01,2024.01.02 13:30:01.123456789,2024.01M,"
        "5000000000,1.2.3.4,5d2a7e4c-0b7e-4c47-9b1a-2f1f0f6b8d11,x,2024.01.02,1,true,,2024.01.02T13:30:01.5\n"
        "13:31,13:30:02,13:30:01,13:30:01.1,2024.01.03T13:30:01,2024.01.02 13:30:01,2024.02M,"
        "7,::1,5d2a7e4c-0b7e-4c47-9b1a-2f1f0f6b8d12,2,2024-01-03,2.5,FALSE,,2024.01.02T13:30:01\n");
  // An entry pairs a script with the type and value it must print. Column l mixes 2024.01.02 and
  // 2024-01-03, which both read as DATE, and p is TIMESTAMP because one row has a fraction of a
  // second.
  expectValues({
      {"exec type from extractTextSchema(dir + \"types.csv\")",
       "STRING[] [MINUTE,SECOND,TIME,NANOTIME,DATETIME,NANOTIMESTAMP,MONTH,LONG,IPADDR,UUID,STRING,DATE,DOUBLE,BOOL,"
       "STRING,TIMESTAMP]"},
      {"exec name from extractTextSchema(dir + \"types.csv\")", "STRING[] [a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p]"},
      {"t = loadText(dir + \"types.csv\"); t.l", "DATE[] [2024.01.02,2024.01.03]"},
      {"t.d", "NANOTIME[] [13:30:01.123456000,13:30:01.100000000]"},
      {"t.h", "LONG[] [5000000000,7]"},
      {"t.m", "DOUBLE[] [1,2.5]"},
      {"t.n", "BOOL[] [true,false]"},
      {"t.p", "TIMESTAMP[] [2024.01.02T13:30:01.500,2024.01.02T13:30:01.000]"},
      {"string(t.i)", "STRING[] [1.2.3.4,::1]"},
  });
}

TEST_F(TextFileBuiltins, ReadsQuotedFieldsLineEndingsAndShortRows) {
  // A byte-order mark, CRLF line ends, a blank line, quotes holding delimiters, quotes
  // and line breaks, and a short row whose missing fields are null.
  write("quoted.csv",
        "\xEF\xBB\xBFname,qty,note\r\n"
        "\"a,b\",1,\"say \"\"hi\"\"\"\r\n"
        "\r\n"
        "c,,\"two\nlines\"\r\n"
        "d,3\r\n");
  // The printed names look like four but are three, since the first one is the text `a,b`. The
  // three entries of qty confirm that the blank line made no row.
  expectValues({
      {"t = loadText(dir + \"quoted.csv\"); t.name", "STRING[] [a,b,c,d]"},
      {"t.qty", "INT[] [1,,3]"},
      {"t.note[0]", "STRING say \"hi\""},
      {"t.note[1]", "STRING two\nlines"},
      {"isNull(t.note[2])", "BOOL true"},
  });
}

TEST_F(TextFileBuiltins, DetectsTheHeaderAndNamesColumns) {
  // A single field that reads as a type makes the first row data, so this file keeps both rows and
  // gets generated names. In texts.csv no field of the first row does, so `ab,cd` becomes the
  // header and one row is left, unless containHeader is false.
  write("noheader.csv", "1,2.5\n2,3.5\n");
  write("texts.csv", "ab,cd\nef,gh\n");
  // Skipping one row drops `#skip me`. Then `my col` becomes my_col, `1st` gets a leading c, the
  // second `my col` gets _2, and the empty name is built from its position, 3.
  write("odd names.csv", "#skip me\nmy col,1st,my col,\n1,2,3,4\n");
  write("tabs.txt", "x\ty\n1\t2\n");
  expectValues({
      {"columnNames(loadText(dir + \"noheader.csv\"))", "STRING[] [col0,col1]"},
      {"size(loadText(dir + \"noheader.csv\"))", "INT 2"},
      {"size(loadText(dir + \"texts.csv\"))", "INT 1"},
      {"exec col1 from loadText(dir + \"texts.csv\", NULL, NULL, NULL, NULL, false)", "STRING[] [cd,gh]"},
      {"columnNames(loadText(dir + \"odd names.csv\", \",\", NULL, 1))", "STRING[] [my_col,c1st,my_col_2,col3]"},
      {"exec y from loadText(dir + \"tabs.txt\", \"\\t\")", "INT[] [2]"},
  });
}

TEST_F(TextFileBuiltins, FollowsASchema) {
  // The second row tests the lenient side of parsing: `bad` doesn't fit the date format and
  // becomes null, and the blank tags field becomes an empty array. The price 12.345 is rounded to
  // the two decimals of the schema's scale.
  write("prices.csv", "sym,day,price,tags\nAAPL,02/01/2024,12.345,1|2\nMSFT,bad,7,\n");
  define("s", run("table(`sym`day`price`tags as name, [\"SYMBOL\", \"DATE\", \"DECIMAL32(2)\", \"INT[]\"] as type, "
                  "[NULL, \"dd/MM/yyyy\", NULL, NULL] as format)"));
  expectValues({
      {"t = loadText(dir + \"prices.csv\", \",\", s, NULL, \"|\"); t.sym", "SYMBOL[] [AAPL,MSFT]"},
      {"t.day", "DATE[] [2024.01.02,]"},
      {"t.price", "DECIMAL32[] [12.35,7.00]"},
      {"t.tags", "INT[][] [[1,2],[]]"},
      // col picks and reorders columns of the file
      {"exec p from loadText(dir + \"prices.csv\", \",\", table(`p`s as name, `DOUBLE`STRING as type, 2 0 as col))",
       "DOUBLE[] [12.345,7]"},
  });
  // The entries that test a type or a column number give a col column, because without it the
  // column count check would fail first and hide the error being tested.
  expectErrors({
      {"loadText(dir + \"prices.csv\", \",\", table(`a as name, `INT as type))", "the schema has 1 columns, the file 4"},
      {"loadText(dir + \"prices.csv\", \",\", table(`a as name, `DECIMAL32 as type, 0 as col))", "needs a scale in 0..9"},
      {"loadText(dir + \"prices.csv\", \",\", table(`a as name, `INTEGER as type, 0 as col))", "the type name INTEGER is not valid"},
      {"loadText(dir + \"prices.csv\", \",\", table(`a as name, `INT as type, 9 as col))", "is not a column of the file"},
      {"loadText(dir + \"prices.csv\", \",\", table(`a as name, \"INT[]\" as type, 3 as col))", "needs an arrayDelimiter"},
      {"loadText(dir + \"prices.csv\", \",\", 1 2)", "schema must be a table with columns name and type"},
  });
}

TEST_F(TextFileBuiltins, RefusesMalformedFilesAndArguments) {
  write("ragged.csv", "a,b\n1,2\n3,4,5\n");
  write("open.csv", "a,b\n1,\"never closed\n");
  // The texts are fragments of the messages. The missing file appears twice because the temporary
  // directory's path stands between the two fragments being checked.
  expectErrors({
      {"loadText(dir + \"missing.csv\")", "loadText: can't read "},
      {"loadText(dir + \"missing.csv\")", "missing.csv: No such file or directory"},
      {"loadText(dir)", "Is a directory"},
      {"loadText(dir + \"ragged.csv\")", "line 3 has 3 fields, more than the 2 columns of the file"},
      {"ploadText(dir + \"open.csv\")", "ploadText: the quoted field that starts on line 2 is not closed"},
      {"loadText(dir + \"ragged.csv\", \";;\")", "delimiter must be a single character"},
      {"loadText(dir + \"ragged.csv\", \"\\\"\")", "can't be a quote or a line break"},
      {"loadText(dir + \"ragged.csv\", \",\", NULL, -1)", "skipRows must not be negative"},
      {"loadText(1)", "filename must be a file path"},
      {"saveText(1, dir + \"x.csv\")", "obj must be a table, a vector or a matrix"},
      {"saveText(1 2, dir + \"no/such/dir/x.csv\")", "saveText: can't write"},
  });
  // An empty file is no error: without a first record there are no columns and no rows.
  write("empty.csv", "");
  expectValues({{"size(loadText(dir + \"empty.csv\"))", "INT 0"}});
}

TEST_F(TextFileBuiltins, SavedTextReadsBackAsTheSameTable) {
  // The nulls are saved as blank fields, which don't narrow a column's type on reading, so qty
  // still comes back as INT. The note values hold a delimiter and a quote to force quoting, and an
  // empty text.
  run("t = table([\"a\", \"b\", \"c\"] as sym, [1, NULL, 3] as qty, [1.5, 2.25, NULL] as price, "
      "[2024.01.02, NULL, 2024.01.04] as day, [2024.01.02T09:30:00.123, 2024.01.02T09:30:01.000, NULL] as ts, "
      "[\"x,y\", \"q\\\"t\", \"\"] as note)");
  run("saveText(t, dir + \"t.csv\")");
  // 27 characters are the 25 of the header, its line break and the first letter of the first row.
  EXPECT_EQ(read("t.csv").substr(0, 27), "sym,qty,price,day,ts,note\na");
  expectValues({
      {"u = loadText(dir + \"t.csv\"); schema(u).colDefs.typeString",
       "STRING[] [STRING,INT,DOUBLE,DATE,TIMESTAMP,STRING]"},
      {"each(eqObj, t.values(), u.values())", "BOOL[] [true,true,true,true,true,true]"},
  });
  // Appending to a file with content writes no second header.
  run("saveText(t, dir + \"t.csv\", \",\", true)");
  // Three rows saved twice make 6. A second header would count as a seventh row.
  expectValues({{"size(loadText(dir + \"t.csv\"))", "INT 6"}});
  // matrix(1 2, 3 4) takes its arguments as columns, so the lines written from it are 1;3 and 2;4.
  run("saveText(1 2 3, dir + \"v.txt\"); saveText(matrix(1 2, 3 4), dir + \"m.txt\", \";\")");
  EXPECT_EQ(read("v.txt"), "1\n2\n3\n");
  EXPECT_EQ(read("m.txt"), "1;3\n2;4\n");
  run("saveText(t, dir + \"h.csv\", \"\\t\", false, false)");
  EXPECT_EQ(read("h.csv").substr(0, 2), "a\t");
}

TEST_F(TextFileBuiltins, SavesTexts) {
  // A single text is written without an added line break, so "first\n" brings its own, while the
  // elements of a vector get one each.
  run("saveTextFile(\"first\\n\", dir + \"f.txt\"); saveTextFile([\"a\", \"b\"], dir + \"f.txt\", true)");
  EXPECT_EQ(read("f.txt"), "first\na\nb\n");
  // Without append the old content is replaced.
  run("saveTextFile(\"new\", dir + \"f.txt\")");
  EXPECT_EQ(read("f.txt"), "new");
  expectErrors({{"saveTextFile(1, dir + \"f.txt\")", "content must be a string or a vector of strings"}});
}

}  // namespace vlm::text_file_functions_test
