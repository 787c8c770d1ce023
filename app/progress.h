// A progress line on standard error for long runs, shown only when standard
// error is a terminal, so that standard output and every file stay the same.
#pragma once

namespace vantor {

void StartProgress();  // listens to the computation if standard error is a terminal
void EndProgress();    // clears the line and stops listening

}  // namespace vantor
