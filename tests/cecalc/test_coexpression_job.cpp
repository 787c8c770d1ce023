// cecalc's job, from the genes to both result files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "coexpression_job.h"
#include "corr_pool.h"
#include "driver.h"
#include "result_matrix.h"
#include "result_space.h"
#include "support/files.h"
#include "support/gene_table.h"
#include "writers.h"

using namespace vantor;
using namespace vantor::testing_support;

// The whole cecalc job, which keeps no matrix, against the matrix path
// (CalcCorrMatrixThreaded, then WriteLinks and WriteFiltered) on generated
// tables: both files byte for byte, at every thread count.
TEST(LinkRowsPoolTest, JobFilesEqualTheMatrixPath) {
  const std::string ce = TempPath("job.ce"), flt = TempPath("job.flt");
  const std::string refCe = TempPath("matrix.ce"), refFlt = TempPath("matrix.flt");
  struct Case {
    UValue n, K;
    double missing;
    bool specials;  // constant genes, infinities, NaN flagged valid
  };
  // A single gene has no pair, so the first table checks the files of a job without links.
  const Case tables[] = {{1, 5, 0.0, false}, {40, 3, 0.0, true},   {130, 12, 0.05, true},
                         {257, 40, 0.0, false}, {300, 6, 0.3, true}};
  const float thresholds[] = {0.0f, 0.5f, 0.95f, 1.0f};
  const int powers[] = {1, 2, -1, -2, 3};
  // Runs on across the tables instead of starting again at each. With 4 thresholds and 5 powers,
  // the first table takes 1, 2, -1, -2 and the second begins at 3; over the 5 tables each
  // threshold meets each power exactly once. Adding a table or a threshold changes that pairing.
  unsigned setting = 0;
  for (const Case& c : tables) {
    TableShape shape = {c.n, c.K, c.missing, c.specials, 900 + c.n};
    Gene* genes = RandomGenes(shape);
    for (float threshold : thresholds) {
      const int power = powers[setting++ % 5];
      CValue** m = NewResultMatrix(c.n);
      std::vector<CValue> count(c.n);
      std::vector<DValue> weight(c.n);
      CalcCorrMatrixThreaded(2, genes, count.data(), weight.data(), c.n, power, threshold, m);
      ASSERT_TRUE(WriteLinks(refCe.c_str(), genes, c.n, m));
      ASSERT_TRUE(WriteFiltered(refFlt.c_str(), genes, c.n, m));
      // The matrix can go once both reference files are written; from here on their text is the
      // reference for all four thread counts.
      FreeResultMatrix(m, c.n);
      const std::string links = ReadFile(refCe), table = ReadFile(refFlt);
      // 64 threads are more than the genes of the first two tables, so some threads have no row of
      // their own to take.
      for (int threads : {1, 2, 7, 64}) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " threshold " << threshold
                                          << " power " << power << " threads " << threads);
        RunSettings s;
        s.threads = threads;
        s.power = power;
        s.threshold = threshold;
        s.outfile = const_cast<char*>(ce.c_str());
        s.outffile = const_cast<char*>(flt.c_str());
        ASSERT_TRUE(CoexpressionJob(s, CorrChoice(), genes, c.n));
        // Compared with == inside EXPECT_TRUE so that a mismatch does not print two whole files.
        EXPECT_TRUE(ReadFile(ce) == links);
        EXPECT_TRUE(ReadFile(flt) == table);
      }
    }
    FreeGenes(genes);
  }
  for (const std::string& p : {ce, flt, refCe, refFlt}) std::remove(p.c_str());
}

