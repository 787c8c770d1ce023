// Builds the 8-lane correlation kernel, CorrBlocks8, from the shared kernel body.
#define CORR_W 8
#define CORR_KERNEL CorrBlocks8
#include "corr_kernel.inc"
