// Writes an expression table for the big-table tests:
//   big_table PATH GENES SAMPLES SEED
// Expression-like genes (a level and a spread each, values mostly within the
// 17 bins) with missing values, and at fixed rates: noisy copies of an earlier
// gene (sure links, positive and negative), constant genes, values on and
// beyond the bin edges, ties, infinities, NaN written as "-nan" (read as a
// valid value), text that reads as 0, genes without any value, short lines.
// The same arguments always give the same file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A generator of its own, so that the table does not depend on the standard
// library's distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
  uint64_t Below(uint64_t n) { return Next() % n; }
  double Normal() {  // Box-Muller
    const double u = 1.0 - Unit();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * Unit());
  }

 private:
  uint64_t s_;
};

enum Kind { PLAIN, COPY, CONSTANT, EDGES, TIES, INFINITE, NAN_VALID, TEXT, EMPTY, SHORT };

Kind Pick(Rng& rng, uint64_t gene) {
  if (gene == 0) return PLAIN;
  const double u = rng.Unit();
  if (u < 0.030) return COPY;
  if (u < 0.040) return CONSTANT;
  if (u < 0.050) return EDGES;
  if (u < 0.070) return TIES;
  if (u < 0.075) return INFINITE;
  if (u < 0.080) return NAN_VALID;
  if (u < 0.082) return TEXT;
  if (u < 0.085) return EMPTY;
  if (u < 0.0852) return SHORT;
  return PLAIN;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: big_table PATH GENES SAMPLES SEED\n");
    return 2;
  }
  const uint64_t n = std::strtoull(argv[2], nullptr, 10);
  const uint64_t K = std::strtoull(argv[3], nullptr, 10);
  Rng rng(std::strtoull(argv[4], nullptr, 10));
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || K == 0) {
    std::fprintf(stderr, "big_table: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(out, "ID\tName");
  for (uint64_t k = 0; k < K; ++k) std::fprintf(out, "\tS%llu", static_cast<unsigned long long>(k + 1));
  std::fprintf(out, "\n");

  const char* missing[] = {"NA", "na", "NaN", "null"};
  const double edges[] = {0.0, 1.0, 15.999, 16.0, 16.5, -0.5, 0.999, 2.0};
  std::vector<double> values(n * K);
  std::vector<unsigned char> valid(n * K);
  std::string line;
  char field[64];
  for (uint64_t i = 0; i < n; ++i) {
    const Kind kind = Pick(rng, i);
    const double level = 1.0 + 14.0 * rng.Unit();
    const double spread = rng.Unit() < 0.1 ? 2.0 + 3.0 * rng.Unit() : 0.3 + 1.2 * rng.Unit();
    const uint64_t partner = i > 0 ? rng.Below(i) : 0;
    const double scale = (rng.Unit() < 0.5 ? -1.0 : 1.0) * (0.5 + 1.5 * rng.Unit());
    const uint64_t spot = rng.Below(K);
    line = "G" + std::to_string(i + 1) + "\tgene" + std::to_string(i + 1);
    const uint64_t fields = kind == SHORT ? rng.Below(K) : K;
    for (uint64_t k = 0; k < fields; ++k) {
      double v = level + spread * rng.Normal();
      bool ok = rng.Unit() >= 0.03;
      const char* text = nullptr;
      switch (kind) {
        case COPY:
          ok = ok && valid[partner * K + k];
          v = scale * values[partner * K + k] + 8.0 + 0.02 * rng.Normal();
          break;
        case CONSTANT: v = 5.0; break;
        case EDGES: v = edges[rng.Below(sizeof edges / sizeof edges[0])]; break;
        case TIES: v = std::floor(v); break;
        case INFINITE:
          if (k == spot) text = rng.Unit() < 0.5 ? "inf" : "-inf", ok = true;
          break;
        case NAN_VALID:
          if (k == spot) text = "-nan", ok = true;
          break;
        case TEXT:
          if (k == spot) text = "abc", ok = true;
          break;
        case EMPTY: ok = false; break;
        default: break;
      }
      if (!ok) {
        text = missing[rng.Below(4)];
        v = 0;
      } else if (text != nullptr) {
        v = 0;  // no copy follows such a value
        ok = false;
      } else {
        std::snprintf(field, sizeof field, kind == EDGES || kind == TIES ? "%g" : "%.4f", v);
        v = std::strtod(field, nullptr);
        text = field;
      }
      values[i * K + k] = v;
      valid[i * K + k] = ok;
      line += '\t';
      line += text;
    }
    line += '\n';
    std::fputs(line.c_str(), out);
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "big_table: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
