// What cescan writes of a scan: the fit and links tables, the summary on
// standard output, and the picture, read back as XML.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "scan_job.h"
#include "scan_plot.h"
#include "scan_tables.h"

namespace {

using vantor::CutRow;
using vantor::FitRow;
using vantor::ScanGrid;
using vantor::ScanResult;

// Two powers, two thresholds, the second power suggested.
ScanResult SmallResult() {
  // Values that exercise the printing: a mean with more digits than the table shows, a very small
  // number, a NaN and an infinity. Fields not set again for b, such as medianK, keep a's values.
  ScanResult r;
  FitRow a;
  a.power = 1;
  a.rsquared = 0.5;
  a.slope = 0.25;
  a.truncatedRsquared = -0.125;
  a.meanK = 12.345678901234;
  a.medianK = 10;
  a.maxK = 20;
  a.density = 0.1;
  a.centralization = 1e-20;
  a.heterogeneity = NAN;
  FitRow b = a;
  b.power = 4;
  b.rsquared = 0.9;
  b.slope = -1.4249;
  b.meanK = 0.5;
  b.heterogeneity = INFINITY;
  r.fit = {a, b};
  const float t1 = 0.55f, t2 = 0.9f;
  // By power, then by threshold; the summary test counts on cuts[2] and cuts[3] being power 4. The
  // cut is the power-th root of the threshold: at power 1 it is 0.55 itself, at power 4 it is
  // 0.55^0.25, about 0.861.
  r.cuts = {{1, t1, t1, 30, 9}, {1, t2, t2, 3, 4}, {4, t1, std::pow(t1, 0.25f), 12, 7},
            {4, t2, std::pow(t2, 0.25f), 0, 0}};
  r.suggested = 4;
  return r;
}

// Has to list the same powers and thresholds as SmallResult, since the summary and the picture are
// given both.
ScanGrid SmallGrid() {
  ScanGrid g;
  g.powers = {1, 4};
  g.thresholds = {0.55f, 0.9f};
  return g;
}

TEST(ScanTablesTest, FitTable) {
  // 12.345678901234 comes out with nine significant digits, NaN as NA and infinity as Inf.
  EXPECT_EQ(
      "Power\tSFT.R.sq\tslope\ttruncated.R.sq\tmean.k\tmedian.k\tmax.k\tDensity\tCentralization\t"
      "Heterogeneity\n"
      "1\t0.5\t0.25\t-0.125\t12.3456789\t10\t20\t0.1\t1e-20\tNA\n"
      "4\t0.9\t-1.4249\t-0.125\t0.5\t10\t20\t0.1\t1e-20\tInf\n",
      vantor::FitTableText(SmallResult()));
}

// the threshold as the decimal cecalc -s takes, the cut exactly as a DValue
TEST(ScanTablesTest, LinksTable) {
  const std::string text = vantor::CutsTableText(SmallResult());
  // Position 0 means the text starts this way. The expected text stops before the first cut of
  // power 4, whose digits come from pow; the loop checks the cuts by reading them back.
  EXPECT_EQ(0u, text.find("power\tthreshold\tcut\tlinks\tlinked_genes\n"
                          "1\t0.55\t0.55\t30\t9\n"
                          "1\t0.9\t0.9\t3\t4\n"
                          "4\t0.55\t"));
  for (const CutRow& row : SmallResult().cuts) {
    const std::string cut = vantor::ShortestText(row.cut);
    EXPECT_EQ(row.cut, std::strtof(cut.c_str(), nullptr)) << cut;
    EXPECT_NE(std::string::npos, text.find("\t" + cut + "\t")) << cut;
  }
}

TEST(ScanSummaryTest, SuggestedAndNone) {
  ScanResult r = SmallResult();
  const std::string cut55 = vantor::ShortestText(r.cuts[2].cut);
  const std::string cut90 = vantor::ShortestText(r.cuts[3].cut);
  char lines[256];
  std::snprintf(lines, sizeof lines, "%9s  %10s  %12s  %12s\n%9s  %10s  %12s  %12s\n", "0.55",
                cut55.c_str(), "12", "7", "0.9", cut90.c_str(), "0", "0");
  EXPECT_EQ(std::string("suggested power: 4 (SFT.R.sq 0.900, slope -1.42)\n"
                        "links at power 4:\n"
                        "threshold         cut         links  linked genes\n") +
                lines,
            vantor::ScanSummaryText(r, SmallGrid()));
  // 0 stands for no suggestion; the summary then falls back to the lowest power and its two rows.
  r.suggested = 0;
  EXPECT_EQ("no power reaches SFT.R.sq 0.85 with a negative slope\n"
            "links at power 1, the lowest:\n"
            "threshold         cut         links  linked genes\n"
            "     0.55        0.55            30             9\n"
            "      0.9         0.9             3             4\n",
            vantor::ScanSummaryText(r, SmallGrid()));
}

// A small XML reader: the document's elements nest and close, attributes
// are quoted, and the text holds only known entities. Counts the elements
// by name within each <g id="...">.
struct XmlCheck {
  bool wellFormed = true;
  std::string why;
  std::map<std::string, std::map<std::string, int>> inGroup;  // group id -> element -> count
};

// Takes just the five named entities, so a bare ampersand or a numeric reference fails, as does a
// raw '<'. A raw '>' passes.
bool KnownEntities(const std::string& text) {
  for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
    bool known = false;
    for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
      known = known || text.compare(at, std::string(e).size(), e) == 0;
    if (!known) return false;
  }
  return text.find('<') == std::string::npos;
}

