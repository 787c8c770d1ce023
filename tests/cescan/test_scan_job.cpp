// cescan's job on generated tables: its links table against cecalc's own
// link counting at each power and threshold, its files the same bytes for
// every thread count, and a result that cannot be written.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cescan_options.h"
#include "scan_job.h"
#include "scan_settings.h"
#include "support/files.h"
#include "support/gene_table.h"
#include "vantor_links.h"
#include "vantor_table.h"

namespace {

using vantor::GeneTable;
using vantor::ScanSettings;
using vantor::testing_support::ReadFile;
using vantor::testing_support::TempPath;

// Settings of a run into fresh temporary names.
void Into(ScanSettings& s, const std::string& tag) {
  s.run.infile = "generated";
  s.fitPath = TempPath(tag + "_fit");
  s.cutsPath = TempPath(tag + "_cuts");
}

// What one run leaves, held in memory: RunJob's answer, the bytes of the two tables as read back,
// and standard output.
struct Written {
  bool ok = false;
  std::string fit, cuts, out;
};

// Reads both tables back before deleting them, so a caller can compare two runs as strings. A
// picture is deleted unread, which is why the thread-count test repeats these steps itself instead
// of calling this.
Written RunScan(const ScanSettings& s, const GeneTable& table) {
  Written w;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  w.ok = s.RunJob(table);
  w.out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  w.fit = ReadFile(s.fitPath);
  w.cuts = ReadFile(s.cutsPath);
  std::remove(s.fitPath.c_str());
  std::remove(s.cutsPath.c_str());
  if (!s.plotPath.empty()) std::remove(s.plotPath.c_str());
  return w;
}

// The links and linked genes cecalc -p power -s threshold writes.
void CecalcCounts(const GeneTable& table, vantor::CorrMethod method, int power, float threshold,
                  uint64_t& links, uint64_t& genes) {
  vantor::RowLinksOwner rows(table.n());
  vantor::CorrLinksSink sink(rows.rows);
  vantor::CorrRun run = vantor::CorrRun::For(table.genes(), table.n(), 3, power, threshold);
  // For is not given the method, so it has to be set here before the pool runs; otherwise both
  // rounds of the links test would count with the same one.
  run.method = method;
  vantor::RunCorrPool(run, {&sink});
  // Starts all zero. The genes total below sums these bytes, so it is a count only as long as a
  // linked gene is marked 1.
  std::vector<uint8_t> linked(table.n());
  vantor::MarkLinkedGenes(rows.rows, table.n(), linked.data());
  links = genes = 0;
  for (uint64_t r = 0; r < table.n(); ++r) links += rows.rows[r].count;
  for (uint8_t l : linked) genes += l;
}

// every line of the links table is cecalc's count at its power and threshold
TEST(ScanJobTest, LinksTableIsCecalcsCounts) {
  const GeneTable table(vantor::testing_support::TableWithConstants(90, 12, 0.15, true, 7));
  for (vantor::CorrMethod method : {vantor::CorrMethod::kPearson, vantor::CorrMethod::kSpearman}) {
    ScanSettings s;
    Into(s, "cuts");
    s.corr.method = method;
    s.grid.powers = {1, 3, 7};
    s.grid.thresholds = {0.05f, 0.3f, 0.5f, 0.85f};
    const Written w = RunScan(s, table);
    ASSERT_TRUE(w.ok);
    std::istringstream lines(w.cuts);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ("power\tthreshold\tcut\tlinks\tlinked_genes", line);
    size_t rows = 0;
    for (; std::getline(lines, line); ++rows) {
      int power = 0;
      float threshold = 0, cut = 0;
      unsigned long long links = 0, genes = 0;
      ASSERT_EQ(5, std::sscanf(line.c_str(), "%d\t%f\t%f\t%llu\t%llu", &power, &threshold, &cut,
                               &links, &genes))
          << line;
      // Exact float equality: the printed threshold and cut must read back to the very floats the
      // scan used, not just to close ones.
      EXPECT_EQ(vantor::CorrCut(threshold, power), cut) << line;
      uint64_t wantLinks = 0, wantGenes = 0;
      CecalcCounts(table, method, power, threshold, wantLinks, wantGenes);
      EXPECT_EQ(wantLinks, links) << line;
      EXPECT_EQ(wantGenes, genes) << line;
    }
    // Three powers times four thresholds. Without this count a table with no rows would pass,
    // since the loop would compare nothing.
    EXPECT_EQ(12u, rows);
    EXPECT_NE(std::string::npos, w.out.find("threshold         cut         links  linked genes"));
  }
}

// the fit, the links and the picture are the same bytes for any thread count
TEST(ScanJobTest, SameBytesForEveryThreadCount) {
  const GeneTable table(vantor::testing_support::TableWithConstants(150, 20, 0.1, false, 11));
  Written first;
  std::string firstPlot;
  // 1 has to come first: its run is kept as the reference that those with 7 and 64 threads are
  // compared with.
  for (int threads : {1, 7, 64}) {
    ScanSettings s;
    Into(s, "threads");
    s.run.threads = threads;
    s.grid.network = vantor::NetworkType::kSigned;
    s.plotPath = TempPath("plot") + ".svg";
    const std::string plotPath = s.plotPath;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(s.RunJob(table));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    const Written w = {true, ReadFile(s.fitPath), ReadFile(s.cutsPath), out};
    const std::string plot = ReadFile(plotPath);
    for (const std::string& path : {s.fitPath, s.cutsPath, plotPath}) std::remove(path.c_str());
    // One heading and 15 power rows, from a grid whose powers are left at their defaults. This and
    // the next check keep empty results from passing as equal.
    ASSERT_EQ(16u, std::count(w.fit.begin(), w.fit.end(), '\n'));
    ASSERT_NE(std::string::npos, plot.find("</svg>"));
    if (threads == 1) {
      first = w;
      firstPlot = plot;
      continue;
    }
    EXPECT_EQ(first.fit, w.fit) << threads;
    EXPECT_EQ(first.cuts, w.cuts) << threads;
    EXPECT_EQ(first.out, w.out) << threads;
    EXPECT_EQ(firstPlot, plot) << threads;
  }
}

// a result that cannot be created: reported, false, and no other result left
TEST(ScanJobTest, UnwritableResultLeavesNone) {
  const GeneTable table(vantor::testing_support::TableWithConstants(20, 8, 0, false, 3));
  ScanSettings s;
  Into(s, "fail");
  // Only the fit's path is spoilt, by a folder this test does not create. The links path stays as
  // Into set it, so the last check shows whether a failed fit leaves a links table behind.
  s.fitPath = TempPath("nofolder") + "/x.fit";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(s.RunJob(table));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, out.find("ERROR: problems with writing results! Check")) << out;
  EXPECT_EQ(std::string::npos, out.find("links at power")) << out;
  EXPECT_NE(std::string::npos, err.find("x.fit")) << err;
  EXPECT_TRUE(ReadFile(s.cutsPath).empty());
}

