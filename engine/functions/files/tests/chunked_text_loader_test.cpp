// Large delimited text read in chunks on every core against the one-pass reader: with
// quoted fields (quotes around a chunk cut, doubled quotes, line breaks and CRLF inside
// quotes, a quoted field longer than a chunk) the chunked reader gives the very table
// the one-pass reader gives; text whose quotes the cut can't account for (a quote inside
// an unquoted field, an unclosed quote) is left to the one-pass reader. The line and
// record counts behind the cut are checked against the records the one-pass reader finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/functions/files/chunk_scanner.h"
#include "engine/functions/files/chunked_text_loader.h"
#include "engine/functions/files/csv_records.h"
#include "engine/functions/files/file_access.h"
#include "engine/functions/files/text_table_reader.h"
#include "engine/parallel/parallel.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::csv::chunked_text_loader_test {

// The table the one-pass reader gives (what loadTable does when the chunks decline).
ConstantPtr readWhole(std::string_view text, const ConstantPtr& schema = ConstantPtr()) {
  TextReadOptions options;
  CsvRecords records("test", text, options.delimiter, options.skipRows);
  const bool header = looksLikeHeader(records);
  const size_t firstRow = header && records.rowCount() ? 1 : 0;
  std::vector<ColumnSpec> columns = schema ? columnsFromSchema("test", schema, fileColumnCount(records))
                                           : inferColumns("test", records, header);
  return buildTable("test", records, firstRow, columns, options);
}

void expectSameTable(const ConstantPtr& got, const ConstantPtr& want) {
  ASSERT_TRUE(got && want);
  const Table& a = static_cast<const Table&>(*got);
  const Table& b = static_cast<const Table&>(*want);
  ASSERT_EQ(a.columns(), b.columns());
  ASSERT_EQ(a.rows(), b.rows());
  for (INDEX c = 0; c < a.columns(); ++c) {
    EXPECT_EQ(a.getColumnName(c), b.getColumnName(c));
    const ConstantPtr x = a.getColumn(c), y = b.getColumn(c);
    ASSERT_EQ(x->getType(), y->getType()) << a.getColumnName(c);
    for (INDEX r = 0; r < a.rows(); ++r) {
      ASSERT_EQ(x->isNull(r), y->isNull(r)) << a.getColumnName(c) << " row " << r;
      ASSERT_EQ(x->getString(r), y->getString(r)) << a.getColumnName(c) << " row " << r;
    }
  }
}

// Records with quotes of every kind, repeated (with a number that changes) until the
// text is `bytes` long: quoted fields holding delimiters, doubled quotes, line breaks
// and "\r\n", empty quoted fields, quoted numbers, bytes after a closing quote, blank
// lines, CRLF line ends, short rows, and now and then a long quoted field of many lines
// so that the cuts between chunks fall inside quotes.
std::string quotedText(size_t bytes, const std::string& longField = "") {
  std::string text = "name,qty,note,price,when\r\n";
  for (long long i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "\"a," + n + "\"," + n + ",\"say \"\"hi\"\" " + n + "\",1.5," + "2024.01.02T09:30:00\n";
    text += "\"two\nlines " + n + "\",\"" + n + "\",\"x\",2,\"2024.01.03T09:30:01\"\r\n";
    text += "\"\",,\"\",,\n";
    text += "plain " + n + ", 4 ,\"line\r\nbreak\",  ,\n";
    text += "\"q\"tail,5,\"\"\"\",3e2,2024.01.04T00:00:00\n\n\r\n";
    text += "short\n";
    if (i % 997 == 0) {
      std::string many;
      for (int k = 0; k < 200; ++k) many += "l" + std::to_string(k) + ",\"\"\n";
      text += "\"" + many + "\"," + n + ",\"\",0.25,\n";
    }
    if (!longField.empty() && i == 40000) text += "\"" + longField + "\",1,x,1,\n";
  }
  return text;
}

