// Compiles the shared scan loops at eight lanes of doubles.
#define SCAN_LANES 8
#include "vantor_scan_terms.inc"
