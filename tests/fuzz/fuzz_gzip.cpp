// gzip input and threads: LoadGenes must never crash, and must load a gzip
// copy of a table as LoadGenesLiteral loads the plain table.
//
// Byte 0 picks the threads (bits 0-2: 1 to 8), the mode (bits 3-4) and the
// compression level (bits 5-7); the rest is
//   mode 0: the file itself: when it is no gzip, LoadGenes equals the literal
//           reader; when it is, the result is -98 unless zlib reads every
//           member of it, and then it equals the literal reader on zlib's
//           output;
//   mode 1: a table, compressed into one member;
//   mode 2: a table, compressed into two members cut at a byte that the
//           table's length picks, with an empty member between;
//   mode 3: a table, compressed and then cut short: -98.
#include <zlib.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "support/gzip.h"
#include "vantor_libdata.h"

using namespace vantor;
using vantor_fuzz::Bits;

namespace {

struct Loaded {
  int32_t result = 0;
  Gene* genes = nullptr;
  ~Loaded() { FreeGenes(genes); }
};

std::string Compress(const std::string& text, int level) {
  std::string out;
  FUZZ_CHECK(vantor::testing_support::Gzip(text, level, false, out));
  return out;
}

// zlib's own reading of a whole gzip file: every member, nothing after the
// last; false when it is damaged.
bool Decompress(const std::string& gz, std::string& text) {
  z_stream z = {};
  FUZZ_CHECK(inflateInit2(&z, 16 + 15) == Z_OK);
  size_t at = 0;
  bool ok = true;
  char piece[16384];
  while (ok && at < gz.size()) {
    if (gz.size() - at < 2 || gz[at] != '\x1f' || gz[at + 1] != '\x8b') {
      ok = false;
      break;
    }
    inflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + at));
    z.avail_in = static_cast<uInt>(gz.size() - at);
    int ret;
    do {
      z.next_out = reinterpret_cast<Bytef*>(piece);
      z.avail_out = sizeof piece;
      ret = inflate(&z, Z_NO_FLUSH);
      text.append(piece, sizeof piece - z.avail_out);
    } while (ret == Z_OK);
    ok = ret == Z_STREAM_END;
    at = gz.size() - z.avail_in;
  }
  inflateEnd(&z);
  return ok;
}

void Same(const Loaded& want, const Loaded& got) {
  FUZZ_CHECK(want.result == got.result);
  FUZZ_CHECK((want.genes == nullptr) == (got.genes == nullptr));
  if (want.genes == nullptr) return;
  const UValue n = getGenesLength(want.genes);
  FUZZ_CHECK(n == getGenesLength(got.genes));
  FUZZ_CHECK(n == static_cast<UValue>(want.result));
  const UValue count = want.genes[0].count;
  FUZZ_CHECK(count == got.genes[0].count);
  for (UValue k = 0; k < count; ++k)
    FUZZ_CHECK(std::string(want.genes[0].columns[k]) == got.genes[0].columns[k]);
  for (UValue i = 0; i < n; ++i) {
    const Gene& a = want.genes[i];
    const Gene& b = got.genes[i];
    FUZZ_CHECK(std::string(a.id) == b.id && std::string(a.name) == b.name);
    FUZZ_CHECK(a.count == b.count && a.validCount == b.validCount);
    FUZZ_CHECK(b.columns == got.genes[0].columns);
    for (UValue k = 0; k < count; ++k) {
      FUZZ_CHECK(a.valid[k] == b.valid[k]);
      FUZZ_CHECK(Bits(a.values[k]) == Bits(b.values[k]));
    }
  }
  const Gene& end = got.genes[n];
  FUZZ_CHECK(end.id == nullptr && end.name == nullptr && end.valid == nullptr &&
             end.columns == nullptr && end.values == nullptr);
}

// LoadGenes on `file` against the literal reader on `plain`.
void ExpectAsPlain(const std::string& file, const std::string& plain, UValue threads) {
  const char* path = vantor_fuzz::Scratch("input");
  const char* plainPath = vantor_fuzz::Scratch("plain.tsv");
  vantor_fuzz::WriteWhole(path, reinterpret_cast<const uint8_t*>(file.data()), file.size());
  vantor_fuzz::WriteWhole(plainPath, reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  Loaded want, got;
  want.result = LoadGenesLiteral(plainPath, want.genes);
  got.result = LoadGenes(path, got.genes, threads);
  Same(want, got);
}

void ExpectFailure(const std::string& file, UValue threads) {
  const char* path = vantor_fuzz::Scratch("input");
  vantor_fuzz::WriteWhole(path, reinterpret_cast<const uint8_t*>(file.data()), file.size());
  Loaded got;
  got.result = LoadGenes(path, got.genes, threads);
  FUZZ_CHECK(got.result == -98 && got.genes == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const UValue threads = 1 + (data[0] & 7);
  const int mode = (data[0] >> 3) & 3;
  const int level = data[0] >> 5;  // 0 (stored) to 7
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool gzip = rest.size() >= 2 && rest[0] == '\x1f' && rest[1] == '\x8b';
  switch (mode) {
    case 0: {
      if (!gzip) {
        ExpectAsPlain(rest, rest, threads);
        break;
      }
      std::string text;
      if (Decompress(rest, text))
        ExpectAsPlain(rest, text, threads);
      else
        ExpectFailure(rest, threads);
      break;
    }
    case 1:
      ExpectAsPlain(Compress(rest, level), rest, threads);
      break;
    case 2: {
      const size_t cut = rest.empty() ? 0 : (rest.size() * 7919) % rest.size();
      ExpectAsPlain(Compress(rest.substr(0, cut), level) + Compress(std::string(), 9) +
                        Compress(rest.substr(cut), 9 - level),
                    rest, threads);
      break;
    }
    case 3: {
      const std::string gz = Compress(rest, level);
      const size_t cut = 2 + (rest.size() * 7919) % (gz.size() - 2);  // 2 .. size-1
      ExpectFailure(gz.substr(0, cut), threads);
      break;
    }
  }
  return 0;
}