class ChunkedTextLoader : public ::testing::Test {
 protected:
  void TearDown() override { parallel::setConcurrency(0); }
  ConstantPtr chunked(std::string_view text, const ConstantPtr& schema = ConstantPtr()) {
    return loadTableInChunks("test", text, TextReadOptions{}, schema);
  }
};

TEST_F(ChunkedTextLoader, QuotedTextGivesTheTableOfTheOnePassReader) {
  // A quoted field of 5 MB (longer than a chunk) with line breaks: several cuts fall in it.
  std::string huge;
  while (huge.size() < (size_t(5) << 20)) huge += "inside \"\"quotes\"\",\r\nand lines\n";
  const std::string texts[] = {quotedText(size_t(10) << 20), quotedText(size_t(14) << 20, huge)};
  for (const std::string& text : texts) {
    const ConstantPtr whole = readWhole(text);
    for (int threads : {1, 4}) {
      parallel::setConcurrency(threads);
      SCOPED_TRACE("threads " + std::to_string(threads) + ", bytes " + std::to_string(text.size()));
      const ConstantPtr table = chunked(text);
      ASSERT_TRUE(table) << "the chunked reader declined";
      expectSameTable(table, whole);
    }
  }
}

// Writes `text` to a file and reads it a wave at a time with 1 and `threads` threads:
// the wave reader must not decline and must give the one-pass reader's table.
void expectWavesReadAsWhole(const std::string& text, int threads) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vlm_waves_" + std::to_string(::getpid()) + ".csv");
  std::ofstream(path, std::ios::binary) << text;
  const ConstantPtr whole = readWhole(text);
  for (int n : {1, threads}) {
    parallel::setConcurrency(n);
    file_access::OpenFile file("test", path);
    const ConstantPtr table = loadFileInChunks("test", file, TextReadOptions{}, ConstantPtr());
    EXPECT_TRUE(table) << n;
    if (table) expectSameTable(table, whole);
  }
  std::filesystem::remove(path);
}

TEST_F(ChunkedTextLoader, AQuotedFileReadAWaveAtATimeGivesTheSameTable) {
  // With one thread a wave is two chunks: the 20 MB file takes three waves, whose cuts
  // (like the chunks') fall after line breaks outside quotes.
  expectWavesReadAsWhole(quotedText(size_t(20) << 20), 3);
}

TEST_F(ChunkedTextLoader, AFileWhoseFirstRecordsLeaveColumnsBlankTypesThemFromAllTheirFields) {
  // Columns blank in the first 2,000 records: later integers, doubles, dates, text, and
  // blanks only (kept as text); read a wave at a time, as the one-pass reader reads them.
  std::string text = "id,i,d,day,name,none\n";
  for (int r = 0; text.size() < (size_t(12) << 20); ++r) {
    const std::string n = std::to_string(r);
    if (r < 2000)
      text += n + ",, ,,," + (r % 3 ? "" : " ") + "\n";
    else
      text += n + "," + n + "," + n + ".5,2024.01.0" + std::to_string(r % 9 + 1) + ",\"x" + n + "\"," + (r % 2 ? "\t" : "") + "\n";
  }
  expectWavesReadAsWhole(text, 4);
  const ConstantPtr whole = readWhole(text);
  const Table& t = static_cast<const Table&>(*whole);
  EXPECT_EQ(t.getColumn(1)->getType(), DT_INT);
  EXPECT_EQ(t.getColumn(2)->getType(), DT_DOUBLE);
  EXPECT_EQ(t.getColumn(3)->getType(), DT_DATE);
  EXPECT_EQ(t.getColumn(4)->getType(), DT_STRING);
  EXPECT_EQ(t.getColumn(5)->getType(), DT_STRING);
}

TEST_F(ChunkedTextLoader, ATypeChangeLateInQuotedTextIsReadAgainByRecords) {
  // qty reads as INT in the first records, then a quoted text field makes it STRING.
  std::string text = quotedText(size_t(9) << 20);
  text += "late,\"x, y\",\"\",1,\n";
  const ConstantPtr table = chunked(text);
  ASSERT_TRUE(table);
  expectSameTable(table, readWhole(text));
  EXPECT_EQ(static_cast<const Table&>(*table).getColumn(1)->getType(), DT_STRING);
}

