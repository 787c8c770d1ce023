// Gene arrays made in memory for tests and benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "genes_fixture.h"
#include "vantor_libdata.h"

namespace vantor {
namespace testing_support {

// n genes of K samples; values[i*K+k], valid[i*K+k] (invalid entries hold
// DV_NAN). Gene i is "G<i+1>" named "nG<i+1>", over the columns S1, S2, ...
inline Gene* MakeGenes(const std::vector<DValue>& values, const std::vector<unsigned char>& valid,
                       UValue n, UValue K) {
  std::vector<std::string> columns;
  for (UValue k = 0; k < K; ++k) columns.push_back("S" + std::to_string(k + 1));
  std::vector<GeneRow> rows(n);
  for (UValue i = 0; i < n; ++i) {
    GeneRow& row = rows[i];
    row.id = "G" + std::to_string(i + 1);
    row.name = "n" + row.id;
    for (UValue k = 0; k < K; ++k) {
      const size_t at = static_cast<size_t>(i) * K + k;
      row.valid.push_back(valid[at]);
      row.values.push_back(valid[at] ? values[at] : DV_NAN);
    }
  }
  return NewGenes(columns, rows);
}

struct TableShape {
  UValue n;
  UValue K;
  double missing;      // fraction of values missing at random
  bool specials;       // constant genes, bin edges, infinities and NaN flagged valid
  uint32_t seed;
};

// A random table: expression-like values (a per-gene level and spread, so a
// gene occupies a few of the 17 bins), correlated groups, and on request the
// awkward cases.
inline Gene* RandomGenes(const TableShape& s) {
  std::mt19937 rng(s.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  const size_t total = static_cast<size_t>(s.n) * s.K;
  std::vector<DValue> values(total);
  std::vector<unsigned char> valid(total, 1);
  std::vector<double> base(s.K);
  for (auto& b : base) b = noise(rng);
  for (UValue i = 0; i < s.n; ++i) {
    const double level = 2.0 + 12.0 * unit(rng);
    // most genes occupy about 3 of the 17 bins, as in real tables; a few spread wider
    const double spread = unit(rng) < 0.1 ? 1.0 + unit(rng) : 0.2 + 0.6 * unit(rng);
    const double tie = unit(rng) < 0.5 ? (unit(rng) < 0.5 ? 1.0 : -1.0) : 0.0;
    const int special = s.specials ? static_cast<int>(rng() % 12) : -1;
    for (UValue k = 0; k < s.K; ++k) {
      double v = level + spread * (tie * base[k] + noise(rng) * (tie != 0 ? 0.4 : 1.0));
      size_t at = static_cast<size_t>(i) * s.K + k;
      switch (special) {
        case 0: v = 5.0; break;                             // constant gene
        case 1: v = (k % 3 == 0) ? 16.0 : (k % 3 == 1 ? 1.0 : 0.0); break;  // bin edges
        case 2: v = std::floor(v); break;                  // many ties
        default: break;
      }
      values[at] = static_cast<DValue>(v);
      if (special == 3 && k == s.K / 2) values[at] = INFINITY;
      if (special == 4 && k == s.K / 3) values[at] = -INFINITY;
      if (special == 5 && k == 0) values[at] = NAN;        // NaN flagged valid
      if (special == 6 && k % 2 == 1) values[at] = 5.0f;   // constant on half the samples
      if (unit(rng) < s.missing) valid[at] = 0;
      if (special == 7) valid[at] = 0;                     // a whole gene missing
      if (special == 8 && k % 2 == 0) valid[at] = 0;       // constant on what stays valid
    }
  }
  if (s.specials && s.K > 1 && s.n > 0) {
    const UValue column = static_cast<UValue>(rng() % s.K);  // a whole column missing
    for (UValue i = 0; i < s.n; ++i) valid[static_cast<size_t>(i) * s.K + column] = 0;
  }
  return MakeGenes(values, valid, s.n, s.K);
}

// Every value of gene g in one bin: zero entropy as a row gene.
inline void MakeConstant(Gene* genes, UValue g, DValue value) {
  for (UValue k = 0; k < genes[g].count; ++k) {
    genes[g].values[k] = value;
    genes[g].valid[k] = 1;
  }
}

// A random table with one-bin genes at the first, a middle and the last row.
inline Gene* TableWithConstants(UValue n, UValue K, double missing, bool specials, uint32_t seed) {
  TableShape shape = {n, K, missing, specials, seed};
  Gene* genes = RandomGenes(shape);
  if (n >= 3) {
    MakeConstant(genes, 0, 7.5f);
    MakeConstant(genes, n / 2, 0.25f);
    MakeConstant(genes, n - 1, 20.0f);
  }
  return genes;
}

// One missing value in every `every`-th gene, so that a group of the
// correlation layout holds runs of every length of complete blocks between
// blocks with a gap.
inline void KnockOut(Gene* genes, UValue n, UValue every, uint32_t seed) {
  std::mt19937 rng(seed);
  for (UValue i = seed % every; i < n; i += every) {
    Gene& g = genes[i];
    if (g.count == 0) continue;
    const UValue k = static_cast<UValue>(rng() % g.count);
    if (g.valid[k] == 0) continue;
    g.valid[k] = 0;
    g.values[k] = DV_NAN;
    --g.validCount;
  }
}

inline CValue** NewMatrix(uint64_t n) {
  CValue** m = new CValue*[n > 0 ? n : 1];
  for (uint64_t i = 0; i < n; ++i) {
    m[i] = new CValue[n]();
    m[i][i] = 1;
  }
  return m;
}

inline void DeleteMatrix(CValue** m, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) delete[] m[i];
  delete[] m;
}

inline bool SameMatrix(CValue** a, CValue** b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (std::memcmp(a[i], b[i], n) != 0) return false;
  return true;
}

}  // namespace testing_support
}  // namespace vantor
