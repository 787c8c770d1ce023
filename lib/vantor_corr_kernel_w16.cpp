// Builds CorrTileBlocks16 from the shared kernel text, 16 lanes wide.
#define CORR_W 16
#define CORR_R kCorrRows16
#define CORR_NB kCorrBlocks16
#define CORR_MR kCorrMaskedRows16
#define CORR_MNB kCorrMaskedBlocks16
#define CORR_KERNEL CorrTileBlocks16
#include "vantor_corr_kernel.inc"
