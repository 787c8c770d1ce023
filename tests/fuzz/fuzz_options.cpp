// Any argument vector: the first byte picks the program's option table (bit
// 0: micalc or cecalc) and whether the arguments also serve as the rows' help
// texts (bit 1); the rest, split at NUL bytes, are the arguments after "prog".
// The parser's rows must match a model of the option rules, the help printer
// and the settings must not fault, and everything must be released. The
// diagnostics must leave the arguments, the table and the settings as they
// were, name exactly the arguments the parser passes over or does not know,
// and the values that the run cannot use; the warnings speak of exactly the
// odd settings.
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
using vantor_fuzz::Bits;

namespace {

const size_t kMaxArgs = 64;
// micalc's seven rows; cecalc's table goes on with -m and --maxpoutliers
const size_t kMicalcRows = 7, kCecalcRows = 9;

struct RowModel {
  bool found = false;
  bool hasValue = false;
  std::string value;
};

// What the parser makes of an element.
enum Kind { kBare, kOption, kValue, kUnknown, kVersion };

struct Model {
  std::vector<RowModel> rows;
  std::vector<Kind> kinds;
  bool version = false;  // -V or --version after the program's name
};

// The option rules: a dash element is lowered up to its first '=' and taken
// by the first row whose short name it equals or whose long name begins it;
// a short value option takes the next element as it stands. Of the others,
// "-v" and what begins with "--version" ask for the version.
Model Expect(const std::vector<std::string>& args, const OptionEntry* table, size_t rows) {
  Model model;
  model.rows.resize(rows);
  model.kinds.assign(args.size(), kBare);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i].c_str();  // the process sees the text up to a NUL
    if (arg.empty() || arg[0] != '-') continue;
    for (char& c : arg) {
      if (c == '=') break;
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    model.kinds[i] = arg == "-v" || arg.compare(0, 9, "--version") == 0 ? kVersion : kUnknown;
    for (size_t r = 0; r < rows; ++r) {
      const OptionEntry& row = table[r];
      if (arg == row.shortName) {  // never a row without one: arg begins with '-'
        model.kinds[i] = kOption;
        model.rows[r].found = true;
        if (row.takesValue != 0 && i + 1 < args.size()) {
          model.rows[r].hasValue = true;
          model.rows[r].value = args[++i];
          model.kinds[i] = kValue;
        }
        break;
      }
      const std::string longName = row.longName;
      if (arg.compare(0, longName.size(), longName) == 0) {
        model.kinds[i] = kOption;
        model.rows[r].found = true;
        if (row.takesValue != 0 && arg.size() > longName.size()) {
          model.rows[r].hasValue = true;
          model.rows[r].value = arg.substr(longName.size());
        }
        break;
      }
    }
  }
  for (size_t i = 1; i < args.size(); ++i) model.version |= model.kinds[i] == kVersion;
  return model;
}

