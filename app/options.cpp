#include "options.h"

#include <cctype>
#include <cstdio>
#include <cstring>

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

}  // namespace

void ParseOptions(int32_t argc, char** argv, OptionEntry* table) {
  for (int32_t i = 0; i < argc; ++i) {
    char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-') continue;
    LowerName(arg);
    for (OptionEntry* row = table; row->shortName != nullptr; ++row) {
      if (std::strcmp(arg, row->shortName) == 0) {
        row->found = 1;
        // A value option that ends the vector counts as found, value unchanged.
        if (row->takesValue != 0 && i + 1 < argc) SetValue(*row, argv[++i]);
        break;
      }
      size_t len = std::strlen(row->longName);
      if (std::strncmp(arg, row->longName, len) == 0) {
        row->found = 1;
        if (row->takesValue != 0 && arg[len] != '\0') SetValue(*row, arg + len);
        break;
      }
    }
  }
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
  for (OptionEntry* row = table; row->shortName != nullptr; ++row)
    delete[] row->value;
}

}  // namespace vantor
