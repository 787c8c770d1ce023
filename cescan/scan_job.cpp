/*
 * Runs the scan over the loaded genes and turns its result into two or three files, a summary and
 * a closing line. ScanJob describes the run with ScanRun, has ScanNetwork compute it and passes
 * the result to WriteScanResults. There every text is first built whole in memory and compressed
 * if its name asks for it; only then are the files opened, with their final sizes reserved, and
 * written. The summary is printed only after every file has closed without failure.
 */
#include "scan_job.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cescan_options.h"
#include "output_file.h"
#include "result_space.h"
#include "scan_plot.h"
#include "scan_tables.h"
#include "vantor_text.h"

namespace vantor {

namespace {

// A result of the scan: its text, and the file it goes to.
struct TextResult {
  // Borrowed from the strings of ScanSettings, which must outlive the writing.
  const char* path = nullptr;
  std::string text;  // for a .gz name, one gzip member once WriteAll has it
  OutputFile file;
  bool failed = false;
};

// Opens every file and reserves its room; false, every file abandoned and
// each refusal reported, when one cannot be opened or cannot hold its text.
bool OpenAll(std::vector<TextResult>& results) {
  // The loop goes on after a refusal, so that one run names every file that cannot be written.
  bool all = true;
  for (TextResult& r : results) {
    if (!OpenOutput(r.path, r.file) || !ReserveOutput(r.file, r.text.size()))
      r.failed = true;
    all = all && !r.failed;
  }
  if (all) return true;
  // Called for every file, including one that OpenOutput refused. The reports come afterwards, so
  // abandoning a file must leave its failure readable.
  for (TextResult& r : results) AbandonOutput(r.file);
  for (TextResult& r : results)
    if (r.failed) ReportWriteFailure(r.path, r.file.failure);
  return false;
}

// Compression comes before OpenAll because the room reserved is the size of the text as it will be
// written.
bool WriteAll(std::vector<TextResult>& results) {
  for (TextResult& r : results) {
    if (GzipName(r.path)) {
      std::string packed;
      // A failure here is treated as lack of memory; no file is open yet, so nothing has to be
      // abandoned.
      if (!AppendGzipMember(r.text.data(), r.text.size(), packed)) throw std::bad_alloc();
      r.text.swap(packed);
    }
  }
  if (!OpenAll(results)) return false;
  bool all = true;
  for (TextResult& r : results) {
    WriteOutput(r.file, r.text.data(), r.text.size());
    // Closing decides whether a file succeeded. After a failure the remaining files are still
    // written, and the result is false.
    if (!CloseOutput(r.file)) {
      ReportWriteFailure(r.path, r.file.failure);
      all = false;
    }
  }
  return all;
}

std::string Formatted(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Takes strings so that the heading and the number rows share the same right-aligned columns; a
// wider cell pushes the rest of its line to the right.
std::string Row(const std::string& threshold, const std::string& cut, const std::string& links,
                const std::string& genes) {
  char line[160];
  std::snprintf(line, sizeof line, "%9s  %10s  %12s  %12s\n", threshold.c_str(), cut.c_str(),
                links.c_str(), genes.c_str());
  return line;
}

}  // namespace

// A suggested power of 0 means that no power qualified.
std::string ScanSummaryText(const ScanResult& result, const ScanGrid& grid) {
  std::string text;
  int power = result.suggested;
  if (power != 0) {
    for (const FitRow& row : result.fit)
      if (row.power == power)
        text += "suggested power: " + std::to_string(power) + " (SFT.R.sq " +
                Formatted("%.3f", row.rsquared) + ", slope " + Formatted("%.2f", row.slope) +
                ")\n";
    text += "links at power " + std::to_string(power) + ":\n";
  } else {
    // Relies on the fit rows being in ascending order of power, as the text below calls this one
    // the lowest. The test for an empty fit avoids front() on an empty vector.
    power = result.fit.empty() ? 0 : result.fit.front().power;
    text += "no power reaches SFT.R.sq " + Formatted("%g", grid.rsquaredCut) +
            " with a negative slope\n";
    text += "links at power " + std::to_string(power) + ", the lowest:\n";
  }
  text += Row("threshold", "cut", "links", "linked genes");
  // The cuts hold rows for every power, so only those of the chosen one are kept. In an unsigned
  // network, threshold 0.5 at power 6 has the cut 0.5^(1/6) = 0.8908987.
  for (const CutRow& row : result.cuts)
    if (row.power == power)
      text += Row(ShortestText(row.threshold), ShortestText(row.cut), std::to_string(row.links),
                  std::to_string(row.linkedGenes));
  return text;
}

std::string CescanClosingLine(uint64_t genes, const ScanGrid& grid, const ScanSettings& settings,
                              double seconds) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  std::string line = CountOf(genes, "gene") + ", " + CountOf(grid.powers.size(), "power") + ", " +
                     CountOf(grid.thresholds.size(), "threshold") + " -> " +
                     PrintableName(settings.fitPath) + ", " + PrintableName(settings.cutsPath);
  if (!settings.plotPath.empty()) line += ", " + PrintableName(settings.plotPath);
  return line + " (" + time + ")";
}

bool WriteScanResults(const ScanSettings& settings, const ScanResult& result, uint64_t n) {
  // The third slot exists only with a plot path, so the block that fills results[2] must keep the
  // same condition.
  std::vector<TextResult> results(settings.plotPath.empty() ? 2 : 3);
  results[0].path = settings.fitPath.c_str();
  results[0].text = FitTableText(result);
  results[1].path = settings.cutsPath.c_str();
  results[1].text = CutsTableText(result);
  if (!settings.plotPath.empty()) {
    results[2].path = settings.plotPath.c_str();
    const std::string title = std::string("cescan: ") + PrintableName(settings.run.infile) + ", " +
                              CorrMethodName(settings.corr.method) + ", " +
                              NetworkTypeName(settings.grid.network);
    results[2].text = ScanPlotSvg(result, settings.grid, title);
  }
  if (!WriteAll(results)) return false;
  std::fputs(ScanSummaryText(result, settings.grid).c_str(), stdout);
  std::fflush(stdout);  // the summary before the closing line, also on a terminal
  PrintDiagnostic("%s",
                  CescanClosingLine(n, settings.grid, settings, SecondsSinceStart()).c_str());
  return true;
}

// The 1 and 0.95f only fill the power and threshold that CorrRun::For asks for; the scan takes its
// own from settings.grid.
CorrRun ScanRun(const ScanSettings& settings, const Gene* genes, UValue n) {
  // a signal ends the process through the handlers (interrupt.h), as it
  // ends cecalc's: the run needs no stop flag of its own
  CorrRun run = CorrRun::For(genes, n, RunThreads(settings.run), 1, 0.95f);
  run.method = settings.corr.method;
  run.maxPOutliers = settings.corr.maxPOutliers;
  return run;
}

// The MPI program does not pass through here: it calls ScanRun and WriteScanResults itself, so a
// step added between them is needed there too.
bool ScanJob(const ScanSettings& settings, const Gene* genes, UValue n) {
  const ScanResult result = ScanNetwork(ScanRun(settings, genes, n), settings.grid);
  return WriteScanResults(settings, result, n);
}

Program CescanProgram() {
  Program program;
  program.name = "cescan";
  program.title = "Soft-threshold scan of a co-expression network. Ver 1.0.0";
  program.table = cescanOptions;
  program.diagnoseValues = DiagnoseCescanValues;
  // The type made here must stay ScanSettings, since the MPI job casts the shared settings back to
  // it unchecked.
  program.newSettings = [] { return std::unique_ptr<ProgramSettings>(new ScanSettings); };
  return program;
}

}  // namespace vantor