bool Begins(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// One line that names `arg` and says what it is, perhaps with its meaning.
void CheckText(const std::string& text, const std::string& arg) {
  FUZZ_CHECK(text.size() < 1000);  // within PrintDiagnostic's line
  for (char c : text) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  const std::string head = Quoted(arg) + ": ";
  FUZZ_CHECK(Begins(text, head));
  std::string rest = text.substr(head.size());
  bool known = false;
  for (const char* problem : {"unknown option", "long options take '=value'", "not an option"})
    if (Begins(rest, problem)) {
      rest.erase(0, std::strlen(problem));
      known = true;
      break;
    }
  FUZZ_CHECK(known);
  FUZZ_CHECK(rest.empty() || (Begins(rest, " (did you mean '") && rest.size() > 20 &&
                              rest.compare(rest.size() - 3, 3, "'?)") == 0));
}

// The notes stand for exactly the elements after the name that the parser
// passes over (a bare one may ride with the unknown option before it) or
// does not know, version requests aside.
void CheckNotes(const std::vector<OptionNote>& notes, const std::vector<std::string>& args,
                const Model& model) {
  std::vector<int> covered(args.size(), 0);
  int32_t last = 0;
  for (const OptionNote& note : notes) {
    FUZZ_CHECK(note.arg > last && static_cast<size_t>(note.arg) < args.size());
    last = note.arg;
    const Kind kind = model.kinds[note.arg];
    FUZZ_CHECK(kind == kBare || kind == kUnknown);
    FUZZ_CHECK(note.args == 1 || note.args == 2);
    covered[note.arg] = 1;
    if (note.args == 2) {
      FUZZ_CHECK(kind == kUnknown && static_cast<size_t>(note.arg) + 1 < args.size());
      FUZZ_CHECK(model.kinds[note.arg + 1] == kBare && args[note.arg + 1].c_str()[0] != '\0');
      FUZZ_CHECK(note.text.find(" (did you mean '") != std::string::npos);
      covered[note.arg + 1] = 1;
      last = note.arg + 1;
    }
    CheckText(note.text, args[note.arg].c_str());
  }
  for (size_t i = 1; i < args.size(); ++i)
    FUZZ_CHECK(covered[i] == (model.kinds[i] == kBare || model.kinds[i] == kUnknown ? 1 : 0));
}

// strtol reads it wholly, blanks at either end aside.
bool IntegerText(const std::string& text) {
  size_t k = 0;
  while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
  const size_t digits = k;
  while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
  if (k == digits) return false;
  while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
  return k == text.size();
}

// Whether the whole number `text` (IntegerText) fits in 32 bits, and its
// value then, worked out digit by digit rather than by strtol.
bool Int32Of(const std::string& text, int64_t& value) {
  size_t k = 0;
  while (std::isspace(static_cast<unsigned char>(text[k]))) ++k;
  const bool negative = text[k] == '-';
  if (text[k] == '+' || text[k] == '-') ++k;
  value = 0;
  for (; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); ++k) {
    value = value * 10 + (text[k] - '0');
    if (value > (int64_t(1) << 31)) return false;
  }
  if (negative) value = -value;
  return value >= INT32_MIN && value <= INT32_MAX;
}

// The lines of the values that stop the run, in row order.
std::vector<std::string> ExpectValueLines(const OptionEntry* table) {
  std::vector<std::string> lines;
  for (int row : {OPT_THREADS, OPT_POWER, OPT_THRESHOLD}) {
    if (!table[row].found) continue;
    const std::string name =
        row == OPT_THREADS ? "threads" : row == OPT_POWER ? "power" : "threshold";
    const char* text = table[row].value;
    if (text == nullptr) {
      lines.push_back(name + " given without a value");
      continue;
    }
    const std::string quoted = name + " " + Quoted(text);
    if (row == OPT_THRESHOLD) {
      char* end = nullptr;
      const double v = std::strtod(text, &end);
      const char* at = end;
      while (at != text && std::isspace(static_cast<unsigned char>(*at))) ++at;
      if (at == text || *at != '\0' || v != v) lines.push_back(quoted + " is not a number");
      continue;
    }
    int64_t v = 0;
    if (!IntegerText(text))
      lines.push_back(quoted + " is not a whole number");
    else if (!Int32Of(text, v))
      lines.push_back(quoted + " is out of range");
    else if (row == OPT_THREADS && v < -1)
      lines.push_back(quoted + " is below -1");
  }
  return lines;
}

