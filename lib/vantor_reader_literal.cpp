// The table reader in its literal form, kept as the reference of LoadGenes:
// two passes over the file with a line reader, the first to find the header
// and count the data lines, the second to fill the records.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantor_libdata.h"
#include "vantor_parse.h"
#include "vantor_text.h"

namespace vantor {

namespace {

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

enum LineKind { LINE_SKIP, LINE_HEADER, LINE_DATA };

// Trims `line` and classifies it; `tabs` receives the header's tab count.
LineKind Classify(std::string& line, bool headerSeen, size_t& tabs) {
  Trim(line);
  if (line.empty()) return LINE_SKIP;
  if (headerSeen) return LINE_DATA;
  if (line.find("ID") == std::string::npos || line.find("Name") == std::string::npos)
    return LINE_DATA;
  tabs = 0;
  for (char c : line) tabs += (c == '\t');
  return tabs < 2 ? LINE_SKIP : LINE_HEADER;
}

// A field as stored: a quoted one (a quote at both ends, two bytes at
// least) without its quotes and with each "" in it made one quote.
std::string Unquoted(const std::string& field) {
  if (field.size() < 2 || field.front() != '"' || field.back() != '"') return field;
  std::string out;
  for (size_t k = 1; k + 1 < field.size(); ++k) {
    out += field[k];
    if (field[k] == '"' && k + 2 < field.size() && field[k + 1] == '"') ++k;
  }
  return out;
}

char* CopyField(const std::string& s, size_t begin, size_t end) {
  const std::string field = Unquoted(s.substr(begin, end - begin));
  return CopyText(field.data(), field.size());
}

// An odd value field [begin, end) of line `lineNumber`: counted, and kept
// when it is the first.
void NoteOdd(OddValues& odd, uint64_t lineNumber, UValue column, const std::string& line,
             size_t begin, size_t end, char** columns) {
  if (odd.count++ > 0) return;
  odd.line = lineNumber;
  odd.column = column;
  odd.length = end - begin;
  odd.text = line.substr(begin, std::min<size_t>(end - begin, kOddTextBytes));
  odd.columnName = std::string(columns[column]).substr(0, kOddTextBytes);
}

void NoteShape(FieldCounts& c, uint64_t lineNumber, uint64_t fields) {
  if (c.count++ > 0) return;
  c.line = lineNumber;
  c.fields = fields;
}

// Fills a record from a trimmed data line, field by field; `tailTabs` are
// the tabs that the trimming took from the line's end. Each value field is
// taken as a copy, without the quotes of a quoted one; strtod reads it up
// to its first NUL, and its form says whether it is a number.
void FillGene(Gene& g, const std::string& line, size_t tailTabs, UValue columnCount, char** columns,
              uint64_t lineNumber, LoadReport& report) {
  const std::vector<std::string> fields = SplitTabs(line);
  g.id = CopyField(fields[0], 0, fields[0].size());
  g.name = fields.size() > 1 ? CopyField(fields[1], 0, fields[1].size()) : CopyText("", 0);
  g.values = new DValue[columnCount];
  g.count = columnCount;
  g.valid = new unsigned char[columnCount]();
  g.validCount = 0;
  size_t begin = fields[0].size() + 1;  // where field k + 2 begins
  if (fields.size() > 1) begin += fields[1].size() + 1;
  for (UValue i = 0; i < columnCount; ++i) {
    g.values[i] = DV_NAN;
    if (i + 2 >= fields.size()) continue;  // a field that the line lacks is missing
    const std::string& raw = fields[i + 2];
    const size_t at = begin;
    begin += raw.size() + 1;
    const bool quoted = raw.size() >= 2 && raw.front() == '"' && raw.back() == '"';
    // a "" inside a quoted field makes it no number either way: judged as it stands
    const std::string text = quoted ? raw.substr(1, raw.size() - 2) : raw;
    if (text.empty() || text[0] == 'N' || text[0] == 'n') continue;
    const ValueForm form = ValueFormLiteral(text.c_str(), text.size());
    if (form == FORM_NUMBER) {
      // strtod then rounding to float; strtof differs on rare inputs
      g.values[i] = NarrowToDValue(std::strtod(text.c_str(), nullptr));
      g.valid[i] = 1;
      ++g.validCount;
      continue;
    }
    OddValues& odd = form == FORM_TEXT      ? report.text
                     : form == FORM_PARTIAL ? report.partial
                                            : report.nonfinite;
    NoteOdd(odd, lineNumber, i, line, at, at + raw.size(), columns);
  }
  const uint64_t header = uint64_t(columnCount) + 2;
  if (fields.size() > header) NoteShape(report.more, lineNumber, fields.size());
  if (fields.size() + tailTabs < header)
    NoteShape(report.fewer, lineNumber, fields.size() + tailTabs);
  g.columns = columns;
}

// The tabs in the run of blanks at the end of `line` that Trim takes away.
size_t TrailingTabs(const std::string& line) {
  size_t tabs = 0;
  for (size_t k = line.size(); k > 0; --k) {
    const char c = line[k - 1];
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
    tabs += c == '\t';
  }
  return tabs;
}

// The first pass: the header's column names (`columns`, `columnCount`)
// and the data lines' count.
UValue CountDataLines(const char* fileName, char**& columns, UValue& columnCount) {
  UValue dataLines = 0;
  std::ifstream in(fileName);
  std::string line;
  bool headerSeen = false;
  size_t tabs = 0;
  while (in && std::getline(in, line)) {
    switch (Classify(line, headerSeen, tabs)) {
      case LINE_SKIP:
        break;
      case LINE_DATA:
        ++dataLines;
        break;
      case LINE_HEADER: {
        headerSeen = true;
        for (char& c : line)
          if (c == '/') c = '_';
        columnCount = static_cast<UValue>(tabs - 1);
        columns = new char*[columnCount];
        std::vector<std::string> fields = SplitTabs(line);
        for (UValue k = 0; k < columnCount; ++k)
          columns[k] = CopyField(fields[k + 2], 0, fields[k + 2].size());
        break;
      }
    }
  }
  return dataLines;
}

// The second pass: up to `dataLines` records into `genes`, the line of each
// into `lineOf`; returns the records filled.
UValue FillGenes(const char* fileName, UValue dataLines, UValue columnCount, char** columns,
                 Gene* genes, std::vector<uint64_t>& lineOf, LoadReport& report) {
  UValue filled = 0;
  std::ifstream in(fileName);
  std::string line;
  bool headerSeen = false;
  size_t tabs = 0;
  uint64_t lineNumber = 0;
  while (filled < dataLines && in && std::getline(in, line)) {
    ++lineNumber;
    const size_t tailTabs = TrailingTabs(line);
    LineKind kind = Classify(line, headerSeen, tabs);
    if (kind == LINE_HEADER) headerSeen = true;
    if (kind == LINE_DATA) {
      lineOf.push_back(lineNumber);
      FillGene(genes[filled++], line, tailTabs, columnCount, columns, lineNumber, report);
    }
  }
  return filled;
}

// The failure of records without a number (or of no record, the file
// having lost its data lines between the passes).
LoadFailure NoNumberFailure(UValue filled, UValue columnCount, const LoadReport& report) {
  LoadFailure failure;
  failure.code = filled == 0 ? -98 : -96;
  if (filled == 0) return failure;
  failure.problem = LOAD_NO_NUMBER;
  failure.values = uint64_t(filled) * columnCount;
  // the first value read as missing that is no N, n or empty field
  const OddValues* kinds[] = {&report.text, &report.partial, &report.nonfinite};
  for (const OddValues* o : kinds) {
    if (o->count > 0 &&
        (failure.notNumbers.count == 0 || o->line < failure.notNumbers.line ||
         (o->line == failure.notNumbers.line && o->column < failure.notNumbers.column)))
      failure.notNumbers = *o;
  }
  failure.notNumbers.count = report.text.count + report.partial.count + report.nonfinite.count;
  return failure;
}

// Ids as stored, up to a NUL: the first line of each, and which are repeated.
void NoteRepeatedIds(const Gene* genes, UValue filled, const std::vector<uint64_t>& lineOf,
                     RepeatedIds& r) {
  std::unordered_map<std::string, uint64_t> seen;
  std::unordered_map<std::string, bool> counted;
  for (UValue i = 0; i < filled; ++i) {
    const std::string id(genes[i].id);
    const auto first = seen.emplace(id, lineOf[i]);
    if (first.second || !counted.emplace(id, true).second) continue;
    if (r.count++ > 0) continue;
    r.id = id.substr(0, kOddTextBytes);
    r.length = id.size();
    r.firstLine = first.first->second;
    r.line = lineOf[i];
  }
}

}  // namespace

int32_t LoadGenesLiteral(const char* fileName, Gene*& genes) {
  LoadReport report;
  return LoadGenesLiteral(fileName, genes, report);
}

int32_t LoadGenesLiteral(const char* fileName, Gene*& genes, LoadReport& report) {
  delete[] genes;
  genes = nullptr;
  report = LoadReport();

  UValue columnCount = 0;
  char** columns = nullptr;
  const UValue dataLines = CountDataLines(fileName, columns, columnCount);
  if (dataLines == 0) {
    FreeColumns(columns, columnCount);
    report.failure.code = -98;
    return -98;
  }
  if (columnCount == 0) {
    report.failure.code = -97;
    return -97;
  }

  genes = new Gene[dataLines + 1]();
  std::vector<uint64_t> lineOf;
  const UValue filled = FillGenes(fileName, dataLines, columnCount, columns, genes, lineOf, report);
  uint64_t valid = 0;
  for (UValue i = 0; i < filled; ++i) valid += genes[i].validCount;
  if (filled == 0 || valid == 0) {
    const LoadFailure failure = NoNumberFailure(filled, columnCount, report);
    FreeGenes(genes);
    if (filled == 0) FreeColumns(columns, columnCount);
    genes = nullptr;
    report = LoadReport();
    report.failure = failure;
    return failure.code;
  }
  report.headerFields = uint64_t(columnCount) + 2;
  NoteRepeatedIds(genes, filled, lineOf, report.repeated);
  return static_cast<int32_t>(dataLines);
}

}  // namespace vantor
