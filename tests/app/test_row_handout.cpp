// The rows of an MPI job as rank 0 hands them out and the other ranks cut
// their batches into tiles, without MPI: "ranks" here are threads that ask
// one hand-out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "row_handout.h"
#include "support/double_corr.h"
#include "vantor_corr_pool.h"
#include "vantor_libdata.h"

using namespace vantor;

namespace {

// Every row handed out once, in ascending batches, to takers that ask at
// once; a batch's pairs stay within what one message may carry back.
TEST(RowHandoutTest, EveryRowOnceAndBatchesWithinAMessage) {
  struct Case {
    uint64_t n, threads, ranks, takers;
  };
  const Case cases[] = {{1, 1, 1, 1}, {2, 4, 2, 2}, {997, 5, 3, 3}, {20000, 64, 4, 4},
                        {3000000, 8, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    RowHandout handout(c.n);
    std::vector<uint8_t> seen(c.n, 0);
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> batches(c.takers);
    std::vector<std::thread> takers;
    for (uint64_t t = 0; t < c.takers; ++t)
      takers.emplace_back([&, t] {
        uint64_t first = 0, count;
        // a rank's answers and rank 0's own tiles, mixed
        while ((count = t % 2 ? handout.Take(3, first)
                              : handout.TakeForRank(c.threads, c.ranks, 512, first)) > 0)
          batches[t].push_back({first, count});
      });
    for (std::thread& t : takers) t.join();
    for (const auto& mine : batches)
      for (size_t b = 0; b < mine.size(); ++b) {
        const uint64_t first = mine[b].first, count = mine[b].second;
        ASSERT_GE(count, 1u);
        if (b > 0) {
          EXPECT_GT(first, mine[b - 1].first);
        }
        EXPECT_LE(count * (c.n - 1 - first), (uint64_t(1) << 29) + c.n);
        for (uint64_t r = first; r < first + count; ++r) ++seen[r];
      }
    for (uint64_t r = 0; r < c.n; ++r) ASSERT_EQ(seen[r], 1) << "row " << r;
    EXPECT_EQ(handout.HandedOut(), c.n);
    uint64_t first;
    EXPECT_EQ(handout.TakeForRank(c.threads, c.ranks, 512, first), 0u);
  }
}

// Marks each finished row in the message, as a rank's results would go.
struct MarkRows : RowWork {
  const CorrRun* run = nullptr;
  CorrSink* sink = nullptr;
  void Compute(CorrRowSource& source) override { RunCorrPool(*run, source, {sink}); }
  void Pack(uint64_t row, std::vector<char>& out) override {
    const size_t at = out.size();
    out.resize(at + sizeof row);
    std::memcpy(out.data() + at, &row, sizeof row);
  }
};

// A "rank" whose batches come straight from the hand-out, with the rows
// finished since its last request; small batches, so that the tiles of one
// batch are cut short at its end.
struct AskHandout : BatchRows {
  RowHandout& handout;
  std::vector<uint8_t>& cameBack;  // per row: how often its results came back
  uint64_t batch;
  uint64_t asks = 0;
  AskHandout(RowWork& work, RowHandout& h, std::vector<uint8_t>& f, uint64_t b)
      : BatchRows(work), handout(h), cameBack(f), batch(b) {}
  void Ask(std::vector<char>& message, uint64_t& first, uint64_t& count) override {
    for (size_t at = 0; at + sizeof(uint64_t) <= message.size(); at += sizeof(uint64_t)) {
      uint64_t row;
      std::memcpy(&row, message.data() + at, sizeof row);
      ++cameBack[row];
    }
    message.clear();
    ++asks;
    count = handout.Take(batch, first);
  }
};

// Two "ranks" sharing the rows compute every cell that one pool over all
// rows computes, to the bit, and every row's results come back once.
TEST(RowHandoutTest, RanksTogetherComputeWhatOnePoolDoes) {
  const uint64_t n = 157;
  Gene* genes = testing_support::SixteenthsGenes(static_cast<UValue>(n), 23, 0.1, 7);
  std::vector<DValue> want(n * n, 0), got(n * n, 0);
  {
    CorrValuesSink all(want.data());
    RunCorrPool(CorrRun::For(genes, n, 3, 1, 0.5f), {&all});
  }
  RowHandout handout(n);
  const CorrRun run = CorrRun::For(genes, n, 2, 1, 0.5f);
  std::vector<std::vector<uint8_t>> finished(2, std::vector<uint8_t>(n, 0));
  std::vector<uint64_t> asks(2);
  std::vector<std::thread> ranks;
  for (int r = 0; r < 2; ++r)
    ranks.emplace_back([&, r] {
      MarkRows work;
      work.run = &run;
      CorrValuesSink own(got.data());  // each rank's pool its own sink, one matrix
      work.sink = &own;
      AskHandout source(work, handout, finished[r], r == 0 ? 5 : 1);
      work.Compute(source);
      uint64_t first = 0, count = 0;
      source.Ask(source.finished(), first, count);  // the last message
      EXPECT_EQ(count, 0u);
      asks[r] = source.asks;
    });
  for (std::thread& t : ranks) t.join();
  EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(DValue)));
  for (uint64_t row = 0; row < n; ++row)
    ASSERT_EQ(finished[0][row] + finished[1][row], 1) << "row " << row;
  EXPECT_GT(asks[0], 1u);
  EXPECT_GT(asks[1], 1u);
  FreeGenes(genes);
}

}  // namespace
