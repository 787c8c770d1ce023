// A program of the shared flow (driver.h) over the processes of an MPI job,
// each with its own thread pool: cecalc-mpi and cescan-mpi. Rank 0 alone
// reads the table, whose bytes it broadcasts, prints and writes the files;
// it hands the rows out on demand (row_handout.h) and gathers what the
// other ranks make of them.
//
// Failures: a load failure, a refused or failing result path end every rank
// with the program's message (from rank 0) and status. A rank that dies or
// runs out of memory while rows are out ends the whole job through MPI with
// a non-zero status; the result files are only created once every row is
// in, so no such run leaves a result behind.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver.h"
#include "row_handout.h"
#include "vantor_input.h"

namespace vantor {

// This process's rank and the job's size, as TakeMpiRank read them once MPI
// was set up (MpiProgramMain does both).
int MpiRank();
int MpiRanks();
void TakeMpiRank();

// The worst status over all ranks.
int Agree(int status);
// Rank 0's value of `flag` on every rank.
int FromRankZero(int flag);
// Rank 0's `text` on every rank.
void FromRankZero(std::string& text);

// Rank 0's bytes on every rank, `piece` bytes a message at most (below
// MPI's count limit); false on every rank when one of them has no room for
// them.
bool ShareBytes(InputBytes& bytes, uint64_t piece = uint64_t(1) << 30);

// Rank 0's array summed (or its maximum taken, for the floats) with the
// same array of every other rank, `piece` values a message at most (below
// MPI's count limit); the others' arrays are left as they are.
const uint64_t kReducePiece = uint64_t(1) << 22;
void SumAtRankZero(unsigned __int128* values, uint64_t count, uint64_t piece = kReducePiece);
void SumAtRankZero(uint64_t* values, uint64_t count, uint64_t piece = kReducePiece);
void MaxAtRankZero(float* values, uint64_t count, uint64_t piece = kReducePiece);

// Every row 0 .. n-1 computed once on some rank by `work`: rank 0 hands
// them out on demand to its own pool, on a thread of its own, and to the
// other ranks, sizing each answer for ranks of `threads` threads (rank 0's),
// and takes the rows' results back (RowWork::Unpack); the other ranks
// compute what they are given. A rank that cannot hold what comes back, or
// that is sent damaged rows, ends the job. May throw std::bad_alloc.
void ShareRows(RowWork& work, uint64_t n, UValue threads);

// What an MPI program adds to its program's flow.
class MpiJob {
 public:
  virtual ~MpiJob() {}
  // Rank 0's settings as every rank needs them: `settings` is filled on
  // rank 0 (TakeSettings), fresh on the others; `input` is rank 0's input
  // path on every rank, alive for the run.
  virtual void Share(ProgramSettings& settings, const char* input) = 0;
  // The job on every rank once the table is loaded everywhere and rank 0
  // has accepted the results; rank 0's value is the run's: false after it
  // has reported a result that could not be written. May throw
  // std::bad_alloc.
  virtual bool Run(const ProgramSettings& settings, const GeneTable& table) = 0;
};

// The whole flow on every rank of an MPI job: rank 0's command line is the
// run's; `name` is the program's own ("cecalc-mpi"), which its version line
// and its failures of the job itself name, while all else speaks as
// `program` does. MPI is set up and finished here; the exit status.
int MpiProgramMain(int argc, char** argv, const char* name, const Program& program, MpiJob& job);

}  // namespace vantor
