// cescan: the soft-threshold scan of a co-expression network, for choosing
// its power and threshold: every gene's connectivity at each power and the
// scale-free fit of the connectivities, and the links cecalc would write at
// each power and threshold, on the correlation pool with no n x n matrix.
// The flow is the shared driver's (app/driver.h); the job is in scan_job.cpp.
#include "scan_job.h"

int main(int argc, char** argv) { return vantor::RunProgram(argc, argv, vantor::CescanProgram()); }
