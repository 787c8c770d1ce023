// The MPI programs' collective pieces, run by every rank of an mpirun job
// (CTest starts three): what rank 0 holds after them.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mpi_job.h"

using namespace vantor;

namespace {

// Rank 0's bytes reach every rank whole, in pieces that split them
// unevenly; an empty file is shared as empty.
TEST(MpiJobTest, RankZerosBytesReachEveryRank) {
  for (uint64_t size : {uint64_t(0), uint64_t(1), uint64_t(1000)}) {
    InputBytes bytes;
    if (MpiRank() == 0) {
      bytes.Reserve(size);
      bytes.Resize(size);
      for (uint64_t x = 0; x < size; ++x) bytes.data()[x] = static_cast<char>(x * 7 + 3);
    }
    // every rank takes part in every collective: a failure is only noted
    EXPECT_TRUE(ShareBytes(bytes, 7));
    uint64_t wrong = bytes.size() == size ? 0 : 1;
    for (uint64_t x = 0; x < size && wrong == 0; ++x)
      if (bytes.data()[x] != static_cast<char>(x * 7 + 3)) wrong = x + 1;
    EXPECT_EQ(wrong, 0u) << "size " << size;
  }
}

// Rank 0 holds the sum of every rank's values (carried past 64 bits) and
// the largest floats, whatever the pieces; the others keep their own.
TEST(MpiJobTest, RankZeroHoldsTheSumsAndMaximaOfEveryRank) {
  const int rank = MpiRank(), ranks = MpiRanks();
  const uint64_t count = 1001;
  // rank r's values: the wide ones past 64 bits, some floats -1 (no pair)
  auto wideOf = [](int r, uint64_t x) {
    return (static_cast<unsigned __int128>(x + 1) << 63) + static_cast<unsigned>(r) * 977u + x;
  };
  auto narrowOf = [](int r, uint64_t x) {
    return (uint64_t(1) << 40) * static_cast<unsigned>(r + 1) + x;
  };
  auto largestOf = [](int r, uint64_t x) {
    return (x + static_cast<unsigned>(r)) % 3 == 0 ? -1.0f
                                                   : 0.001f * static_cast<float>(r * 100 + x % 97);
  };
  for (uint64_t piece : {uint64_t(1), uint64_t(64), uint64_t(5000)}) {
    std::vector<unsigned __int128> wide(count);
    std::vector<uint64_t> narrow(count);
    std::vector<float> largest(count);
    for (uint64_t x = 0; x < count; ++x) {
      wide[x] = wideOf(rank, x);
      narrow[x] = narrowOf(rank, x);
      largest[x] = largestOf(rank, x);
    }
    SumAtRankZero(wide.data(), count, piece);
    SumAtRankZero(narrow.data(), count, piece);
    MaxAtRankZero(largest.data(), count, piece);
    uint64_t wrong = 0;  // noted, not asserted: every rank takes part in every piece
    for (uint64_t x = 0; x < count; ++x) {
      unsigned __int128 wantWide = wideOf(rank, x);
      uint64_t wantNarrow = narrowOf(rank, x);
      float wantLargest = largestOf(rank, x);
      for (int r = 1; rank == 0 && r < ranks; ++r) {
        wantWide += wideOf(r, x);
        wantNarrow += narrowOf(r, x);
        wantLargest = std::max(wantLargest, largestOf(r, x));
      }
      wrong += wide[x] != wantWide;
      wrong += narrow[x] != wantNarrow;
      wrong += largest[x] != wantLargest;
    }
    EXPECT_EQ(wrong, 0u) << "piece " << piece;
  }
}

// The worst status wins everywhere; rank 0's flag is everyone's, and so is
// its text.
TEST(MpiJobTest, StatusesAndRankZerosValues) {
  const int rank = MpiRank();
  EXPECT_EQ(Agree(rank == MpiRanks() - 1 ? 2 : 0), 2);
  EXPECT_EQ(FromRankZero(rank == 0 ? 41 : rank), 41);
  std::string text = rank == 0 ? std::string("tab\tpath/with spaces") : std::string(rank, 'x');
  FromRankZero(text);
  EXPECT_EQ(text, "tab\tpath/with spaces");
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  TakeMpiRank();
  const int failed = RUN_ALL_TESTS();
  int anyFailed = failed;
  MPI_Allreduce(&failed, &anyFailed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return anyFailed;
}
