// cecalc: the correlation (Pearson, Spearman or bicor) of every pair of genes on a
// pool of threads; writes the linked pairs and the rows of the linked genes. The
// flow is the shared driver's (app/driver.h); the job is in
// coexpression_job.cpp, the pool in corr_tile_pool.cpp.
#include "coexpression_job.h"

int main(int argc, char** argv) { return vantor::RunProgram(argc, argv, vantor::CecalcProgram()); }