TEST_F(ChunkedTextLoader, QuotesTheCutCannotAccountForGoToTheOnePassReader) {
  const std::string body = quotedText(size_t(9) << 20);
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a quote inside an unquoted field", body + "ab\"c,1,x,1,\n" + body.substr(body.find('\n') + 1)},
      {"a quote after a closing quote", body + "\"ab\"c\"d,1,x,1,\n" + body.substr(body.find('\n') + 1)},
      {"a '\\r' ending a record after a closing quote", body + "\"ab\"\rc,1,x,1,\n"},
      {"a quote left open", body + "\"open,1,x,1,\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(chunked(c.text));
    // loadTable then gives the one-pass reader's table, or its error.
    try {
      const ConstantPtr whole = readWhole(c.text);
      expectSameTable(loadTable("test", c.text, TextReadOptions{}, ConstantPtr()), whole);
    } catch (const RuntimeException&) {
      EXPECT_THROW(loadTable("test", c.text, TextReadOptions{}, ConstantPtr()), RuntimeException);
    }
  }
}

TEST_F(ChunkedTextLoader, SurplusFieldsAreReportedAsTheOnePassReaderReportsThem) {
  // Without quotes the chunks report the line; with quotes, the one-pass reader (a
  // quoted field left open further on would be reported first).
  std::string plain = "a,b\n";
  while (plain.size() < (size_t(9) << 20)) plain += "1,2\n";
  const std::string surplus = "1,2,3\n";
  for (const std::string& text : {plain + surplus + "4,5\n", plain + "\"q\",1\n" + surplus + "\"open\n"}) {
    std::string message;
    try {
      readWhole(text);
    } catch (const RuntimeException& e) {
      message = e.what();
    }
    ASSERT_FALSE(message.empty());
    try {
      loadTable("test", text, TextReadOptions{}, ConstantPtr());
      ADD_FAILURE() << "no error";
    } catch (const RuntimeException& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// A schema table: name, type and format (empty for none) of each column.
ConstantPtr schemaOf(const std::vector<std::vector<std::string>>& columns) {
  VectorPtr names = Util::createVector(DT_STRING, 0, 0), types = Util::createVector(DT_STRING, 0, 0),
            formats = Util::createVector(DT_STRING, 0, 0);
  for (const auto& c : columns) {
    std::string_view parts[] = {c[0], c[1], c[2]};
    names->appendStringViews(parts, 1);
    types->appendStringViews(parts + 1, 1);
    formats->appendStringViews(parts + 2, 1);
  }
  return Util::createTable({"name", "type", "format"}, {names, types, formats});
}

TEST_F(ChunkedTextLoader, SchemaTypesBeyondInferenceReadAsTheRecordsReadThem) {
  // Every type a schema may give beside those inference gives, and formats: read by the
  // scan (formats read as their type) or by records (a format read as another type and
  // cast), with fields of other forms, blanks, quotes and short rows.
  const ConstantPtr schema = schemaOf({{"c", "CHAR", ""},
                                       {"s", "SHORT", ""},
                                       {"f", "FLOAT", ""},
                                       {"d32", "DECIMAL32(2)", ""},
                                       {"d64", "DECIMAL64(4)", ""},
                                       {"d128", "DECIMAL128(10)", ""},
                                       {"dh", "DATEHOUR", ""},
                                       {"day", "DATE", "dd/MM/yyyy"},
                                       {"ts", "TIMESTAMP", "yyyy-MM-dd HH:mm:ss.SSS"},
                                       {"cast", "DATETIME", "yyyy-MM-dd HH:mm:ss.SSS"},
                                       {"n", "LONG", ""},
                                       {"sym", "SYMBOL", "ignored"}});
  const std::string rows[] = {
      "a,7,1.5,12.345,-0.00005,1.12345678901,2024.01.02T13,02/01/2024,2024-01-02 09:30:00.5,2024-01-02 09:30:00.5,1,A\n",
      " ,70000,nan,x,1e3,\"-3\",2024.01.02,2/1/2024,bad,2024-01-02 09:30:01.000,x,B\n",
      "65,-7,1e50, 3.5 ,,,,,,,,\"C,D\"\n",
      "\"z\",\"12\",\"2.5\"\n",
      "300,x,,\"1.005\",5,0,13:00,31/12/1999, 2024-01-02 23:59:59.999 ,bad,-5,\n",
  };
  for (bool quoted : {false, true}) {
    std::string text = "c,s,f,d32,d64,d128,dh,day,ts,cast,n,sym\n";
    for (size_t i = 0; text.size() < (size_t(9) << 20); ++i)
      if (quoted || rows[i % 5].find('"') == std::string::npos) text += rows[i % 5];
    SCOPED_TRACE(quoted ? "quoted" : "plain");
    const ConstantPtr table = chunked(text, schema);
    ASSERT_TRUE(table);
    expectSameTable(table, readWhole(text, schema));
  }
}

TEST(FileAccess, LineBreaksAreCountedAcrossEveryBlockAndTail) {
  // Lengths around the 16-byte blocks and the 255 blocks counted in byte lanes, with
  // breaks at the edges, runs of breaks past 255 in one lane, and none at all.
  std::string mixed;
  for (size_t i = 0; i < 9000; ++i) mixed += (i * 7919 % 13 == 0 || i % 4096 < 300) ? '\n' : 'x';
  for (size_t length : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(255 * 16 - 1), size_t(255 * 16),
                        size_t(255 * 16 + 1), size_t(8191), mixed.size()}) {
    for (const std::string& text : {mixed.substr(0, length), std::string(length, '\n'), std::string(length, 'y')}) {
      EXPECT_EQ(file_access::countLineBreaks(text), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')))
          << length;
    }
  }
}

TEST(ChunkScanner, LinesRecordsAndCutsMatchTheRecords) {
  // Texts whose quotes all open or close a field: the counts are those of CsvRecords,
  // and every cut nextRecordStart gives is where a record starts.
  const std::string texts[] = {
      "", "\n", "\r\n", "\r", "a", "a\n", "a\r", "a\r\n\r\nb", "\n\na\n\r\n\rb\r", "a,\"b\nc\"\n\"\"\n",
      "\"x\r\n\",1\r\n\r\n\"\"\"\"\n\"\n\n\"", "x\ry\nz\r\r\n", std::string(63, 'a') + "\n\n" + std::string(62, 'b') + "\r\n\r\n",
      quotedText(20000),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    CsvRecords records("test", text, ',', 0);
    for (bool quoted : {true, false}) {
      if (!quoted && text.find('"') != std::string::npos) continue;
      size_t lines = 0, count = 0;
      countLines(text, quoted, lines, count);
      EXPECT_EQ(count, records.rowCount()) << quoted;
      EXPECT_EQ(lines + 1, records.endLine()) << quoted;
    }
    // From anywhere (with the parity of the quotes before it), the cut is after the
    // next line break outside quotes, and the records split there.
    for (size_t from = 0; from < text.size(); from += 7) {
      bool inside = false;
      for (size_t i = 0; i < from; ++i) inside ^= text[i] == '"';
      size_t expected = std::string::npos;
      bool state = inside;
      for (size_t i = from; i < text.size() && expected == std::string::npos; ++i) {
        if (text[i] == '"') state = !state;
        if (text[i] == '\n' && !state) expected = i + 1;
      }
      const size_t cut = nextRecordStart(text, from, inside);
      ASSERT_EQ(cut, expected) << from;
      if (cut == std::string::npos) continue;
      CsvRecords head("test", std::string_view(text).substr(0, cut), ',', 0);
      CsvRecords rest("test", std::string_view(text).substr(cut), ',', 0);
      EXPECT_EQ(head.rowCount() + rest.rowCount(), records.rowCount()) << from;
    }
  }
}

}  // namespace vlm::csv::chunked_text_loader_test
