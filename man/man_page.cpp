/*
 * Turns an option table and its manual lines into roff and sets the result, with the banner's
 * version, into a page template. ManOptions passes names and texts through RoffText, while
 * FillTemplate inserts what it is given as it stands, so escaping has to come first.
 */
#include "man_page.h"

#include <cctype>
#include <cstring>

namespace vantor {

std::string RoffText(const std::string& text) {
  std::string roff;
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    // The hyphen of "cecalc-mpi" follows a letter and stays; both of "--threads" are escaped, the
    // second because it follows a hyphen.
    const bool inWord = k > 0 && std::isalnum(static_cast<unsigned char>(text[k - 1]));
    if (c == '\\')
      roff += "\\e";
    else if (c == '-' && !inWord)
      roff += "\\-";  // an option or a minus sign; soft-threshold keeps its hyphen
    else
      roff += c;
  }
  // \& prints nothing, but it keeps the line from starting with a control character.
  if (!roff.empty() && (roff[0] == '.' || roff[0] == '\'')) roff.insert(0, "\\&");
  return roff;
}

namespace {

std::string OptionTag(const OptionEntry& row, const char* value) {
  std::string tag;
  if (row.shortName[0] != '\0') tag = "\\fB" + RoffText(row.shortName) + "\\fR";
  if (row.longName != nullptr && row.longName[0] != '\0') {
    if (!tag.empty()) tag += ", ";
    tag += "\\fB" + RoffText(row.longName) + "\\fR";
  }
  if (row.takesValue != 0 && value != nullptr && value[0] != '\0') {
    // a short option takes its value from the next argument, a long one after its '='
    tag += "\\fI" + RoffText(value) + "\\fR";
  }
  return tag;
}

}  // namespace

std::string ManOptions(const OptionEntry* table, const char* const (*manual)[3]) {
  std::string roff;
  for (size_t k = 0; table[k].shortName != nullptr; ++k) {
    // Rows pair by index alone, so the manual must keep the table's order and have a line for each
    // row.
    const char* const* line = manual[k];
    roff += ".TP\n" + OptionTag(table[k], line[0]) + "\n" + RoffText(line[1]) + "\n";
    if (line[2][0] != '\0') roff += ".br\nDefault: " + RoffText(line[2]) + ".\n";
  }
  return roff;
}

std::string BannerVersion(const char* title) {
  // where PrintVersion finds it
  const char* version = nullptr;
  // Each match moves the search on by four, so the last "Ver " wins; a null title skips the loop.
  for (const char* at = title; at != nullptr && (at = std::strstr(at, "Ver ")) != nullptr; at += 4)
    version = at + 4;
  return version == nullptr ? std::string() : std::string(version);
}

std::string FillTemplate(const std::string& text, const std::string& options,
                         const std::string& version) {
  const std::string kOptions = "@OPTIONS@", kVersion = "@VERSION@";
  std::string page;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool lastLine = end == std::string::npos;
    if (lastLine) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line == kOptions) {
      page += options;
    } else {
      // The search resumes after the inserted version, which is therefore never scanned itself.
      for (size_t at = line.find(kVersion); at != std::string::npos;
           at = line.find(kVersion, at + version.size()))
        line.replace(at, kVersion.size(), version);
      page += line;
      if (!lastLine) page += '\n';
    }
    // After a last line without a newline this is text.size() + 1, which ends the loop.
    start = end + 1;
  }
  return page;
}

}  // namespace vantor
