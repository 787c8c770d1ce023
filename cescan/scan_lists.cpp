#include "scan_lists.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scan_tables.h"
#include "vantor_scan.h"

namespace vantor {

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trimmed(const std::string& text) {
  size_t first = 0, end = text.size();
  while (first < end && IsBlank(text[first])) ++first;
  while (end > first && IsBlank(text[end - 1])) --end;
  return text.substr(first, end - first);
}

// The comma-separated items of `text`, each trimmed; false with the
// problem of an empty list or an empty item.
bool Items(const char* text, std::vector<std::string>& items, std::string& problem) {
  items.clear();
  if (Trimmed(text).empty()) {
    problem = "is empty";
    return false;
  }
  const char* at = text;
  for (;;) {
    const char* comma = std::strchr(at, ',');
    const std::string item = Trimmed(comma == nullptr ? std::string(at) : std::string(at, comma));
    if (item.empty()) {
      problem = "has an empty item";
      return false;
    }
    items.push_back(item);
    if (comma == nullptr) return true;
    at = comma + 1;
  }
}

// A number of an item at `at`, moved past it: digits alone for a power,
// a decimal (digits or '.' first, strtod's syntax) for a threshold.
bool ReadNumber(const char*& at, bool whole, double& v) {
  if (!IsDigit(*at) && (whole || *at != '.')) return false;
  char* end = nullptr;
  errno = 0;
  if (whole) {
    const char* p = at;
    while (IsDigit(*p)) ++p;
    // more digits than any power needs: a value far above the largest
    if (p - at > 12) {
      v = 1e12;
    } else {
      v = static_cast<double>(std::strtoll(at, &end, 10));
    }
    at = p;
    return true;
  }
  v = std::strtod(at, &end);
  if (end == at) return false;
  at = end;
  return true;
}

// An item "A", "-A" (a single negative number), "A-B" or "A-B:S".
struct ItemRange {
  double first = 0, last = 0, step = 0;
  bool range = false, stepped = false;
};

bool ReadItem(const std::string& item, bool whole, ItemRange& r) {
  const char* at = item.c_str();
  const bool negative = *at == '-';
  if (negative) ++at;
  if (!ReadNumber(at, whole, r.first)) return false;
  if (negative) {
    r.first = -r.first;
    r.last = r.first;
    return *at == '\0';
  }
  r.last = r.first;
  if (*at == '-') {
    ++at;
    r.range = true;
    if (!ReadNumber(at, whole, r.last)) return false;
    if (*at == ':') {
      ++at;
      r.stepped = true;
      if (!ReadNumber(at, whole, r.step)) return false;
    }
  }
  return *at == '\0';
}

std::string Shown(const std::string& item) { return "'" + item + "'"; }

std::string Number(double v, const char* format) {
  char text[48];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The problem of a range's ends and step, before its values are made.
bool RangeProblem(const std::string& item, const ItemRange& r, bool whole, std::string& problem) {
  if (!r.range) return false;
  if (r.last < r.first) {
    problem = "has " + Shown(item) + ", whose end is below its start";
    return true;
  }
  if (whole && r.stepped && r.step < 1) {
    problem = "has " + Shown(item) + ", whose step is below 1";
    return true;
  }
  if (!whole && r.stepped && !(r.step > 0 && std::isfinite(r.step))) {
    problem = "has " + Shown(item) + ", whose step is not above 0";
    return true;
  }
  return false;
}

}  // namespace

bool ReadPowerList(const char* text, std::vector<int>& powers, std::string& problem) {
  std::vector<std::string> items;
  powers.clear();
  if (!Items(text, items, problem)) return false;
  const std::string limits = ": powers are 1 to " + std::to_string(kScanMaxPower);
  for (const std::string& item : items) {
    ItemRange r;
    if (!ReadItem(item, true, r)) {
      problem = "has " + Shown(item) + ", which is not N, A-B or A-B:S";
      return false;
    }
    if (!r.stepped) r.step = 1;
    if (RangeProblem(item, r, true, problem)) return false;
    // at most kScanMaxPower values before one is out of range
    for (double v = r.first; v <= r.last; v += r.step) {
      if (v < 1 || v > kScanMaxPower) {
        problem = "holds " + Number(v + 0.0, "%.0f") + limits;
        return false;
      }
      powers.push_back(static_cast<int>(v));
    }
  }
  std::sort(powers.begin(), powers.end());
  powers.erase(std::unique(powers.begin(), powers.end()), powers.end());
  return true;
}

bool ReadThresholdList(const char* text, std::vector<DValue>& thresholds, std::string& problem) {
  std::vector<std::string> items;
  thresholds.clear();
  if (!Items(text, items, problem)) return false;
  const char* const kLimits = ": thresholds are above 0 and at most 1";
  for (const std::string& item : items) {
    ItemRange r;
    if (!ReadItem(item, false, r)) {
      problem = "has " + Shown(item) + ", which is not X, A-B or A-B:S";
      return false;
    }
    if (!r.stepped) r.step = 0.05;
    if (RangeProblem(item, r, false, problem)) return false;
    const double steps = r.range ? std::floor((r.last - r.first) / r.step + 1e-9) : 0;
    if (!(steps < kScanMostThresholds)) {
      problem = "has " + Shown(item) + ", which gives more than " +
                std::to_string(kScanMostThresholds) + " thresholds";
      return false;
    }
    for (double k = 0; k <= steps; ++k) {
      // a range's values as decimals, each read as -s reads it; a single
      // number as given
      const double v = r.range ? std::strtod(Number(r.first + k * r.step, "%.10g").c_str(), nullptr)
                               : r.first;
      // a value too small for a DValue would be a threshold of 0
      if (!(v > 0 && v <= 1) || NarrowToDValue(v) == 0) {
        problem = "holds " + Number(v, "%.10g") + kLimits;
        return false;
      }
      thresholds.push_back(NarrowToDValue(v));
    }
  }
  std::sort(thresholds.begin(), thresholds.end());
  thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
  return true;
}

namespace {

// The items of an ascending list: a run of three or more values that one
// range item gives (`Spans`) becomes that item, any other value stands alone.
template <class Value, class Spans, class Single>
std::string CompactText(const std::vector<Value>& values, Spans spans, Single single) {
  std::string text;
  for (size_t i = 0; i < values.size();) {
    size_t end = i + 1;  // one past the run
    std::string item = single(values[i]);
    for (size_t j = i + 2; j < values.size(); ++j) {
      std::string range;
      if (!spans(values, i, j, range)) break;
      end = j + 1;
      item = range;
    }
    text += (text.empty() ? "" : ",") + item;
    i = end;
  }
  return text;
}

}  // namespace

std::string PowerListText(const std::vector<int>& powers) {
  return CompactText(
      powers,
      [](const std::vector<int>& p, size_t i, size_t j, std::string& range) {
        const int step = p[i + 1] - p[i];
        for (size_t k = i + 1; k <= j; ++k)
          if (p[k] - p[k - 1] != step) return false;
        range = std::to_string(p[i]) + "-" + std::to_string(p[j]);
        if (step != 1) range += ":" + std::to_string(step);
        return true;
      },
      [](int v) { return std::to_string(v); });
}

std::string ThresholdListText(const std::vector<DValue>& thresholds) {
  return CompactText(
      thresholds,
      [](const std::vector<DValue>& t, size_t i, size_t j, std::string& range) {
        // the step as a short decimal; the range must give exactly t[i .. j]
        const double a = std::strtod(ShortestText(t[i]).c_str(), nullptr);
        const double next = std::strtod(ShortestText(t[i + 1]).c_str(), nullptr);
        const std::string step = Number(next - a, "%.6g");
        range = ShortestText(t[i]) + "-" + ShortestText(t[j]);
        range += ":" + step;
        std::vector<DValue> made;
        std::string problem;
        return ReadThresholdList(range.c_str(), made, problem) && made.size() == j - i + 1 &&
               std::equal(made.begin(), made.end(), t.begin() + i);
      },
      ShortestText);
}

}  // namespace vantor
