// Any argument vector: the first byte picks the program's option table (bit
// 0: micalc or cecalc) and whether the arguments also serve as the rows' help
// texts (bit 1); the rest, split at NUL bytes, are the arguments after "prog".
// The parser's rows must match a model of the option rules, the help printer
// and the settings must not fault, and everything must be released.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cecalc_options.h"
#include "driver.h"
#include "fuzz_support.h"
#include "micalc_options.h"
#include "support/option_table.h"

using namespace vantor;

namespace {

const size_t kMaxArgs = 64;
const size_t kRows = 7;

struct RowModel {
  bool found = false;
  bool hasValue = false;
  std::string value;
};

// The option rules: a dash element is lowered up to its first '=' and taken
// by the first row whose short name it equals or whose long name begins it;
// a short value option takes the next element as it stands.
std::vector<RowModel> Expect(const std::vector<std::string>& args, const OptionEntry* table) {
  std::vector<RowModel> rows(kRows);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i].c_str();  // the process sees the text up to a NUL
    if (arg.empty() || arg[0] != '-') continue;
    for (char& c : arg) {
      if (c == '=') break;
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (size_t r = 0; r < kRows; ++r) {
      const OptionEntry& row = table[r];
      if (arg == row.shortName) {
        rows[r].found = true;
        if (row.takesValue != 0 && i + 1 < args.size()) {
          rows[r].hasValue = true;
          rows[r].value = args[++i];
        }
        break;
      }
      const std::string longName = row.longName;
      if (arg.compare(0, longName.size(), longName) == 0) {
        rows[r].found = true;
        if (row.takesValue != 0 && arg.size() > longName.size()) {
          rows[r].hasValue = true;
          rows[r].value = arg.substr(longName.size());
        }
        break;
      }
    }
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // the help and the settings block are printed on every input
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("freopen");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool cecalc = (data[0] & 1) != 0;
  const bool textsFromArgs = (data[0] & 2) != 0;
  const OptionEntry* source = cecalc ? cecalcOptions : micalcOptions;

  std::vector<std::string> args{"prog"};
  for (size_t at = 1; at <= size && args.size() < kMaxArgs;) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at));
    const size_t stop = end == nullptr ? size : static_cast<size_t>(end - data);
    args.emplace_back(reinterpret_cast<const char*>(data + at), stop - at);
    at = stop + 1;
  }
  if (size == 1) args.resize(1);

  vantor::testing_support::OptionTable table(source);
  FUZZ_CHECK(table.rows() == kRows);
  if (textsFromArgs)
    for (size_t r = 0; r < kRows && r + 1 < args.size(); ++r)
      table[r].description = args[r + 1].c_str();

  const std::vector<RowModel> expected = Expect(args, table.get());

  vantor::testing_support::ArgVector argv(args);
  ParseOptions(argv.argc(), argv.argv(), table.get());
  for (size_t r = 0; r < kRows; ++r) {
    FUZZ_CHECK((table[r].found != 0) == expected[r].found);
    FUZZ_CHECK((table[r].value != nullptr) == expected[r].hasValue);
    if (table[r].value != nullptr) FUZZ_CHECK(table[r].value == expected[r].value);
  }

  PrintHelp(table.get());

  RunSettings settings;
  const bool filled = FillSettings(table.get(), cecalc ? ".ce" : ".mi", settings);
  const bool hasInput = table[OPT_INFILE].value != nullptr && table[OPT_INFILE].value[0] != '\0';
  FUZZ_CHECK(filled == hasInput);
  if (filled) {
    FUZZ_CHECK(settings.infile == table[OPT_INFILE].value);
    const std::string in = settings.infile;
    const char* o = table[OPT_OUTFILE].value;
    const char* f = table[OPT_OUTFFILE].value;
    FUZZ_CHECK(settings.outfile != nullptr && settings.outffile != nullptr);
    FUZZ_CHECK(settings.outfile == (o != nullptr && o[0] != '\0' ? std::string(o)
                                                                  : in + (cecalc ? ".ce" : ".mi")));
    FUZZ_CHECK(settings.outffile ==
               (f != nullptr && f[0] != '\0' ? std::string(f) : in + ".flt"));
    if (table[OPT_THREADS].found) FUZZ_CHECK(settings.threads != 0);
    if (table[OPT_POWER].found) FUZZ_CHECK(settings.power != 0);
    PrintSettings(&settings);
  } else {
    FUZZ_CHECK(settings.outfile == nullptr && settings.outffile == nullptr);
  }
  FreeSettings(settings);
  return 0;
}
