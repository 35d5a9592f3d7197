// The command line: the options of every command, their parsing and the
// checks of each command's arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversion.h"
#include "output.h"

namespace rashost {

struct Options {
    std::vector<std::string> argv;  // the command line, for the report
    std::string command;
    std::vector<std::string> files;
    std::string outDir;
    bool haveOutDir = false;
    bool haveFormat = false;
    Format format = Format::Png;
    unsigned jobs = 0;
    bool json = false;
    uint32_t stopEvery = 0;
    PadMode pad = PadMode::Auto;
    bool alpha = false;
    int compression = kDefaultCompression;  // PNG: auto, 0 to 9, max
    ras::Encoding encoding = ras::Encoding::Portable;
    TiffCompression tiff = TiffCompression::None;
    uint32_t fitWidth = 0, fitHeight = 0;  // --fit WxH
    bool verify = false;
    std::string filter;
    // convert -o: the list of further inputs (--files-from, "-" standard
    // input), NUL-separated with -0; the tree whose layout the outputs
    // mirror (--tree); skipping inputs whose output is up to date (--update);
    // the report of each input (--report).
    std::string filesFrom;
    bool haveFilesFrom = false;
    bool nulSeparated = false;
    std::string tree;
    bool update = false;
    // Replace a file at an output's path in a folder that holds inputs even
    // when it is no earlier output of the input (--force).
    bool force = false;
    std::string report;
};

// "rashost: MESSAGE (rashost --help shows the usage)" on stderr.
void printUsageError(const std::string &message);

// Parses argv into *o.  Returns -1 to go on, else the exit status (--help
// prints the help and returns 0).
int parseArgs(int argc, char **argv, Options *o);

// Checks that the command exists and has the files it needs.  Returns -1
// to go on, else the exit status (the error printed).
int checkCommand(const Options &o);

// The options of one conversion.
ConvertOptions convertOptions(const Options &o);

// The input's name in messages: the path (control characters escaped, see
// printableName), or "standard input" for "-".
std::string inputName(const std::string &path);

}  // namespace rashost
