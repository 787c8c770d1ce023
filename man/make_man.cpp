// make_man PROGRAM TEMPLATE OUTPUT: a program's manual page, its template
// with the line "@OPTIONS@" replaced by the rows of the program's own option
// table (names from the table, texts and defaults from the manual lines kept
// beside it) and "@VERSION@" by the version its banner names, as -V prints
// it; so the page cannot name other options than -h does. PROGRAM is micalc,
// cecalc, cecalc-mpi (cecalc's table), cescan or cescan-mpi (cescan's).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cecalc_options.h"
#include "cescan_options.h"
#include "coexpression_job.h"
#include "man_page.h"
#include "matrix_job.h"
#include "micalc_options.h"
#include "scan_job.h"

namespace {

bool ReadFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return static_cast<bool>(in) || in.eof();
}

// Written under a temporary name and renamed, so that an interrupted build
// leaves no half page that make would take as up to date.
bool WriteFile(const char* path, const std::string& text) {
  const std::string temporary = std::string(path) + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) {
    std::remove(temporary.c_str());
    return false;
  }
  return std::rename(temporary.c_str(), path) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: make_man micalc|cecalc|cecalc-mpi|cescan|cescan-mpi TEMPLATE OUTPUT\n");
    return 2;
  }
  const std::string name = argv[1];
  vantor::Program program;
  const char* const(*manual)[3] = nullptr;
  if (name == "micalc") {
    program = vantor::MicalcProgram();
    manual = vantor::kMicalcManual;
  } else if (name == "cecalc" || name == "cecalc-mpi") {
    program = vantor::CecalcProgram();
    manual = vantor::kCecalcManual;
  } else if (name == "cescan" || name == "cescan-mpi") {
    program = vantor::CescanProgram();
    manual = vantor::kCescanManual;
  } else {
    std::fprintf(stderr, "make_man: no program '%s'\n", argv[1]);
    return 2;
  }
  std::string text;
  if (!ReadFile(argv[2], text)) {
    std::fprintf(stderr, "make_man: cannot read '%s'\n", argv[2]);
    return 1;
  }
  const std::string options = vantor::ManOptions(program.table, manual);
  const std::string page =
      vantor::FillTemplate(text, options, vantor::BannerVersion(program.title));
  if (!WriteFile(argv[3], page)) {
    std::fprintf(stderr, "make_man: cannot write '%s'\n", argv[3]);
    return 1;
  }
  return 0;
}
