// Builds the 16-lane correlation kernel, CorrBlocks16, from the shared kernel body.
#define CORR_W 16
#define CORR_KERNEL CorrBlocks16
#include "corr_kernel.inc"
