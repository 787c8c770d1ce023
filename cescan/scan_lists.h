// The lists that --powers and --thresholds take: comma-separated items, each
// a number N, a range A-B (by 1 for powers, by 0.05 for thresholds) or a
// range with its step A-B:S; and the compact text of a list again.
#pragma once

#include <string>
#include <vector>

#include "vantor_const.h"

namespace vantor {

// The most thresholds one item may give: each is a cut the scan counts.
const size_t kScanMostThresholds = 1000;

// The powers of `text`, ascending and distinct, each 1 to kScanMaxPower.
// False with `problem`, what follows "powers 'TEXT' " in the diagnostic:
// "is empty", "has an empty item", "has '2x', which is not N, A-B or A-B:S",
// "holds 0: powers are 1 to 100", "has '5-3', whose end is below its start",
// "has '1-9:0', whose step is below 1". Safe on any text.
bool ReadPowerList(const char* text, std::vector<int>& powers, std::string& problem);

// The thresholds of `text` as DValue, ascending and distinct, each in (0, 1],
// each read as cecalc reads -s (strtod, then the nearest DValue); a range's
// values are A + k S for k = 0, 1, ... up to B (within 1e-9 of a step),
// each formatted "%.10g" and read back, so that 0.5-0.95:0.05 gives the
// DValues of 0.5, 0.55, ..., 0.95. Problems as ReadPowerList's, with "holds
// 0: thresholds are above 0 and at most 1", "whose step is not above 0" and
// "has '0.1-1:1e-9', which gives more than 1000 thresholds".
bool ReadThresholdList(const char* text, std::vector<DValue>& thresholds, std::string& problem);

// An ascending list as the shortest text of items that reads back to it,
// runs of three or more equal steps as ranges: "1-10,12-20:2",
// "0.5-0.95:0.05"; each threshold as its shortest decimal (ShortestText).
std::string PowerListText(const std::vector<int>& powers);
std::string ThresholdListText(const std::vector<DValue>& thresholds);

}  // namespace vantor
