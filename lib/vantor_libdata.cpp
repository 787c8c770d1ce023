#undef NDEBUG  // preconditions are part of the library's behaviour
#include "vantor_libdata.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "vantor_libutil.h"

namespace vantor {

// ---------------------------------------------------------------- records

UValue getGenesLength(const Gene* gs) {
  assert(0 != gs);
  UValue n = 0;
  while (gs[n].values != 0) ++n;
  return n;
}

void FreeGene(Gene* g) {
  delete[] g->id;
  delete[] g->name;
  delete[] g->valid;
  delete[] g->values;
}

void FreeGenes(Gene* gs) {
  if (gs == nullptr) return;
  UValue n = getGenesLength(gs);
  if (n > 0) {
    for (UValue k = 0; k < gs[0].count; ++k) delete[] gs[0].columns[k];
    delete[] gs[0].columns;
  }
  for (UValue i = 0; i < n; ++i) FreeGene(&gs[i]);
  delete[] gs;
}

// ---------------------------------------------------------------- reader

namespace {

const char* const kTrimSet = "\t\n\r ";

char* CopyText(const std::string& s) {
  char* copy = new char[s.size() + 1];
  std::memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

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

void FreeColumns(char** columns, UValue count) {
  if (columns == nullptr) return;
  for (UValue k = 0; k < count; ++k) delete[] columns[k];
  delete[] columns;
}

char* CopyRange(const std::string& s, size_t begin, size_t end) {
  char* copy = new char[end - begin + 1];
  std::memcpy(copy, s.data() + begin, end - begin);
  copy[end - begin] = '\0';
  return copy;
}

// Fills a record from a trimmed data line, field by field in place: each
// value field is ended with a NUL for strtod and the tab put back, so the
// conversion sees exactly the field's text, as it would in a copy.
void FillGene(Gene& g, std::string& line, UValue columnCount, char** columns) {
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
    // a field that the line lacks is a missing value
    const char first = more ? line[begin] : 'N';  // line[end] is '\0' for an empty last field
    if (first == 'N' || first == 'n') {
      g.values[i] = DV_NAN;
    } else {
      const char saved = line[end];
      line[end] = '\0';
      // strtod then rounding to float; strtof differs on rare inputs
      g.values[i] = NarrowToDValue(std::strtod(&line[begin], nullptr));
      line[end] = saved;
      g.valid[i] = 1;
      ++g.validCount;
    }
    more = more && end < length;
  }
  g.columns = columns;
}

}  // namespace

std::string& TrimRight(std::string& s) {
  size_t end = s.find_last_not_of(kTrimSet);
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

std::string& TrimLeft(std::string& s) {
  s.erase(0, s.find_first_not_of(kTrimSet));
  return s;
}

std::string& Trim(std::string& s) { return TrimLeft(TrimRight(s)); }

int32_t LoadGenes(const char* fileName, Gene*& genes) {
  delete[] genes;
  genes = nullptr;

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
          for (UValue k = 0; k < columnCount; ++k) columns[k] = CopyText(fields[k + 2]);
          break;
        }
      }
    }
  }
  if (dataLines == 0) {
    FreeColumns(columns, columnCount);
    return -98;
  }
  if (columnCount == 0) return -97;

  // second pass: one record per data line
  genes = new Gene[dataLines + 1]();
  UValue filled = 0;
  {
    std::ifstream in(fileName);
    std::string line;
    bool headerSeen = false;
    size_t tabs = 0;
    while (filled < dataLines && in && std::getline(in, line)) {
      LineKind kind = Classify(line, headerSeen, tabs);
      if (kind == LINE_HEADER) headerSeen = true;
      if (kind == LINE_DATA) FillGene(genes[filled++], line, columnCount, columns);
    }
  }
  if (filled == 0) {
    // the file lost its data lines between the passes: nothing to hand over
    FreeColumns(columns, columnCount);
    delete[] genes;
    genes = nullptr;
    return -98;
  }
  return static_cast<int32_t>(dataLines);
}

// ---------------------------------------------------------------- correlation