// Link and gene take their plural separately: one is singular, zero is plural. Counts are grouped
// by commas in threes, and the time is rounded to two places, so 0.001 shows as 0.00 and 12.345 as
// 12.35.
TEST(CoexpressionJobTest, ClosingLines) {
  const struct {
    uint64_t links, genes;
    const char *ce, *flt;
    double seconds;
    const char* line;
  } kCases[] = {
      {11117, 1204, "x.ce", "x.flt", 0.09, "11,117 links among 1,204 genes -> x.ce, x.flt (0.09 s)"},
      {1, 2, "a.ce", "a.flt", 0.001, "1 link among 2 genes -> a.ce, a.flt (0.00 s)"},
      {0, 0, "standard output", "a.flt", 12.345,
       "0 links among 0 genes -> standard output, a.flt (12.35 s)"},
      {3, 1, "x.ce", "standard output", 1, "3 links among 1 gene -> x.ce, standard output (1.00 s)"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(CecalcClosingLine(c.links, c.genes, c.ce, c.flt, c.seconds), c.line);
}

namespace {

// The settings point into the caller's strings and do not own them, so both strings must outlive
// the returned value; a temporary must not be passed. Threads and power keep their defaults.
RunSettings JobSettings(const std::string& ce, const std::string& flt) {
  RunSettings s;
  s.threshold = 0.5f;
  s.outfile = const_cast<char*>(ce.c_str());
  s.outffile = const_cast<char*>(flt.c_str());
  return s;
}

// Counts line ends. Both result files begin with a header line, which is why callers take one off.
size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

}  // namespace

// The closing line counts the links and the genes of the filtered table, and
// names the results, "standard output" for one that fell back to it.
TEST(CoexpressionJobTest, AJobThatCompletesSaysWhatItWrote) {
  TableShape shape = {60, 8, 0.0, false, 60};
  Gene* genes = RandomGenes(shape);
  const std::string ce = TempPath("closing.ce"), flt = TempPath("closing.flt");
  // The directory is never made, so this path cannot be opened and the job has to fall back.
  const std::string nowhere = TempPath("no_such_dir") + "/x.ce";
  const RunSettings s = JobSettings(ce, flt);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(CoexpressionJob(s, CorrChoice(), genes, 60));
  const std::string said = ::testing::internal::GetCapturedStderr();
  const size_t links = Lines(ReadFile(ce)) - 1, linked = Lines(ReadFile(flt)) - 1;
  // More than one link makes both nouns plural, as the pattern below expects. The pattern also has
  // no thousands comma, so the table must give fewer than 1,000 links out of its 1,770 pairs.
  ASSERT_GT(links, 1u);
  const std::string counts = std::to_string(links) + " links among " + std::to_string(linked) +
                             " genes -> ";
  const std::string name = ProgramName();
  // Only the time varies between runs. The match covers all of stderr, so a job without trouble
  // must say nothing but this line.
  EXPECT_TRUE(std::regex_match(said, std::regex(name + ": " + counts + ce + ", " + flt +
                                                " \\([0-9]+\\.[0-9]{2} s\\)\n")))
      << said;
  const RunSettings fallback = JobSettings(nowhere, flt);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(CoexpressionJob(fallback, CorrChoice(), genes, 60));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  // The links that would have gone to the file arrive on standard output, header included.
  EXPECT_EQ(Lines(::testing::internal::GetCapturedStdout()), links + 1);
  // The fallback may put other lines first. The search starts before the final newline and so
  // finds the end of the line before the last; if there is none, npos + 1 is 0 and the whole text
  // is taken.
  const std::string last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(last, std::regex(name + ": " + counts + "standard output, " + flt +
                                                " \\([0-9]+\\.[0-9]{2} s\\)\n")))
      << lines;
  std::remove(ce.c_str());
  std::remove(flt.c_str());
  FreeGenes(genes);
}

// Both files are opened and their room reserved before either is written:
// a filtered table beyond the file size limit leaves neither file, and the
// failure names it and both sizes.
TEST(CoexpressionJobTest, AResultThatCannotFitIsRefusedBeforeEitherIsWritten) {
  TableShape shape = {60, 40, 0.0, false, 61};
  Gene* genes = RandomGenes(shape);
  const std::string dir = TempPath("refused");
  // A directory of its own lets the emptiness check at the end catch any file left behind,
  // whatever its name.
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  const std::string ce = dir + "/x.ce", flt = dir + "/x.flt";
  const RunSettings s = JobSettings(ce, flt);
  // the sizes, from a run without a limit
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(CoexpressionJob(s, CorrChoice(), genes, 60));
  ::testing::internal::GetCapturedStderr();
  const uint64_t ceBytes = ReadFile(ce).size(), fltBytes = ReadFile(flt).size();
  // Both results of the measuring run must go, or the child would start with files already in
  // place.
  std::filesystem::remove(ce);
  std::filesystem::remove(flt);
  // The limit will be the size of the links file, so that file would fit and only the filtered
  // table is too large.
  ASSERT_LT(ceBytes, fltBytes);
  // The limit and the ignored signal apply to a whole process; in a child they cannot reach the
  // other tests.
  const pid_t child = fork();
  if (child == 0) {
    // By default this signal kills a process that writes past the limit; ignored, the write fails
    // with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = ceBytes;
    // 77 tells the parent that the limit could not be set, which skips the test. The child leaves
    // by _exit throughout, so it neither flushes buffers copied from the parent nor runs its exit
    // handlers.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(77);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool ok = CoexpressionJob(s, CorrChoice(), genes, 60);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string reason = std::string(ProgramName()) + ": '" + flt + "' needs " +
                               DecimalSize(fltBytes) + " but the file size limit is " +
                               DecimalSize(ceBytes) + "\n";
    // A failed assertion in the child would not reach the parent's results, so the exit status
    // says which check failed: 1 the job succeeded, 2 standard output differs, 3 stderr differs.
    if (ok) _exit(1);
    if (out != "ERROR: problems with writing results! Check " + flt + "\n") _exit(2);
    if (err != reason) _exit(3);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no file size limit";
  // A child ended by a signal fails here too, as WIFEXITED is then false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The links file must be gone as well, though it was within the limit.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
  FreeGenes(genes);
}
