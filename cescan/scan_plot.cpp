/*
 * Builds the picture by appending to one string, so later elements paint over earlier ones.
 * ScanPlotSvg writes the document's head and hands the string to the three panel functions in
 * turn. Each of them finds its data range, makes an x and a y Axis with their ticks, draws the
 * frame through Axes and then places its rows as circles with Axis::At. Nothing is kept between
 * calls; shown text goes through XmlText and coordinates through Num.
 */
#include "scan_plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "vantor_text.h"

namespace vantor {

namespace {

// A number with `digits` decimals, locale-independent.
std::string Num(double v, int digits = 2) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, digits).ptr;
  std::string s(text, end);
  // A small negative rounds to a negative zero: -0.001 gives "-0.00", which becomes "0.00". The
  // three forms cover zero to two decimals.
  if (s == "-0" || s == "-0.0" || s == "-0.00") s.erase(0, 1);
  return s;
}

// A tick's label: the shortest form of a value of the axis's step.
std::string Label(double v) {
  // Ticks come from repeated addition, so the one at zero can be off by a rounding error and would
  // print as a tiny number; the six significant digits below hide the same error in other ticks.
  if (std::fabs(v) < 1e-12) return "0";
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6).ptr;
  return std::string(text, end);
}

// An axis: data range to pixels, linear or log10.
struct Axis {
  double lo = 0, hi = 1;     // in the axis's units (log10 for a log axis)
  double from = 0, to = 1;   // pixels
  bool log = false;
  double At(double v) const {
    const double u = log ? std::log10(v) : v;
    // `from` may be larger than `to`: vertical axes pass the frame's bottom first, since y grows
    // downward in SVG. With lo 0, hi 1, from 380 and to 70, the value 0.5 lands at 225. hi must
    // differ from lo, and a log axis needs v above 0.
    return from + (u - lo) / (hi - lo) * (to - from);
  }
};

// A step of 1, 2 or 5 times a power of ten giving about five ticks.
double NiceStep(double span) {
  const double raw = span / 5;
  // The span must be above 0 for the logarithm. A span of 19 gives raw 3.8 and unit 1, so the step
  // is 5; a raw of 7 exceeds all three multiples and takes 10.
  const double unit = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (raw <= m * unit) return m * unit;
  return 10 * unit;
}

// A linear axis over [lo, hi] widened to whole steps, with its ticks.
Axis LinearAxis(double lo, double hi, double from, double to, std::vector<double>& ticks) {
  // Equal ends would give a zero span, for which there is no step; a lone power 6 becomes 5.5 to
  // 6.5.
  if (!(hi > lo)) {
    lo -= 0.5;
    hi += 0.5;
  }
  const double step = NiceStep(hi - lo);
  Axis a;
  a.lo = std::floor(lo / step) * step;
  a.hi = std::ceil(hi / step) * step;
  a.from = from;
  a.to = to;
  // The half step of slack keeps the last tick when summed rounding errors carry t just past a.hi.
  // Powers 1 to 20 give step 5 and the ticks 0, 5, 10, 15 and 20.
  for (double t = a.lo; t <= a.hi + step / 2; t += step) ticks.push_back(t);
  return a;
}

// A log10 axis over whole decades around [lo, hi] (both above 0).
Axis LogAxis(double lo, double hi, double from, double to, std::vector<double>& ticks) {
  Axis a;
  a.log = true;
  a.lo = std::floor(std::log10(lo));
  a.hi = std::ceil(std::log10(hi));
  // Equal ends on a power of ten, such as 10 and 10, would leave an axis of no length and make At
  // divide by 0.
  if (a.hi <= a.lo) a.hi = a.lo + 1;
  a.from = from;
  a.to = to;
  // The ends are whole exponents, so d counts them exactly: data from 0.3 to 250 gives -1 to 3,
  // with ticks from 0.1 to 1000.
  for (double d = a.lo; d <= a.hi; ++d) ticks.push_back(std::pow(10, d));
  return a;
}

// The frame of a panel: its plot area, in pixels.
struct Frame {
  double left, top, right, bottom;
};

// The space above kTop holds the heading at y 24 and the panel titles at 58; the 60 pixels below
// kBottom hold the tick labels and the axis title at 420.
const double kPanelWidth = 400, kHeight = 440, kTop = 70, kBottom = 380;

Frame PanelFrame(int panel) {
  const double x = panel * kPanelWidth;
  return {x + 70, kTop, x + kPanelWidth - 20, kBottom};
}

