// The table reader in its literal form, kept as the reference of LoadGenes:
// two passes over the file with a line reader, the first to find the header
// and count the data lines, the second to fill the records.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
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

char* CopyRange(const std::string& s, size_t begin, size_t end) {
  return CopyText(s.data() + begin, end - begin);
}

// An odd value field [begin, end) of line `lineNumber`: counted, and kept
// when it is the first.
void NoteOdd(OddValues& odd, uint64_t lineNumber, UValue column, const std::string& line,
             size_t begin, size_t end, char** columns, DValue value) {
  if (odd.count++ > 0) return;
  odd.value = value;
  odd.line = lineNumber;
  odd.column = column;
  odd.length = end - begin;
  odd.text = line.substr(begin, std::min<size_t>(end - begin, kOddTextBytes));
  odd.columnName = std::string(columns[column]).substr(0, kOddTextBytes);
}

// Fills a record from a trimmed data line, field by field in place: each
// value field is ended with a NUL for strtod and the byte there put back,
// so the conversion sees exactly the field's text, as it would in a copy.
void FillGene(Gene& g, std::string& line, UValue columnCount, char** columns, uint64_t lineNumber,
              LoadReport& report) {
  const size_t length = line.size();
  size_t begin = 0;
  size_t end = std::min(line.find('\t'), length);
  g.id = CopyRange(line, begin, end);
  const bool hasName = end < length;
  begin = hasName ? end + 1 : length;
  end = hasName ? std::min(line.find('\t', begin), length) : length;
  g.name = hasName ? CopyRange(line, begin, end) : CopyRange(line, 0, 0);
  g.values = new DValue[columnCount];
  g.count = columnCount;
  g.valid = new unsigned char[columnCount]();
  g.validCount = 0;
  bool more = hasName && end < length;  // a value field follows
  for (UValue i = 0; i < columnCount; ++i) {
    if (more) {
      begin = end + 1;
      end = std::min(line.find('\t', begin), length);
    }
    // a field that the line lacks is a missing value, and so is an empty one
    const char first = more && begin < end ? line[begin] : 'N';
    if (first == 'N' || first == 'n') {
      g.values[i] = DV_NAN;
    } else {
      const char saved = line[end];
      line[end] = '\0';
      // strtod then rounding to float; strtof differs on rare inputs
      g.values[i] = NarrowToDValue(std::strtod(&line[begin], nullptr));
      const ValueForm form = ValueFormLiteral(&line[begin], end - begin);
      line[end] = saved;
      if (form != FORM_NUMBER)
        NoteOdd(form == FORM_TEXT ? report.text : report.partial, lineNumber, i, line, begin, end,
                columns, g.values[i]);
      g.valid[i] = 1;
      ++g.validCount;
    }
    more = more && end < length;
  }
  g.columns = columns;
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

  // first pass: header and data-line count
  UValue columnCount = 0;
  UValue dataLines = 0;
  char** columns = nullptr;
  {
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
            columns[k] = CopyText(fields[k + 2].data(), fields[k + 2].size());
          break;
        }
      }
    }
  }
  if (dataLines == 0) {
    FreeColumns(columns, columnCount);
    report.failure.code = -98;
    return -98;
  }
  if (columnCount == 0) {
    report.failure.code = -97;
    return -97;
  }

  // second pass: one record per data line
  genes = new Gene[dataLines + 1]();
  UValue filled = 0;
  {
    std::ifstream in(fileName);
    std::string line;
    bool headerSeen = false;
    size_t tabs = 0;
    uint64_t lineNumber = 0;
    while (filled < dataLines && in && std::getline(in, line)) {
      ++lineNumber;
      LineKind kind = Classify(line, headerSeen, tabs);
      if (kind == LINE_HEADER) headerSeen = true;
      if (kind == LINE_DATA)
        FillGene(genes[filled++], line, columnCount, columns, lineNumber, report);
    }
  }
  if (filled == 0) {
    // the file lost its data lines between the passes: nothing to hand over
    FreeColumns(columns, columnCount);
    delete[] genes;
    genes = nullptr;
    report = LoadReport();
    report.failure.code = -98;
    return -98;
  }
  return static_cast<int32_t>(dataLines);
}

}  // namespace vantor
