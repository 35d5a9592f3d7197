// The usage lines and the help text of rashost.
#pragma once

namespace rashost {

// The usage lines and the help text (--help), on stdout.
void printHelp();

}  // namespace rashost