// Only `text` is escaped. `anchor` and `extra` enter the tag as they are, and a non-empty `extra`
// must begin with a space to stand apart from the attribute before it.
void Text(std::string& svg, double x, double y, const std::string& text, const char* anchor,
          const char* extra = "") {
  svg += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" text-anchor=\"" + anchor + "\"" +
         extra + ">" + XmlText(text) + "</text>\n";
}

void Line(std::string& svg, double x1, double y1, double x2, double y2, const char* style) {
  svg += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
         Num(y2) + "\" " + style + "/>\n";
}

// The frame, its ticks and their labels, the axis titles and the panel's.
void Axes(std::string& svg, const Frame& f, const Axis& x, const std::vector<double>& xTicks,
          const Axis& y, const std::vector<double>& yTicks, const std::string& xTitle,
          const std::string& yTitle, const std::string& title) {
  svg += "<rect x=\"" + Num(f.left) + "\" y=\"" + Num(f.top) + "\" width=\"" +
         Num(f.right - f.left) + "\" height=\"" + Num(f.bottom - f.top) +
         "\" fill=\"none\" stroke=\"black\"/>\n";
  for (double t : xTicks) {
    const double px = x.At(t);
    Line(svg, px, f.bottom, px, f.bottom + 5, "stroke=\"black\"");
    Text(svg, px, f.bottom + 18, Label(t), "middle");
  }
  for (double t : yTicks) {
    const double py = y.At(t);
    Line(svg, f.left - 5, py, f.left, py, "stroke=\"black\"");
    Text(svg, f.left - 8, py + 4, Label(t), "end");
  }
  Text(svg, (f.left + f.right) / 2, f.bottom + 40, xTitle, "middle");
  const double yMid = (f.top + f.bottom) / 2, yAt = f.left - 52;
  // Rotating about the text's own anchor point turns it in place. The temporary string behind
  // c_str() lives until the call returns.
  Text(svg, yAt, yMid, yTitle, "middle",
       (" transform=\"rotate(-90 " + Num(yAt) + " " + Num(yMid) + ")\"").c_str());
  Text(svg, (f.left + f.right) / 2, f.top - 12, title, "middle", " font-weight=\"bold\"");
}

void Point(std::string& svg, double x, double y, const std::string& label) {
  svg += "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"3.5\" fill=\"steelblue\"/>\n";
  if (!label.empty()) Text(svg, x + 5, y - 6, label, "start", " font-size=\"10\"");
}

// Slope -1.5 with R² 0.9 plots at 0.9, slope 0.4 with R² 0.3 at -0.3. A NaN rsquared stays NaN
// under either sign, which is what FitPanel tests for.
double Signed(const FitRow& row) { return row.slope > 0 ? -row.rsquared : row.rsquared; }

// Reads only the first and last rows, so it relies on result.fit ascending by power. Without rows
// both ends are 1, which LinearAxis then widens.
void PowerRange(const ScanResult& r, double& lo, double& hi) {
  lo = r.fit.empty() ? 1 : r.fit.front().power;
  hi = r.fit.empty() ? 1 : r.fit.back().power;
}

void FitPanel(std::string& svg, const ScanResult& result, const ScanGrid& grid) {
  const Frame f = PanelFrame(0);
  // Starting from 0 and the cut keeps the cut's line inside the frame; the loop only lowers yLo
  // further. A lowest value of -0.3 gives step 0.5 and an axis from -0.5 to 1.
  double lo, hi, yLo = std::min(0.0, grid.rsquaredCut), yHi = 1;
  PowerRange(result, lo, hi);
  for (const FitRow& row : result.fit)
    if (std::isfinite(Signed(row))) yLo = std::min(yLo, Signed(row));
  std::vector<double> xTicks, yTicks;
  const Axis x = LinearAxis(lo, hi, f.left, f.right, xTicks);
  const Axis y = LinearAxis(yLo, yHi, f.bottom, f.top, yTicks);
  svg += "<g id=\"fit\">\n";
  Axes(svg, f, x, xTicks, y, yTicks, "soft-threshold power", "-sign(slope) R\u00b2",
       "Scale-free fit");
  const double cut = y.At(grid.rsquaredCut);
  Line(svg, f.left, cut, f.right, cut, "stroke=\"firebrick\" stroke-dasharray=\"6 3\"");
  Text(svg, f.right - 4, cut - 5, "cut " + Label(grid.rsquaredCut), "end",
       " font-size=\"10\" fill=\"firebrick\"");
  for (const FitRow& row : result.fit)
    if (std::isfinite(Signed(row)))
      Point(svg, x.At(row.power), y.At(Signed(row)), std::to_string(row.power));
  svg += "</g>\n";
}

