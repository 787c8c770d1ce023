// micalc: the normalised mutual information of every pair of genes, written
// as a text matrix. The flow is the shared driver's (app/driver.h); the job
// is in matrix_job.cpp.
#include "matrix_job.h"

int main(int argc, char** argv) { return vantor::RunProgram(argc, argv, vantor::MicalcProgram()); }