DValue PearsonCorr(const Gene* a, const Gene* b) {
  const UValue count = a->count;
  if (count == 0) return 0;
  UValue m = 0;
  DValue Sx = 0, Sxx = 0, Sy = 0, Syy = 0, Sxy = 0;
  DValue x0 = 0, y0 = 0;
  bool xConstant = true, yConstant = true;
  for (UValue k = 0; k < count; ++k) {
    if (a->valid[k] == 0 || b->valid[k] == 0) continue;
    DValue x = a->values[k];
    DValue y = b->values[k];
    if (m == 0) {
      x0 = x;
      y0 = y;
    } else {
      xConstant = xConstant && x == x0;
      yConstant = yConstant && y == y0;
    }
    m += 1;
    Sx += x;
    Sxx += x * x;
    Sy += y;
    Syy += y * y;
    Sxy += x * y;
  }
  if (m <= 2) return 0;
  // a constant gene has no defined correlation; dividing its rounding
  // residue by the 1e-5 replacement would give arbitrary values
  if (xConstant || yConstant) return 0;
  return PearsonFinish(m, Sx, Sxx, Sy, Syy, Sxy);
}

DValue PearsonFinish(UValue m, DValue Sx, DValue Sxx, DValue Sy, DValue Syy, DValue Sxy) {
  DValue N = static_cast<DValue>(m);
  DValue mx = Sx / N;
  DValue my = Sy / N;
  DValue vx = Sxx / N - mx * mx;
  DValue vy = Syy / N - my * my;
  DValue sx = std::sqrt(vx);
  DValue sy = std::sqrt(vy);
  if (sx == 0) sx = 1e-5f;
  if (sy == 0) sy = 1e-5f;
  return (Sxy / N - mx * my) / (sx * sy);
}

DValue IntPow(DValue c, int power) {
  uint32_t e = power < 0 ? 0u - static_cast<uint32_t>(power) : static_cast<uint32_t>(power);
  DValue r = (e & 1u) ? c : 1.0f;
  while ((e >> 1) != 0) {
    e >>= 1;
    c = c * c;
    if (e & 1u) r = r * c;
  }
  return power < 0 ? 1.0f / r : r;
}

DValue CorrCut(const DValue& threshold, int power) {
  return NarrowToDValue(
      std::pow(static_cast<double>(threshold), 1.0 / static_cast<double>(power)));
}

CValue CellOfRounded(double r) {
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return 0;
  return static_cast<CValue>(static_cast<uint8_t>(static_cast<int32_t>(r)));
}

CValue CorrCell(DValue x) {
  double d = static_cast<double>(x);
  return CellOfRounded(d > 0 ? std::floor(d + 0.5) : std::ceil(d - 0.5));
}

void CalcCorrMatrix(const Gene* genes, CValue* linkCount, DValue* linkWeight,
                    const UValue& n, int power, const DValue& threshold,
                    CValue** matrix) {
  const DValue cut = CorrCut(threshold, power);
  for (UValue g = 0; g < n; ++g) {
    linkCount[g] = 0;
    linkWeight[g] = 0.0f;
  }
  for (UValue i = 0; i < n; ++i) {
    for (UValue j = i + 1; j < n; ++j) {
      DValue c = PearsonCorr(&genes[i], &genes[j]);
      matrix[i][j] = CorrCell(c * 100.0f);
      if (std::fabs(c) > cut) {
        CValue soft = CorrCell(IntPow(c, power) * 100.0f);
        // a link must stay visible to the writers, which read a non-zero lower cell
        matrix[j][i] = soft != 0 ? soft : 1;
        linkCount[i] = static_cast<CValue>(static_cast<uint8_t>(linkCount[i] + 1));
        linkCount[j] = static_cast<CValue>(static_cast<uint8_t>(linkCount[j] + 1));
        linkWeight[i] += c;
        linkWeight[j] += c;
      }
    }
  }
}

// ---------------------------------------------------------------- gene statistics

DValue GeneMean(const Gene* g, UValue& n) {
  assert(0 != g);
  return pmean_i(g->values, g->count, n);
}

DValue GeneStd(const Gene* g, UValue& n) {
  assert(0 != g);
  return pstd_i(g->values, g->count, n);
}

namespace {
template <class Stat>
DValue ColumnStat(const Gene* genes, const UValue& sz, const UValue& col, Stat stat) {
  DValue* column = new DValue[sz];
  for (UValue i = 0; i < sz; ++i) column[i] = genes[i].values[col];
  UValue n = 0;
  DValue result = stat(column, sz, n);
  delete[] column;
  return result;
}
}  // namespace

DValue ColumnMean(const Gene* genes, const UValue& sz, const UValue& col) {
  return ColumnStat(genes, sz, col, pmean_i);
}

DValue ColumnStd(const Gene* genes, const UValue& sz, const UValue& col) {
  return ColumnStat(genes, sz, col, pstd_i);
}

}  // namespace vantor
