// Command lines and option tables for the option parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace vantor {
namespace testing_support {

// A modifiable argument vector (the parser lowers names in place), null
// terminated; element 0 is the program's name.
class ArgVector {
 public:
  explicit ArgVector(const std::vector<std::string>& args) {
    text_.reserve(args.size());
    for (const std::string& a : args) {
      text_.emplace_back(a.begin(), a.end());
      text_.back().push_back('\0');
    }
    for (std::vector<char>& t : text_) ptrs_.push_back(t.data());
    ptrs_.push_back(nullptr);
  }
  int32_t argc() const { return static_cast<int32_t>(text_.size()); }
  char** argv() { return ptrs_.data(); }
  std::string at(size_t i) const { return text_[i].data(); }

 private:
  std::vector<std::vector<char>> text_;
  std::vector<char*> ptrs_;
};

// A copy of a program's option table, its rows up to the terminator, with
// no values and nothing found: parsing into it leaves the program's own
// table as it is, and no copy sees what a parse into another left. The
// values are released with the copy.
class OptionTable {
 public:
  explicit OptionTable(const OptionEntry* program) {
    for (const OptionEntry* row = program;; ++row) {
      rows_.push_back(*row);
      rows_.back().value = nullptr;
      rows_.back().found = 0;
      if (row->shortName == nullptr) break;
    }
  }
  ~OptionTable() { FreeOptions(rows_.data()); }
  OptionTable(const OptionTable&) = delete;
  OptionTable& operator=(const OptionTable&) = delete;

  OptionEntry* get() { return rows_.data(); }
  OptionEntry& operator[](size_t row) { return rows_[row]; }
  size_t rows() const { return rows_.size() - 1; }  // the terminator not counted

 private:
  std::vector<OptionEntry> rows_;
};

}  // namespace testing_support
}  // namespace vantor
