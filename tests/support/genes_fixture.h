// A gene array built by hand the way the reader builds one: every record has
// its own id, name, flags and values, all share one column-name array, and an
// all-zero record closes the array. A NaN in `values` is a missing value
// unless explicit flags are given (then the flags alone decide and the value
// is stored as given).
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

class Genes {
 public:
  explicit Genes(const std::vector<std::vector<float>>& values,
                 const std::vector<std::vector<int>>& valid = {}) {
    n_ = static_cast<UValue>(values.size());
    const UValue count = n_ ? static_cast<UValue>(values[0].size()) : 0;
    gs_ = new Gene[n_ + 1]();
    char** columns = new char*[count];
    for (UValue k = 0; k < count; ++k) columns[k] = CopyText("S" + std::to_string(k + 1));
    for (UValue i = 0; i < n_; ++i) {
      Gene& g = gs_[i];
      g.id = CopyText("G" + std::to_string(i));
      g.name = CopyText("gene" + std::to_string(i));
      g.columns = columns;
      g.count = count;
      g.valid = new unsigned char[count];
      g.values = new DValue[count];
      for (UValue k = 0; k < count; ++k) {
        const float v = values[i][k];
        const bool ok = valid.empty() ? !std::isnan(v) : valid[i][k] != 0;
        g.valid[k] = ok ? 1 : 0;
        g.values[k] = valid.empty() && !ok ? DV_NAN : v;
        g.validCount += ok ? 1 : 0;
      }
    }
    if (n_ == 0) delete[] columns;
  }
  ~Genes() { FreeGenes(gs_); }
  Genes(const Genes&) = delete;
  Genes& operator=(const Genes&) = delete;

  const Gene* get() const { return gs_; }
  const Gene* operator[](size_t i) const { return &gs_[i]; }
  UValue size() const { return n_; }

 private:
  Gene* gs_;
  UValue n_;
};

}  // namespace testing_support
}  // namespace vantor
