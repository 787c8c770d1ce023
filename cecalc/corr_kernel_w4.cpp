// Builds the 4-lane correlation kernel, CorrBlocks4, from the shared kernel body.
#define CORR_W 4
#define CORR_KERNEL CorrBlocks4
#include "corr_kernel.inc"
