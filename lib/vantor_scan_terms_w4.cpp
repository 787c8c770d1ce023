// Compiles the shared scan loops at four lanes of doubles.
#define SCAN_LANES 4
#include "vantor_scan_terms.inc"