XmlCheck Broken(const std::string& why) {
  XmlCheck check;
  check.wellFormed = false;
  check.why = why;
  return check;
}

// Walks the document as text, tag, text, tag. open holds the elements not yet closed and groups
// the ids of the g elements among them, so the two must be pushed and popped in step. A tag ends
// at the first '>', so quoted values have to write that character as an entity. Returns at the
// first fault, with its reason.
XmlCheck ReadXml(const std::string& doc) {
  XmlCheck check;
  std::vector<std::string> open;
  std::vector<std::string> groups;
  size_t at = doc.find("?>");  // after the declaration
  if (doc.compare(0, 5, "<?xml") != 0 || at == std::string::npos) return Broken("declaration");
  at += 2;
  bool rootSeen = false;
  while (at < doc.size()) {
    const size_t lt = doc.find('<', at);
    const std::string text = doc.substr(at, lt == std::string::npos ? std::string::npos : lt - at);
    if (!KnownEntities(text)) return Broken("text: " + text);
    if (lt == std::string::npos) break;
    const size_t gt = doc.find('>', lt);
    if (gt == std::string::npos) return Broken("unclosed tag");
    std::string tag = doc.substr(lt + 1, gt - lt - 1);
    at = gt + 1;
    if (tag[0] == '/') {
      // Must match the innermost open element: after opening a and then b, a closing a meets b and
      // is refused.
      if (open.empty() || open.back() != tag.substr(1)) return Broken("closes " + tag);
      if (open.back() == "g") groups.pop_back();
      open.pop_back();
      continue;
    }
    const bool empty = tag.back() == '/';
    if (empty) tag.pop_back();
    const std::string name = tag.substr(0, tag.find_first_of(" \n\t"));
    // attributes: name="value" pairs with known entities in the values
    std::string rest = tag.substr(name.size());
    // Jumps from each '=' to the closing quote of its value, so an '=' inside quotes is not taken
    // for another attribute: in a="x=1" b="2" the search goes on behind the quote after 1 and next
    // stops at b's.
    for (size_t q = rest.find('='); q != std::string::npos; q = rest.find('=', q + 1)) {
      if (q + 1 >= rest.size() || rest[q + 1] != '"') return Broken("unquoted in " + tag);
      const size_t end = rest.find('"', q + 2);
      if (end == std::string::npos || !KnownEntities(rest.substr(q + 2, end - q - 2)))
        return Broken("attribute in " + tag);
      q = end;
    }
    if (open.empty() && rootSeen) return Broken("second root");
    rootSeen = true;
    // Counts for the innermost group only, and before this element is pushed, so a nested g counts
    // in the group around it.
    if (!groups.empty()) ++check.inGroup[groups.back()][name];
    if (empty) continue;
    open.push_back(name);
    // A g without an id still pushes an empty name; otherwise its closing tag would pop the id of
    // an outer group.
    if (name == "g") {
      const size_t id = rest.find("id=\"");
      groups.push_back(id == std::string::npos ? "" : rest.substr(id + 4, rest.find('"', id + 4) - id - 4));
    }
  }
  if (!open.empty()) return Broken("left open: " + open.back());
  return check;
}

