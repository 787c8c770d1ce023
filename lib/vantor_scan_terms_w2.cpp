// Compiles the shared loops at two lanes and hands callers the set that fits their vector width.
#define SCAN_LANES 2
#include "vantor_scan_terms.inc"

namespace vantor {

ScanTerms ScanTermsFor(unsigned width) {
  // A width counts floats and a suffix doubles, so 16 takes the 8-lane loops.
  if (width == 16) return ScanTerms{ScanBase8, ScanLargest8, ScanSlots8, ScanPowers8};
  if (width == 8) return ScanTerms{ScanBase4, ScanLargest4, ScanSlots4, ScanPowers4};
  return ScanTerms{ScanBase2, ScanLargest2, ScanSlots2, ScanPowers2};
}

}  // namespace vantor