void ConnectivityPanel(std::string& svg, const ScanResult& result) {
  const Frame f = PanelFrame(1);
  // A kLo of 0 means no value seen yet, which is unambiguous because only means above 0 pass the
  // test in the loop.
  double lo, hi, kLo = 0, kHi = 0;
  PowerRange(result, lo, hi);
  for (const FitRow& row : result.fit) {
    if (!(row.meanK > 0) || !std::isfinite(row.meanK)) continue;
    kLo = kLo == 0 ? row.meanK : std::min(kLo, row.meanK);
    kHi = std::max(kHi, row.meanK);
  }
  // With nothing to plot, 1 keeps LogAxis from taking the logarithm of 0; the axis then runs from
  // 1 to 10.
  if (kLo == 0) kLo = kHi = 1;
  std::vector<double> xTicks, yTicks;
  const Axis x = LinearAxis(lo, hi, f.left, f.right, xTicks);
  const Axis y = LogAxis(kLo, kHi, f.bottom, f.top, yTicks);
  svg += "<g id=\"connectivity\">\n";
  Axes(svg, f, x, xTicks, y, yTicks, "soft-threshold power", "mean connectivity (log scale)",
       "Mean connectivity");
  for (const FitRow& row : result.fit)
    if (row.meanK > 0 && std::isfinite(row.meanK))
      Point(svg, x.At(row.power), y.At(row.meanK), std::to_string(row.power));
  svg += "</g>\n";
}

void LinksPanel(std::string& svg, const ScanResult& result, const ScanGrid& grid) {
  const Frame f = PanelFrame(2);
  const int power = result.suggested != 0 ? result.suggested
                                          : (result.fit.empty() ? 0 : result.fit.front().power);
  // These point into result.cuts, which stays unchanged during the call.
  std::vector<const CutRow*> rows;
  double most = 0, least = 0;  // least: the fewest links above 0
  for (const CutRow& row : result.cuts) {
    if (row.power != power) continue;
    rows.push_back(&row);
    const double links = static_cast<double>(row.links);
    most = std::max(most, links);
    if (links > 0) least = least == 0 ? links : std::min(least, links);
  }
  // The axis spans the grid's thresholds, not those of the rows drawn, and relies on their
  // ascending order.
  const double tLo = grid.thresholds.empty() ? 0 : grid.thresholds.front();
  const double tHi = grid.thresholds.empty() ? 1 : grid.thresholds.back();
  std::vector<double> xTicks, yTicks;
  const Axis x = LinearAxis(tLo, tHi, f.left, f.right, xTicks);
  // a log scale once the links span two decades; no link sits on its floor
  const bool log = least > 0 && most / least >= 100;
  // Counts from 3 to 5000 get a log axis from 1 to 10000; 40 to 900 stay linear, from 0 to 1000.
  // The least top of 1 keeps an all-zero panel from being widened below 0.
  Axis y = log ? LogAxis(least, most, f.bottom, f.top, yTicks)
               : LinearAxis(0, std::max(most, 1.0), f.bottom, f.top, yTicks);
  // y.lo is an exponent, so this is the value at the frame's bottom edge. Zero counts are drawn
  // there, as they have no logarithm.
  const double floor = log ? std::pow(10, y.lo) : 0;
  const std::string title =
      "Links at power " + std::to_string(power) +
      (result.suggested != 0 ? " (suggested)" : " (lowest; none suggested)");
  svg += "<g id=\"links\">\n";
  Axes(svg, f, x, xTicks, y, yTicks, "hard threshold",
       log ? "links (log scale; 0 on the floor)" : "links", title);
  for (const CutRow* row : rows) {
    const double links = static_cast<double>(row->links);
    Point(svg, x.At(row->threshold), y.At(log && links == 0 ? floor : links), "");
  }
  svg += "</g>\n";
}

}  // namespace

std::string XmlText(const std::string& text) {
  const std::string shown = PrintableName(text);
  std::string out;
  // Each byte is seen once, so the ampersand of an entity just written is not escaped again. Bytes
  // of multi-byte UTF-8 characters are all above the ASCII range and match no case.
  for (char c : shown) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ScanPlotSvg(const ScanResult& result, const ScanGrid& grid, const std::string& title) {
  const double width = 3 * kPanelWidth;
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + Num(width, 0) +
      "\" height=\"" + Num(kHeight, 0) + "\" viewBox=\"0 0 " + Num(width, 0) + " " +
      Num(kHeight, 0) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<title>" + XmlText(title) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  Text(svg, width / 2, 24, title, "middle", " font-size=\"15\"");
  FitPanel(svg, result, grid);
  ConnectivityPanel(svg, result);
  LinksPanel(svg, result, grid);
  svg += "</svg>\n";
  return svg;
}

}  // namespace vantor
