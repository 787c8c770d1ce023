// A loaded table as one value: its genes and their count, released with it.
#pragma once

#include "vantor_const.h"
#include "vantor_libdata.h"

namespace vantor {

// Takes the array that LoadGenes made: only one value may own it, so the
// table moves and is never copied.
class GeneTable {
 public:
  GeneTable() = default;
  explicit GeneTable(Gene* genes)
      : genes_(genes), n_(genes == nullptr ? 0 : getGenesLength(genes)) {}
  GeneTable(GeneTable&& other) noexcept : genes_(other.genes_), n_(other.n_) {
    other.genes_ = nullptr;
    other.n_ = 0;
  }
  GeneTable& operator=(GeneTable&& other) noexcept {
    if (this != &other) {
      Reset();
      genes_ = other.genes_;
      n_ = other.n_;
      other.genes_ = nullptr;
      other.n_ = 0;
    }
    return *this;
  }
  GeneTable(const GeneTable&) = delete;
  GeneTable& operator=(const GeneTable&) = delete;
  ~GeneTable() { Reset(); }

  const Gene* genes() const { return genes_; }
  UValue n() const { return n_; }
  bool empty() const { return n_ == 0; }

  void Reset() {
    FreeGenes(genes_);
    genes_ = nullptr;
    n_ = 0;
  }

 private:
  Gene* genes_ = nullptr;
  UValue n_ = 0;
};

}  // namespace vantor