// A warning line for a threshold outside 0 to 1 and, where the power is
// used, one for a negative power, which then speaks for the threshold too.
void CheckWarnings(const RunSettings& settings, const OptionEntry* table) {
  const std::vector<std::string> lines = SettingsWarnings(settings, table);
  const bool powerOdd = RowUsed(table[OPT_POWER]) && settings.power < 0;
  const bool thresholdOdd = (settings.threshold > 1 || settings.threshold < 0) && !powerOdd;
  FUZZ_CHECK(lines.size() == (thresholdOdd ? 1u : 0u) + (powerOdd ? 1u : 0u));
  for (size_t k = 0; k < lines.size(); ++k) {
    FUZZ_CHECK(Begins(lines[k], k == 0 && thresholdOdd ? "threshold " : "power "));
    for (char c : lines[k]) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  }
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
  const size_t kRows = table.rows();
  FUZZ_CHECK(kRows == (cecalc ? kCecalcRows : kMicalcRows));
  if (textsFromArgs)
    for (size_t r = 0; r < kRows && r + 1 < args.size(); ++r)
      table[r].description = args[r + 1].c_str();

  const Model model = Expect(args, table.get(), kRows);
  const std::vector<RowModel>& expected = model.rows;

  vantor::testing_support::ArgVector argv(args);
  const std::vector<OptionNote> notes = DiagnoseOptions(argv.argc(), argv.argv(), table.get());
  FUZZ_CHECK(AsksVersion(argv.argc(), argv.argv(), table.get()) == model.version);
  for (size_t i = 0; i < args.size(); ++i) FUZZ_CHECK(argv.at(i) == args[i].c_str());
  for (size_t r = 0; r < kRows; ++r) FUZZ_CHECK(table[r].found == 0 && table[r].value == nullptr);
  CheckNotes(notes, args, model);

  ParseOptions(argv.argc(), argv.argv(), table.get());
  FUZZ_CHECK(!OptionsStopped(table.get()));  // the driver's mark alone stops a run
  for (size_t r = 0; r < kRows; ++r) {
    FUZZ_CHECK((table[r].found != 0) == expected[r].found);
    FUZZ_CHECK((table[r].value != nullptr) == expected[r].hasValue);
    if (table[r].value != nullptr) FUZZ_CHECK(table[r].value == expected[r].value);
  }
  // the same parse without the diagnosis
  vantor::testing_support::OptionTable plain(source);
  vantor::testing_support::ArgVector plainArgv(args);
  ParseOptions(plainArgv.argc(), plainArgv.argv(), plain.get());
  for (size_t i = 0; i < args.size(); ++i) FUZZ_CHECK(argv.at(i) == plainArgv.at(i));
  for (size_t r = 0; r < kRows; ++r) {
    FUZZ_CHECK(table[r].found == plain[r].found);
    FUZZ_CHECK((table[r].value == nullptr) == (plain[r].value == nullptr));
    if (table[r].value != nullptr) FUZZ_CHECK(std::strcmp(table[r].value, plain[r].value) == 0);
  }

  std::vector<char*> values;
  for (size_t r = 0; r < kRows; ++r) values.push_back(table[r].value);
  FUZZ_CHECK(DiagnoseValues(table.get()) == ExpectValueLines(table.get()));
  for (size_t r = 0; r < kRows; ++r) FUZZ_CHECK(table[r].value == values[r]);
  for (const std::string& line : DiagnoseValues(table.get())) {
    FUZZ_CHECK(line.size() < 1000);
    for (char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  }

  // a row read as a list: a value without a comma is one number, taken
  // exactly when the row's own check takes it; every line printable
  for (size_t r = 0; r < kRows; ++r) {
    for (const bool whole : {true, false}) {
      const ValueCheck one = {static_cast<int32_t>(r),
                              whole ? ValueKind::kWhole : ValueKind::kNumber, 1};
      const ValueCheck list = {one.row, whole ? ValueKind::kWholeList : ValueKind::kNumberList, 1};
      const std::string single = ValueProblem(table[r], one), listed = ValueProblem(table[r], list);
      if (table[r].value != nullptr && std::strchr(table[r].value, ',') == nullptr)
        FUZZ_CHECK(single.empty() == listed.empty());
      FUZZ_CHECK(listed.size() < 1000);
      for (char c : listed) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }
  }

  PrintHelp(table.get());

  RunSettings settings;
  const bool filled = FillSettings(table.get(), cecalc ? ".ce" : ".mi", settings);
  const bool hasInput = table[OPT_INFILE].value != nullptr && table[OPT_INFILE].value[0] != '\0';
  FUZZ_CHECK(filled == hasInput);
  RunSettings plainSettings;
  FUZZ_CHECK(FillSettings(plain.get(), cecalc ? ".ce" : ".mi", plainSettings) == filled);
  FUZZ_CHECK(plainSettings.threads == settings.threads && plainSettings.power == settings.power);
  FUZZ_CHECK(Bits(plainSettings.threshold) == Bits(settings.threshold));
  FreeSettings(plainSettings);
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
    CheckWarnings(settings, table.get());
    PrintSettings(&settings);
  } else {
    FUZZ_CHECK(settings.outfile == nullptr && settings.outffile == nullptr);
  }
  FreeSettings(settings);
  return 0;
}
