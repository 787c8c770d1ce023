#include "writers.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace vantor {

bool WriteMatrix(const char* path, const Gene* /*genes*/, const UValue& n,
                 CValue** matrix) {
  const size_t size = 6 * static_cast<size_t>(n) + 1;
  char* line = new char[size];
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    delete[] line;
    return false;
  }
  bool ok = true;
  for (UValue i = 0; i < n; ++i) {
    size_t at = 0;
    for (UValue j = 0; j < n; ++j) {
      // every cell takes exactly 5 characters, so the line fits in `size`
      at += std::snprintf(line + at, size - at, "%5d", static_cast<int>(matrix[i][j]));
      line[at++] = (j + 1 < n) ? '\t' : '\n';
    }
    line[at] = '\0';
    if (std::fputs(line, file) == EOF) ok = false;
  }
  if (std::fclose(file) != 0) ok = false;
  delete[] line;
  return ok;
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

bool Linked(CValue** matrix, UValue i, UValue k) {
  return i < k ? matrix[k][i] != 0 : matrix[i][k] != 0;
}

}  // namespace

bool WriteLinks(const char* path, const Gene* genes, const UValue& n,
                CValue** matrix) {
  return WriteStream(path, [&](std::ostream& out) {
    out << "\"ID1\"\t\"ID2\"\t\"Correlation(*100)\"" << std::endl;
    for (UValue i = 0; i + 1 < n; ++i)
      for (UValue j = i + 1; j < n; ++j)
        if (matrix[j][i] != 0)
          out << genes[i].id << '\t' << genes[j].id << '\t'
              << static_cast<int>(matrix[i][j]) << std::endl;
  });
}

bool WriteFiltered(const char* path, const Gene* genes, const UValue& n,
                   CValue** matrix) {
  return WriteStream(path, [&](std::ostream& out) {
    out << "\"ID\"\t\"Name\"";
    for (UValue k = 0; k < genes[0].count; ++k)
      out << "\t\"" << genes[0].columns[k] << '"';
    out << std::endl;
    for (UValue i = 0; i < n; ++i) {
      bool linked = false;
      for (UValue k = 0; k < n && !linked; ++k) linked = k != i && Linked(matrix, i, k);
      if (!linked) continue;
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

}  // namespace vantor
