// The usage lines and the help text of rashost.
#pragma once

#include <string>

namespace rashost {

// The usage lines and the help text (--help), on stdout.
void printHelp();
// What printHelp prints.
std::string helpText();

}  // namespace rashost