TEST(ScanPlotTest, WellFormedWithOnePointPerPower) {
  ScanResult r = SmallResult();
  const std::string svg = vantor::ScanPlotSvg(r, SmallGrid(), "cescan: <a&b> \"x\" 'y' \x01\xff");
  const XmlCheck check = ReadXml(svg);
  ASSERT_TRUE(check.wellFormed) << check.why;
  EXPECT_EQ(2, check.inGroup.at("fit").at("circle"));
  EXPECT_EQ(2, check.inGroup.at("connectivity").at("circle"));
  EXPECT_EQ(2, check.inGroup.at("links").at("circle"));  // one per threshold
  EXPECT_NE(std::string::npos, svg.find("Links at power 4 (suggested)"));
  EXPECT_NE(std::string::npos, svg.find("cescan: &lt;a&amp;b&gt; &quot;x&quot; &apos;y&apos;"));
  // none suggested: the lowest power's links, said so
  r.suggested = 0;
  const std::string lowest = vantor::ScanPlotSvg(r, SmallGrid(), "t");
  EXPECT_TRUE(ReadXml(lowest).wellFormed);
  EXPECT_NE(std::string::npos, lowest.find("Links at power 1 (lowest; none suggested)"));
}

// links spanning decades, with zeros, a single power, many powers: always
// a document, one point per power
TEST(ScanPlotTest, OddScansStayDocuments) {
  ScanGrid grid;
  // 1, 4, 7 and so on to 100: 34 powers, alternately odd and even, so the slope's sign flips from
  // row to row while meanK falls from 10^5.9 to 10^-4.
  for (int p = 1; p <= 100; p += 3) grid.powers.push_back(p);
  grid.thresholds = {0.1f, 0.5f, 0.99f, 1.0f};
  ScanResult r;
  for (int p : grid.powers) {
    FitRow row;
    row.power = p;
    row.rsquared = p / 100.0;
    row.slope = p % 2 ? -1 : 1;
    row.meanK = std::pow(10.0, 6 - p / 10.0);
    r.fit.push_back(row);
    const uint64_t links[] = {1000000, 2000, 3, 0};
    for (size_t t = 0; t < grid.thresholds.size(); ++t)
      r.cuts.push_back({p, grid.thresholds[t], grid.thresholds[t], links[t], links[t] ? 2u : 0u});
  }
  const XmlCheck many = ReadXml(vantor::ScanPlotSvg(r, grid, "many"));
  ASSERT_TRUE(many.wellFormed) << many.why;
  EXPECT_EQ(static_cast<int>(grid.powers.size()), many.inGroup.at("fit").at("circle"));
  EXPECT_EQ(static_cast<int>(grid.powers.size()), many.inGroup.at("connectivity").at("circle"));
  EXPECT_EQ(4, many.inGroup.at("links").at("circle"));
  // Fit, cuts and grid are cut down together so that they still agree: the first four cuts are the
  // four thresholds of power 1.
  r.fit.resize(1);
  r.cuts.resize(4);
  grid.powers.resize(1);
  const XmlCheck one = ReadXml(vantor::ScanPlotSvg(r, grid, "one"));
  ASSERT_TRUE(one.wellFormed) << one.why;
  EXPECT_EQ(1, one.inGroup.at("fit").at("circle"));
  // With one power the range of powers has no width, and scaling by that width would print nan or
  // inf as coordinates.
  EXPECT_EQ(std::string::npos, vantor::ScanPlotSvg(r, grid, "one").find("nan"));
  EXPECT_EQ(std::string::npos, vantor::ScanPlotSvg(r, grid, "one").find("inf"));
}

}  // namespace
