#include "writers.h"

#include <cstdio>
#include <cstring>
#include <vector>
#include <fstream>
#include <iostream>

namespace vantor {

namespace {

// The 256 cell texts, each "%5d" of the signed byte (exactly 5 characters)
// and a tab, in 8-byte slots so that a cell is one 8-byte copy.
struct CellTexts {
  char text[256][8];
  CellTexts() {
    for (int v = -128; v <= 127; ++v) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%5d", v);
      char* slot = text[static_cast<uint8_t>(v)];
      std::memcpy(slot, buf, 5);
      slot[5] = '\t';
      slot[6] = slot[7] = '\0';
    }
  }
};

template <class FillRow>
bool WriteRows(const char* path, const UValue& n, FillRow fill) {
  const size_t size = 6 * static_cast<size_t>(n) + 1 + 2;  // a line, its NUL, 2 bytes of slack
  char* line = new char[size];
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    delete[] line;
    return false;
  }
  bool ok = true;
  for (UValue i = 0; i < n; ++i) {
    const size_t length = fill(i, line, size);
    if (std::fwrite(line, 1, length, file) != length) ok = false;
  }
  if (std::fclose(file) != 0) ok = false;
  delete[] line;
  return ok;
}

}  // namespace

bool WriteMatrix(const char* path, const Gene* /*genes*/, const UValue& n,
                 CValue** matrix) {
  static const CellTexts cells;
  return WriteRows(path, n, [&](UValue i, char* line, size_t) {
    // each cell copies 8 bytes and advances 6 (its text and the tab): the
    // 2 bytes past the end land in the next cell or in the buffer's slack
    char* at = line;
    const CValue* row = matrix[i];
    for (UValue j = 0; j < n; ++j) {
      std::memcpy(at, cells.text[static_cast<uint8_t>(row[j])], 8);
      at += 6;
    }
    at[-1] = '\n';
    return static_cast<size_t>(at - line);
  });
}

bool WriteMatrixLiteral(const char* path, const Gene* /*genes*/, const UValue& n,
                        CValue** matrix) {
  return WriteRows(path, n, [&](UValue i, char* line, size_t size) {
    size_t at = 0;
    for (UValue j = 0; j < n; ++j) {
      at += std::snprintf(line + at, size - at, "%5d", static_cast<int>(matrix[i][j]));
      line[at++] = (j + 1 < n) ? '\t' : '\n';
    }
    return at;
  });
}

namespace {

// Writes to `path`, or to standard output when it cannot be opened; true
// unless an opened file failed.
template <class Body>
bool WriteStream(const char* path, Body body) {
  std::ofstream file(path);
  if (!file) {
    body(std::cout);
    return true;
  }
  body(file);
  file.close();
  return !file.fail();
}

// Genes with at least one link, in one pass over the lower triangle's rows.
std::vector<bool> LinkedGenes(CValue** matrix, UValue n) {
  std::vector<bool> linked(n, false);
  for (UValue i = 1; i < n; ++i) {
    const CValue* row = matrix[i];
    for (UValue j = 0; j < i; ++j) {
      if (row[j] != 0) {
        linked[i] = true;
        linked[j] = true;
      }
    }
  }
  return linked;
}

}  // namespace

namespace {

void WriteLinkLine(std::ostream& out, const Gene* genes, CValue** matrix, UValue i, UValue j) {
  out << genes[i].id << '\t' << genes[j].id << '\t' << static_cast<int>(matrix[i][j])
      << std::endl;
}

const char* const kLinksHeader = "\"ID1\"\t\"ID2\"\t\"Correlation(*100)\"";

}  // namespace

bool WriteLinks(const char* path, const Gene* genes, const UValue& n,
                CValue** matrix) {
  return WriteStream(path, [&](std::ostream& out) {
    out << kLinksHeader << std::endl;
    // The lower triangle is read a band of 64 columns at a time, row by
    // row, so that each row's cache line is read once instead of a column
    // per gene; the pairs still come out ordered by i and, within one i, by j.
    const UValue kBand = 64;
    std::vector<std::vector<UValue>> linkedRows(kBand);
    for (UValue i0 = 0; i0 + 1 < n; i0 += kBand) {
      const UValue width = n - i0 < kBand ? n - i0 : kBand;
      for (auto& rows : linkedRows) rows.clear();
      for (UValue j = i0 + 1; j < n; ++j) {
        const CValue* band = matrix[j] + i0;
        const UValue columns = j - i0 < width ? j - i0 : width;  // columns i < j only
        if (columns == kBand) {
          uint64_t words[kBand / 8], any = 0;
          std::memcpy(words, band, kBand);
          for (uint64_t w : words) any |= w;
          if (any == 0) continue;  // the common case: no link in this band
        }
        for (UValue c = 0; c < columns; ++c)
          if (band[c] != 0) linkedRows[c].push_back(j);
      }
      for (UValue c = 0; c < width; ++c)
        for (UValue j : linkedRows[c]) WriteLinkLine(out, genes, matrix, i0 + c, j);
    }
  });
}

bool WriteLinksLiteral(const char* path, const Gene* genes, const UValue& n,
                       CValue** matrix) {
  return WriteStream(path, [&](std::ostream& out) {
    out << kLinksHeader << std::endl;
    for (UValue i = 0; i + 1 < n; ++i)
      for (UValue j = i + 1; j < n; ++j)
        if (matrix[j][i] != 0) WriteLinkLine(out, genes, matrix, i, j);
  });
}

namespace {

// The filtered table, writing gene i when linked(i).
template <class Linked>
bool WriteFilteredRows(const char* path, const Gene* genes, const UValue& n, Linked linked) {
  return WriteStream(path, [&](std::ostream& out) {
    out << "\"ID\"\t\"Name\"";
    for (UValue k = 0; k < genes[0].count; ++k)
      out << "\t\"" << genes[0].columns[k] << '"';
    out << std::endl;
    for (UValue i = 0; i < n; ++i) {
      if (!linked(i)) continue;
      const Gene& g = genes[i];
      out << g.id << '\t' << g.name;
      for (UValue k = 0; k < g.count; ++k) {
        out << '\t';
        if (g.valid[k] != 0)
          out << g.values[k];
        else
          out << "NA";
      }
      out << std::endl;
    }
  });
}

}  // namespace

bool WriteFiltered(const char* path, const Gene* genes, const UValue& n,
                   CValue** matrix) {
  const std::vector<bool> linked = LinkedGenes(matrix, n);
  return WriteFilteredRows(path, genes, n, [&linked](UValue i) { return linked[i]; });
}

bool WriteFilteredLiteral(const char* path, const Gene* genes, const UValue& n,
                          CValue** matrix) {
  // the first k != i whose lower cell (max, min) is not 0: a column per gene
  return WriteFilteredRows(path, genes, n, [matrix, n](UValue i) {
    for (UValue k = 0; k < n; ++k)
      if (k != i && (i < k ? matrix[k][i] : matrix[i][k]) != 0) return true;
    return false;
  });
}

}  // namespace vantor
