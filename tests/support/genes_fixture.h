// Gene arrays built by hand the way the reader builds one: every record has
// its own id, name, flags and values, all share one column-name array, and an
// all-zero record closes the array.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vantor_libdata.h"

namespace vantor {
namespace testing_support {

inline char* CopyText(const std::string& s) {
  char* t = new char[s.size() + 1];
  std::memcpy(t, s.c_str(), s.size() + 1);
  return t;
}

// One record: its texts, one value per column, and its flags (empty: every
// value valid). Values are stored as given, flagged missing or not.
struct GeneRow {
  std::string id, name;
  std::vector<float> values;
  std::vector<int> valid;
};

// The array of `rows` over `columns`, to be released with FreeGenes.
inline Gene* NewGenes(const std::vector<std::string>& columns, const std::vector<GeneRow>& rows) {
  const UValue count = static_cast<UValue>(columns.size());
  Gene* gs = new Gene[rows.size() + 1]();
  char** names = new char*[count];
  for (UValue k = 0; k < count; ++k) names[k] = CopyText(columns[k]);
  for (size_t i = 0; i < rows.size(); ++i) {
    Gene& g = gs[i];
    g.id = CopyText(rows[i].id);
    g.name = CopyText(rows[i].name);
    g.columns = names;
    g.count = count;
    g.valid = new unsigned char[count];
    g.values = new DValue[count];
    for (UValue k = 0; k < count; ++k) {
      g.valid[k] = rows[i].valid.empty() || rows[i].valid[k] != 0 ? 1 : 0;
      g.values[k] = rows[i].values[k];
      g.validCount += g.valid[k];
    }
  }
  if (rows.empty()) {  // no record to release the names through
    for (UValue k = 0; k < count; ++k) delete[] names[k];
    delete[] names;
  }
  return gs;
}

// An array that releases itself.
class Genes {
 public:
  // Gene i is "G<i>" named "gene<i>", over the columns S1, S2, ... A NaN in
  // `values` is a missing value unless explicit flags are given (then the
  // flags alone decide and the value is stored as given).
  explicit Genes(const std::vector<std::vector<float>>& values,
                 const std::vector<std::vector<int>>& valid = {}) {
    const size_t count = values.empty() ? 0 : values[0].size();
    std::vector<std::string> columns;
    for (size_t k = 0; k < count; ++k) columns.push_back("S" + std::to_string(k + 1));
    std::vector<GeneRow> rows(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      GeneRow& row = rows[i];
      row.id = "G" + std::to_string(i);
      row.name = "gene" + std::to_string(i);
      row.values = values[i];
      if (!valid.empty()) {
        row.valid = valid[i];
        continue;
      }
      row.valid.assign(count, 1);
      for (size_t k = 0; k < count; ++k)
        if (std::isnan(row.values[k])) {
          row.valid[k] = 0;
          row.values[k] = DV_NAN;
        }
    }
    Build(columns, rows);
  }
  // Records with texts of their own.
  Genes(const std::vector<std::string>& columns, const std::vector<GeneRow>& rows) {
    Build(columns, rows);
  }
  ~Genes() { FreeGenes(gs_); }
  Genes(const Genes&) = delete;
  Genes& operator=(const Genes&) = delete;

  const Gene* get() const { return gs_; }
  const Gene* operator[](size_t i) const { return &gs_[i]; }
  UValue size() const { return n_; }

 private:
  void Build(const std::vector<std::string>& columns, const std::vector<GeneRow>& rows) {
    gs_ = NewGenes(columns, rows);
    n_ = static_cast<UValue>(rows.size());
  }

  Gene* gs_;
  UValue n_;
};

}  // namespace testing_support
}  // namespace vantor
