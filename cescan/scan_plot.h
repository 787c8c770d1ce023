// The picture of a scan (--plot): one SVG 1.1 document of three panels side
// by side: the signed fit -sign(slope) R^2 against the power with the cut
// drawn, the mean connectivity against the power on a log scale, and the
// links against the threshold at the suggested power (at the lowest where
// none is suggested, as its title says). The standard library only.
#pragma once

#include <string>

#include "vantor_scan.h"

namespace vantor {

// The document; `title` (any bytes) heads it, escaped. Numbers in the C
// locale's form whatever the process's locale. Each panel is a <g> with the
// id "fit", "connectivity" or "links", and each point of it one <circle>; a
// power whose fit is not defined (NaN) has no point in the first panel, one
// whose mean connectivity is 0 none on the second's log scale.
std::string ScanPlotSvg(const ScanResult& result, const ScanGrid& grid, const std::string& title);

// Text as XML character data or an attribute value: & < > " ' as entities,
// bytes that are no UTF-8 and control characters as PrintableName shows them.
std::string XmlText(const std::string& text);

}  // namespace vantor
