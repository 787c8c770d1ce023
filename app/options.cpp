#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "vantor_text.h"

namespace vantor {

namespace {

void SetValue(OptionEntry& row, const char* text) {
  delete[] row.value;
  row.value = CopyText(text);
}

// Lowers the option-name part only: a long-form value after '=' keeps its
// case, because a lowered path names another file.
void LowerName(char* arg) {
  for (char* p = arg; *p != '\0' && *p != '='; ++p)
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

std::string LoweredName(const std::string& arg) {
  std::string lowered = arg;
  LowerName(&lowered[0]);
  return lowered;
}

// The row that an option argument, its name lowered, names: the first
// whose short name it equals or whose long name begins it; -1 for none.
int32_t MatchRow(const char* arg, const OptionEntry* table, bool& shortForm) {
  for (int32_t r = 0; table[r].shortName != nullptr; ++r) {
    if (table[r].shortName[0] != '\0' && std::strcmp(arg, table[r].shortName) == 0) {
      shortForm = true;
      return r;
    }
    if (std::strncmp(arg, table[r].longName, std::strlen(table[r].longName)) == 0) {
      shortForm = false;
      return r;
    }
  }
  return -1;
}

// MatchRow of an argument as given, which stays as it is.
int32_t MatchRowOf(const std::string& arg, const OptionEntry* table) {
  bool shortForm = false;
  return MatchRow(LoweredName(arg).c_str(), table, shortForm);
}

// -V and --version, matched as the rows are but kept out of the tables.
const OptionEntry kVersionRows[] = {{"-v", "--version", 0, nullptr, 0, nullptr}, kEndOfOptions};

enum class ArgKind {
  kNone,     // a null element, which the parser passes over
  kBare,     // no leading '-' and no option's value: skipped
  kOption,   // an option of the table
  kValue,    // the value of the short option before it
  kUnknown,  // a leading '-' that no row takes: ignored
};

// What the parser makes of each element, reading them from index 0 as it does.
std::vector<ArgKind> Classify(int32_t argc, const char* const* argv, const OptionEntry* table) {
  std::vector<ArgKind> kinds(argc > 0 ? argc : 0, ArgKind::kNone);
  for (int32_t i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    if (arg[0] != '-') {
      kinds[i] = ArgKind::kBare;
      continue;
    }
    bool shortForm = false;
    const int32_t r = MatchRow(LoweredName(arg).c_str(), table, shortForm);
    kinds[i] = r < 0 ? ArgKind::kUnknown : ArgKind::kOption;
    if (r >= 0 && shortForm && table[r].takesValue != 0 && i + 1 < argc)
      kinds[++i] = ArgKind::kValue;
  }
  return kinds;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether a conversion that stopped at `end` read all of `text` but blanks.
bool ReadsWhole(const char* text, const char* end) {
  if (end == text) return false;
  while (IsBlank(*end)) ++end;
  return *end == '\0';
}

// Whether strtod reads the whole text, blanks at either end allowed.
bool IsNumber(const char* text) {
  char* end = nullptr;
  std::strtod(text, &end);
  return ReadsWhole(text, end);
}

// The long name without its '=': what a user types before the value.
std::string BaseName(const OptionEntry& row) {
  std::string base = row.longName;
  if (!base.empty() && base.back() == '=') base.pop_back();
  return base;
}

bool Begins(const std::string& text, const std::string& head) {
  return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

// How an unknown option argument reads.
struct Reading {
  std::string problem = "unknown option";
  std::string meant;      // the likely meaning, empty for none
  bool tookNext = false;  // `meant` holds the argument after it as the value
};

// The row a long name (lowered, before any '=') likely means: a value row
// whose name it is without the '=' (`*bare` set), else the one row whose
// name it abridges, else the value row whose name it runs past. -1: none.
int32_t NearRow(const std::string& name, const OptionEntry* rows, bool* bare) {
  int32_t abridged = -1, abridgements = 0, extended = -1;
  size_t extendedLength = 0;
  *bare = false;
  for (int32_t r = 0; rows[r].shortName != nullptr; ++r) {
    const std::string base = BaseName(rows[r]);
    if (rows[r].takesValue != 0 && name == base) {
      *bare = true;
      return r;
    }
    if (name.size() > 2 && name.size() < base.size() && Begins(base, name)) {
      abridged = r;
      ++abridgements;
    }
    if (rows[r].takesValue != 0 && name.size() > base.size() && Begins(name, base) &&
        base.size() > extendedLength) {
      extended = r;
      extendedLength = base.size();
    }
  }
  return abridgements == 1 ? abridged : extended;
}

// Reads `form`, an argument as given in its long form ("--" first), as an
// option of `table` or -V's. `twoDashes`: so it was given (not "-threshold").
bool ReadLong(const std::string& form, bool twoDashes, const char* next, const OptionEntry* table,
              Reading& reading) {
  const std::string lowered = LoweredName(form);
  // one dash short of a row: "-threshold=0.8", "-help"
  for (const OptionEntry* rows : {table, static_cast<const OptionEntry*>(kVersionRows)}) {
    const int32_t r = MatchRowOf(form, rows);
    if (r < 0) continue;
    const size_t len = std::strlen(rows[r].longName);
    reading.meant = rows[r].takesValue != 0 ? rows[r].longName + form.substr(len)
                                            : std::string(rows[r].longName);
    return true;
  }
  // "--threshold 0.8" in one argument
  for (const OptionEntry* row = table; row->shortName != nullptr; ++row) {
    const std::string base = BaseName(*row);
    if (row->takesValue == 0 || lowered.size() <= base.size() || !Begins(lowered, base) ||
        !IsBlank(lowered[base.size()]))
      continue;
    size_t at = base.size();
    while (at < form.size() && IsBlank(form[at])) ++at;
    if (at == form.size()) break;  // only blanks: as if none followed
    if (twoDashes) reading.problem = "long options take '=value'";
    reading.meant = base + "=" + form.substr(at);
    return true;
  }
  const size_t eq = lowered.find('=');
  const std::string name = lowered.substr(0, eq);
  std::string trimmed = name;  // "--threshold " is "--threshold"
  while (!trimmed.empty() && IsBlank(trimmed.back())) trimmed.pop_back();
  for (const OptionEntry* rows : {table, static_cast<const OptionEntry*>(kVersionRows)}) {
    bool bare = false;
    const int32_t r = NearRow(eq == std::string::npos ? trimmed : name, rows, &bare);
    if (r < 0) continue;
    const OptionEntry& row = rows[r];
    if (bare && twoDashes) reading.problem = "long options take '=value'";
    if (row.takesValue == 0) {
      reading.meant = row.longName;
    } else if (eq != std::string::npos) {
      reading.meant = BaseName(row) + form.substr(eq);
    } else if (next != nullptr) {
      reading.meant = BaseName(row) + "=" + next;
      reading.tookNext = true;
    } else if (!bare || !twoDashes) {
      reading.meant = row.longName;  // the problem alone says it for "--threshold"
    }
    return true;
  }
  return false;
}

// Reads an argument that begins with '-' and that no row takes.
Reading ReadUnknown(const char* arg, const char* next, const OptionEntry* table) {
  Reading reading;
  const std::string given = arg;
  const std::string lowered = LoweredName(given);
  if (Begins(given, "--")) {
    ReadLong(given, true, next, table, reading);
    return reading;
  }
  // a long name given with one dash: two letters at least, as "-s0" is -s's
  if (lowered.substr(0, lowered.find('=')).size() >= 3 &&
      ReadLong("-" + given, false, next, table, reading))
    return reading;
  // a short option glued to its value: "-s0.8", "-s=0.8"
  for (const OptionEntry* row = table; row->shortName != nullptr; ++row) {
    const size_t len = std::strlen(row->shortName);
    if (len == 0) continue;  // a row with no short form takes no glued value
    if (row->takesValue == 0 || lowered.size() <= len ||
        lowered.compare(0, len, row->shortName) != 0)
      continue;
    std::string value = given.substr(len);
    if (value[0] == '=') value.erase(0, 1);
    if (!value.empty() && !IsBlank(value[0]))
      reading.meant = std::string(row->shortName) + " " + value;
    break;
  }
  return reading;
}

// The long name without its dashes and '=': the value's name in a problem.
std::string ValueName(const OptionEntry& row) {
  std::string name = BaseName(row);
  return name.compare(0, 2, "--") == 0 ? name.substr(2) : name;
}

enum class ItemProblem { kNone, kNotRead, kOutOfRange, kBelow };

// One number of a value as `check` reads it.
ItemProblem ReadItem(const char* text, const ValueCheck& check, bool whole) {
  char* end = nullptr;
  if (!whole) {
    const double v = std::strtod(text, &end);
    if (!ReadsWhole(text, end) || std::isnan(v)) return ItemProblem::kNotRead;
    const bool share = check.kind == ValueKind::kShare;
    return share && !(v > 0 && v <= 1) ? ItemProblem::kOutOfRange : ItemProblem::kNone;
  }
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (!ReadsWhole(text, end)) return ItemProblem::kNotRead;
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return ItemProblem::kOutOfRange;
  return v < check.least ? ItemProblem::kBelow : ItemProblem::kNone;
}

}  // namespace

const OptionEntry* FindOption(const OptionEntry* table, const char* shortName) {
  for (const OptionEntry* row = table; row->shortName != nullptr; ++row)
    if (std::strcmp(row->shortName, shortName) == 0) return row;
  return nullptr;
}

bool HasValue(const OptionEntry& row) { return row.value != nullptr && row.value[0] != '\0'; }

std::vector<std::string> ListItems(const char* text) {
  std::vector<std::string> items;
  for (const char* at = text;; ++at) {
    const char* comma = std::strchr(at, ',');
    if (comma == nullptr) {
      items.emplace_back(at);
      return items;
    }
    items.emplace_back(at, comma);
    at = comma;
  }
}

int32_t NameIndex(const char* text, const char* const* names) {
  const char* first = text;
  while (IsBlank(*first)) ++first;
  size_t length = std::strlen(first);
  while (length > 0 && IsBlank(first[length - 1])) --length;
  for (int32_t k = 0; names[k] != nullptr; ++k)
    if (std::strlen(names[k]) == length && strncasecmp(first, names[k], length) == 0) return k;
  return -1;
}

std::string ValueProblem(const OptionEntry& row, const ValueCheck& check) {
  if (!row.found) return "";
  const std::string name = ValueName(row);
  if (row.value == nullptr) return name + " given without a value";
  if (check.kind == ValueKind::kName) {
    if (NameIndex(row.value, check.names) >= 0) return "";
    std::string known;
    for (const char* const* each = check.names; *each != nullptr; ++each)
      known += (known.empty() ? "" : ", ") + std::string(*each);
    return name + " " + Quoted(row.value) + " is not one of " + known;
  }
  const bool whole = check.kind == ValueKind::kWhole || check.kind == ValueKind::kWholeList;
  const bool list = check.kind == ValueKind::kWholeList || check.kind == ValueKind::kNumberList;
  const std::string given = name + " " + Quoted(row.value);
  const std::vector<std::string> items =
      list ? ListItems(row.value) : std::vector<std::string>{row.value};
  for (const std::string& item : items) {
    switch (ReadItem(item.c_str(), check, whole)) {
      case ItemProblem::kNone:
        continue;
      case ItemProblem::kNotRead:
        if (list)
          return given + (whole ? " is not a list of whole numbers" : " is not a list of numbers");
        return given + (whole ? " is not a whole number" : " is not a number");
      case ItemProblem::kOutOfRange:
        return given + (check.kind == ValueKind::kShare ? " is not in (0, 1]" : " is out of range");
      case ItemProblem::kBelow:
        return given + (list ? " has a number below " : " is below ") + std::to_string(check.least);
    }
  }
  return "";
}

std::vector<std::string> CheckValues(const OptionEntry* table, const ValueCheck* checks,
                                     size_t count) {
  std::vector<std::string> lines;
  for (size_t k = 0; k < count; ++k) {
    const std::string problem = ValueProblem(table[checks[k].row], checks[k]);
    if (!problem.empty()) lines.push_back(problem);
  }
  return lines;
}

void ParseOptions(int32_t argc, char** argv, OptionEntry* table) {
  for (int32_t i = 0; i < argc; ++i) {
    char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-') continue;
    LowerName(arg);
    bool shortForm = false;
    const int32_t r = MatchRow(arg, table, shortForm);
    if (r < 0) continue;
    OptionEntry& row = table[r];
    row.found = 1;
    if (row.takesValue == 0) continue;
    const size_t len = std::strlen(row.longName);
    if (shortForm) {
      // A value option that ends the vector counts as found, value unchanged.
      if (i + 1 < argc) SetValue(row, argv[++i]);
    } else if (arg[len] != '\0') {
      SetValue(row, arg + len);
    }
  }
}

std::vector<OptionNote> DiagnoseOptions(int32_t argc, const char* const* argv,
                                        const OptionEntry* table) {
  const std::vector<ArgKind> kinds = Classify(argc, argv, table);
  // a bare argument is likely the input while no option gives one
  bool inputGiven = false;
  for (int32_t i = 0; i < argc; ++i)
    if (kinds[i] == ArgKind::kOption &&
        std::strcmp(table[MatchRowOf(argv[i], table)].shortName, kInfileOption.shortName) == 0)
      inputGiven = true;

  const bool hasInput = FindOption(table, kInfileOption.shortName) != nullptr;
  std::vector<OptionNote> notes;
  for (int32_t i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (kinds[i] == ArgKind::kUnknown && MatchRowOf(arg, kVersionRows) == 0) continue;
    if (kinds[i] == ArgKind::kUnknown) {
      // the next argument, which the parser skips, may be the value meant
      const bool nextBare =
          i + 1 < argc && kinds[i + 1] == ArgKind::kBare && argv[i + 1][0] != '\0';
      const Reading reading = ReadUnknown(arg, nextBare ? argv[i + 1] : nullptr, table);
      std::string text = Quoted(arg) + ": " + reading.problem;
      if (!reading.meant.empty()) text += " (did you mean " + Quoted(reading.meant) + "?)";
      notes.push_back({i, reading.tookNext ? 2 : 1, text});
      if (reading.tookNext) ++i;
    } else if (kinds[i] == ArgKind::kBare) {
      std::string text = Quoted(arg) + ": not an option";
      if (!inputGiven && hasInput && arg[0] != '\0' && !IsNumber(arg)) {
        text += " (did you mean " + Quoted(std::string("-i ") + arg) + "?)";
        inputGiven = true;  // the table takes one input: the next bare one is none
      }
      notes.push_back({i, 1, text});
    }
  }
  return notes;
}

bool AsksVersion(int32_t argc, const char* const* argv, const OptionEntry* table) {
  const std::vector<ArgKind> kinds = Classify(argc, argv, table);
  for (int32_t i = 1; i < argc; ++i)
    if (kinds[i] == ArgKind::kUnknown && MatchRowOf(argv[i], kVersionRows) == 0) return true;
  return false;
}

void PrintVersion(const char* name, const char* title) {
  // the banner title is where each program names its version
  const char* version = nullptr;
  for (const char* at = title; at != nullptr && (at = std::strstr(at, "Ver ")) != nullptr; at += 4)
    version = at + 4;
  if (version == nullptr)
    std::printf("%s\n", name);
  else
    std::printf("%s %s\n", name, version);
}

bool RowUsed(const OptionEntry& row) {
  return row.description == nullptr || std::strcmp(row.description, kNotUsed) != 0;
}

void StopOptions(OptionEntry* table) {
  while (table->shortName != nullptr) ++table;
  table->found = 1;
}

bool OptionsStopped(const OptionEntry* table) {
  while (table->shortName != nullptr) ++table;
  return table->found != 0;
}

std::string Quoted(const std::string& text) {
  const size_t kShown = 160;  // bytes shown, escapes counted
  // escaped as every name and text on standard error is; cut between
  // characters and escapes
  const std::string all = PrintableName(text);
  size_t k = 0;
  while (k < all.size() && k < kShown) {
    const unsigned char c = static_cast<unsigned char>(all[k]);
    if (c == '\\' && k + 3 < all.size() && all[k + 1] == 'x')
      k += 4;
    else
      k += c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  }
  k = std::min(k, all.size());
  return "'" + all.substr(0, k) + (k < all.size() ? "..." : "") + "'";
}

void PrintHelp(const OptionEntry* table) {
  const size_t kPieceWidth = 55;
  for (const OptionEntry* row = table; row->shortName != nullptr; ++row) {
    char label[64];
    const char* longName = row->longName;
    size_t len = longName == nullptr ? 0 : std::strlen(longName);
    if (longName == nullptr)
      label[0] = '\0';
    else if (len > 0 && longName[len - 1] == '=')
      std::snprintf(label, sizeof label, "%s[val]", longName);
    else
      std::snprintf(label, sizeof label, "%s", longName);
    // a row with no short form keeps the long names in one column
    if (row->shortName[0] == '\0')
      std::printf("%5s%-20s ", "", label);
    else
      std::printf("%3s, %-20s ", row->shortName, label);

    const char* piece = row->description;
    if (piece != nullptr && piece[0] != '\0') {
      for (bool first = true;; first = false) {
        if (!first) std::printf("\n%25s", "");
        size_t rest = std::strlen(piece);
        if (rest <= kPieceWidth) {
          std::printf("%s", piece);
          break;
        }
        size_t k = kPieceWidth;
        while (k > 0 && piece[k] != ' ') --k;
        if (k == 0) {
          std::printf("%s", piece);
          break;
        }
        std::printf("%.*s", static_cast<int>(k), piece);
        piece += k;  // the continuation starts with the blank
      }
    }
    std::printf("\n");
  }
}

void FreeOptions(OptionEntry* table) {
  // nulled, so that a second release of the table is harmless
  for (OptionEntry* row = table; row->shortName != nullptr; ++row) {
    delete[] row->value;
    row->value = nullptr;
  }
}

}  // namespace vantor