// The bytes a gzip file holds.
std::string Gunzip(const std::string& packed) {
  // Zeroed so that zalloc, zfree and opaque are null, which makes zlib use its own allocator;
  // inflateInit2 reads them.
  z_stream z{};
  // Adding 16 makes zlib accept only a gzip wrapper, so a plain or zlib-wrapped file ends in an
  // error and an empty string.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
  std::string out;
  char buffer[4096];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  // Inflates in pieces of 4096 bytes: 10000 bytes come out as 4096, 4096 and 1808. Z_OK means
  // there may be more; input that runs out early gives Z_BUF_ERROR, so a truncated file ends the
  // loop too.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  // Anything short of a finished stream gives an empty string, which cannot equal a table that has
  // its heading.
  return status == Z_STREAM_END ? out : "";
}

// a result named *.gz is a gzip file of the plain result's bytes
TEST(ScanJobTest, GzipNames) {
  const GeneTable table(vantor::testing_support::TableWithConstants(30, 8, 0.1, false, 5));
  ScanSettings plain, packed;
  Into(plain, "plain");
  Into(packed, "packed");
  packed.fitPath += ".gz";
  packed.cutsPath += ".gz";
  const Written a = RunScan(plain, table), b = RunScan(packed, table);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.fit, Gunzip(b.fit));
  EXPECT_EQ(a.cuts, Gunzip(b.cuts));
}

}  // namespace
