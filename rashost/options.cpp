/*
 * Turns the command line into an Options and refuses combinations that do not fit together.
 * parseArgs has getopt_long split the words and passes each option to takeOption, which checks and
 * stores its value. checkCommand must run after it, because an option may stand before the command
 * it depends on. These three return -1 to go on and otherwise the exit status, having printed the
 * reason or the help. kOptions tells getopt_long what exists, while takeOption acts by name, so a
 * new option needs an entry in one and a branch in the other.
 */
#include "options.h"

#include <getopt.h>
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "console.h"
#include "decode.h"
#include "help.h"

namespace rashost {

// Only prints: the caller must still return kExitUsage.
void printUsageError(const std::string &message) {
    fprintf(stderr, "rashost: %s (rashost --help shows the usage)\n", message.c_str());
}

namespace {

// Takes digits alone, since strtoul would also accept a sign or leading spaces. Nine characters at
// most keep the value (up to 999999999) within 32 bits and rule out overflow; leading zeros count
// towards the nine. *out is written only on success.
bool parseCount(const std::string &text, uint32_t min, uint32_t *out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    unsigned long v = strtoul(text.c_str(), nullptr, 10);
    if (v < min) return false;
    *out = uint32_t(v);
    return true;
}

}  // namespace

namespace {

// Every option rashost takes: its long name, its one-letter name (0: none)
// and whether it takes a value.  getopt_long reads them; takeOption below
// sets each.
struct OptionSpec {
    const char *name;
    char letter;
    bool takesValue;
};
// The position in this table is the option's identity: getopt_long returns kLongBase plus the
// index, and parseArgs subtracts it again. Entries may be reordered freely.
constexpr OptionSpec kOptions[] = {
    {"help", 'h', false},        {"version", 0, false},      {"json", 0, false},
    {"alpha", 0, false},         {"pad", 0, true},           {"compression", 0, true},
    {"encoding", 0, true},       {"format", 0, true},        {"output-dir", 'o', true},
    {"jobs", 'j', true},         {"stop-every", 0, true},    {"filter", 0, true},
    {"files-from", 0, true},     {"null", '0', false},       {"tree", 0, true},
    {"update", 0, false},        {"force", 0, false},        {"report", 0, true},
    {"tiff-compression", 0, true}, {"fit", 0, true},         {"verify", 0, false},
};
// getopt_long's value of the long option kOptions[i]: above every letter.
constexpr int kLongBase = 256;

// Sets the option `name` (as given: "-j" or "--jobs") from its value v.
// Returns -1 to go on, else the exit status.
int takeOption(const std::string &name, const std::string &v, Options *o) {
    // Help ends the parsing at once, so mistakes later on the line go unreported; those before it
    // have already ended the run.
    if (name == "--help" || name == "-h") {
        printHelp();
        return kExitOk;
    } else if (name == "--version") {
        // Stored in place of a command, overwriting one already read; a plain word that follows
        // then counts as a file. Parsing goes on, so a wrong option after it is still an error.
        o->command = "--version";
    } else if (name == "--json") {
        o->json = true;
    } else if (name == "--alpha") {
        o->alpha = true;
    } else if (name == "--pad") {
        if (v == "auto") o->pad = PadMode::Auto;
        else if (v == "first") o->pad = PadMode::First;
        else if (v == "last") o->pad = PadMode::Last;
        else {
            printUsageError("--pad needs first, last or auto, not '" + v + "'");
            return kExitUsage;
        }
    } else if (name == "--compression") {
        // A level is a single digit. parseCount by itself would take 10 or 007, hence the test of
        // the length before it.
        uint32_t n;
        if (v == "auto") {
            o->compression = kCompressionAuto;
        } else if (v == "max") {
#ifndef RAS_HAVE_ZOPFLI
            printUsageError("--compression max needs libzopfli, which this rashost is built without");
            return kExitUsage;
#endif
            o->compression = kCompressionMax;
        } else if (v.size() != 1 || !parseCount(v, 0, &n)) {
            printUsageError("--compression needs auto, max or a level from 0 to 9, not '" + v +
                            "'");
            return kExitUsage;
        } else {
            o->compression = int(n);
        }
    } else if (name == "--encoding") {
        if (!ras::parseEncoding(v, &o->encoding)) {
            printUsageError("--encoding needs " + ras::encodingChoice() + ", not '" + v + "'");
            return kExitUsage;
        }
    } else if (name == "--tiff-compression") {
        if (!parseTiffCompression(v, &o->tiff)) {
            printUsageError("--tiff-compression needs none, lzw or deflate, not '" + v + "'");
            return kExitUsage;
        }
    } else if (name == "--fit") {
        // "800x600" splits at index 3 into 800 and 600, while "1x2x3" fails because "2x3" is not
        // all digits. The missing x has to be tested first: npos + 1 wraps to 0, and "800" would
        // pass as 800 by 800.
        size_t x = v.find('x');
        uint32_t w = 0, h = 0;
        if (x == std::string::npos || !parseCount(v.substr(0, x), 1, &w) ||
            !parseCount(v.substr(x + 1), 1, &h) || w > 65535 || h > 65535) {
            printUsageError("--fit needs WIDTHxHEIGHT, each 1 to 65535, not '" + v + "'");
            return kExitUsage;
        }
        o->fitWidth = w;
        o->fitHeight = h;
    } else if (name == "--format") {
        if (!parseFormat(v, &o->format)) {
            printUsageError("unknown format '" + v + "' (" + formatNames(", ") + ")");
            return kExitUsage;
        }
        o->haveFormat = true;
    } else if (name == "-o" || name == "--output-dir") {
        o->outDir = v;
        o->haveOutDir = true;
    } else if (name == "-j" || name == "--jobs") {
        uint32_t n;
        if (!parseCount(v, 1, &n)) {
            // The message uses the name as it was given, -j or --jobs.
            printUsageError(name + " needs a number of at least 1, not '" + v + "'");
            return kExitUsage;
        }
        o->jobs = n;
    } else if (name == "--stop-every") {
        if (!parseCount(v, 1, &o->stopEvery)) {
            printUsageError("--stop-every needs a number of at least 1, not '" + v + "'");
            return kExitUsage;
        }
    } else if (name == "--filter") {
        o->filter = v;
    } else if (name == "--files-from") {
        o->filesFrom = v;
        o->haveFilesFrom = true;
    } else if (name == "-0" || name == "--null") {
        o->nulSeparated = true;
    } else if (name == "--tree") {
        o->tree = v;
    } else if (name == "--verify") {
        o->verify = true;
    } else if (name == "--update") {
        o->update = true;
    } else if (name == "--force") {
        o->force = true;
    } else if (name == "--report") {
        o->report = v;
    } else {
        printUsageError("unknown option '" + name + "'");
        return kExitUsage;
    }
    return -1;
}

void takeWord(const char *word, Options *o) {
    // The first plain word is the command even if options stand before it; the rest are files, in
    // order.
    if (o->command.empty()) o->command = word;
    else o->files.push_back(word);
}

}  // namespace

int parseArgs(int argc, char **argv, Options *o) {
    o->argv.assign(argv, argv + argc);
    std::vector<option> longOptions;
    // '-': the words that are not options come in order, as option 1 (the
    // first is the command); ':': a missing value is told apart.
    std::string letters = "-:";
    for (size_t i = 0; i < std::size(kOptions); i++) {
        const OptionSpec &s = kOptions[i];
        // With this table "help" gets the value 256 and "version" 257, clear of any letter. The
        // letters string ends up as "-:ho:j:0", where a colon after a letter means that it takes a
        // value.
        longOptions.push_back({s.name, s.takesValue ? required_argument : no_argument, nullptr,
                               kLongBase + int(i)});
        if (s.letter) letters += std::string(1, s.letter) + (s.takesValue ? ":" : "");
    }
    // getopt_long finds the end of the table by this entry of zeros.
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // Silences getopt_long's own messages, so that the errors below are printed once and in
    // rashost's wording.
    opterr = 0;
    optind = 0;  // glibc: start over
    for (;;) {
        // Must be taken before the call, which moves optind past the word and past a value
        // standing in the next one. The 0 set above means that the scan starts at word 1.
        const int at = optind ? optind : 1;  // the word a long option is read from
        const int c = getopt_long(argc, argv, letters.c_str(), longOptions.data(), nullptr);
        if (c == -1) break;
        if (c == 1) {
            takeWord(optarg, o);
            continue;
        }
        const std::string word = at < argc ? argv[at] : "";
        // glibc leaves in optopt the value of a known long option wrongly given a value (258 for
        // --json=x), the letter of an unknown short one, and 0 for an unknown or ambiguous long
        // one.
        if (c == '?') {
            // An unknown option, an ambiguous abbreviation, or a value given
            // to an option that takes none.
            if (optopt >= kLongBase)
                printUsageError("--" + std::string(kOptions[optopt - kLongBase].name) +
                                " takes no value");
            else if (optopt)
                printUsageError("unknown option '-" + std::string(1, char(optopt)) + "'");
            else
                printUsageError("unknown option '" + word + "'");
            return kExitUsage;
        }
        // For a missing value getopt_long returns ':' and puts the option itself in optopt.
        const int key = c == ':' ? optopt : c;
        // The search below finds an entry, because getopt_long knows only the letters and values
        // that were built from this same table.
        const OptionSpec *entry = nullptr;
        for (const OptionSpec &s : kOptions)
            if (key >= kLongBase ? &s == &kOptions[key - kLongBase] : s.letter == key) entry = &s;
        std::string name = key >= kLongBase ? "--" + std::string(entry->name)
                                            : "-" + std::string(1, char(key));
        // The word is compared up to its '=', or whole if it has none: "--comp=9" gives "--comp",
        // which is not "--compression".
        if (key >= kLongBase && word.substr(0, word.find('=')) != name) {
            // getopt_long takes an abbreviation; rashost does not.
            printUsageError("unknown option '" + word + "'");
            return kExitUsage;
        }
        // An empty value joined by '=', as in "--filter=", counts as missing; an empty word of its
        // own after the option does not.
        if (c == ':' || (key >= kLongBase && entry->takesValue && word.find('=') != std::string::npos &&
                         !*optarg)) {
            printUsageError(name + " needs a value");
            return kExitUsage;
        }
        // optarg is null for an option without a value, and a std::string must not be made from
        // null.
        int status = takeOption(name, entry->takesValue ? optarg : "", o);
        if (status >= 0) return status;
    }
    for (int i = optind; i < argc; i++) takeWord(argv[i], o);  // after "--"
    return -1;
}

// Reports the first problem found and stops. The command and its number of files are checked
// before the options that belong to another command.
int checkCommand(const Options &o) {
    if (o.command.empty()) {
        printUsageError("no command given");
        return kExitUsage;
    }
    if (o.command == "convert") {
        if (o.haveOutDir) {
            // With --files-from the inputs may all come from the list, so no file is needed on the
            // command line.
            if (o.files.empty() && !o.haveFilesFrom) {
                printUsageError("convert -o DIR needs at least one input file or --files-from");
                return kExitUsage;
            }
        } else if (o.files.size() != 2) {
            printUsageError("convert needs IN.ras and OUT (or -o DIR and inputs)");
            return kExitUsage;
        }
    } else if (o.command == "info") {
        if (o.files.empty()) {
            printUsageError("info needs at least one input file");
            return kExitUsage;
        }
    } else if (o.command == "trace") {
        if (o.files.size() != 1) {
            printUsageError("trace needs exactly one input file");
            return kExitUsage;
        }
    } else {
        printUsageError("unknown command '" + o.command + "'");
        return kExitUsage;
    }
    if (o.haveOutDir && o.command != "convert") {
        printUsageError("-o is an option of convert only");
        return kExitUsage;
    }
    // Only the first option present in this order is named, so "info --force --tree X" complains
    // of --tree.
    const char *batchOnly = o.haveFilesFrom ? "--files-from"
                            : !o.tree.empty() ? "--tree"
                            : o.update        ? "--update"
                            : o.force         ? "--force"
                            : !o.report.empty() ? "--report"
                                                : nullptr;
    if (batchOnly && !(o.command == "convert" && o.haveOutDir)) {
        printUsageError(std::string(batchOnly) + " is an option of convert -o DIR only");
        return kExitUsage;
    }
    // files[1] is the output only in the form convert IN OUT; under -o DIR the second file is one
    // more input, hence the test of haveOutDir.
    if (o.verify && (o.command != "convert" || (!o.haveOutDir && o.files.size() == 2 && o.files[1] == "-"))) {
        printUsageError(o.command != "convert" ? "--verify is an option of convert only"
                                               : "--verify needs an output file to read back, not standard output ('-')");
        return kExitUsage;
    }
    if (o.nulSeparated && !o.haveFilesFrom) {
        printUsageError("-0 is an option of --files-from only");
        return kExitUsage;
    }
    // Looks at the words of the command line only; names that come from --files-from are not
    // checked here.
    if (o.haveOutDir && std::count(o.files.begin(), o.files.end(), std::string("-"))) {
        printUsageError("convert -o reads files, not standard input ('-')");
        return kExitUsage;
    }
    if (o.command == "info" &&
        std::count(o.files.begin(), o.files.end(), std::string("-")) > 1) {
        printUsageError("standard input ('-') can be read once");
        return kExitUsage;
    }
    return -1;
}

// A field by field copy: a new conversion setting must be added here too, or its option has no
// effect. The chosen format is not part of it.
ConvertOptions convertOptions(const Options &o) {
    ConvertOptions c;
    c.stopEvery = o.stopEvery;
    c.pad = o.pad;
    c.alpha = o.alpha;
    c.encoding = o.encoding;
    c.compression = o.compression;
    c.tiff = o.tiff;
    c.fitWidth = o.fitWidth;
    c.fitHeight = o.fitHeight;
    c.verify = o.verify;
    return c;
}

// For messages, not for opening. Only the exact word "-" means standard input; "./-" is an
// ordinary file.
std::string inputName(const std::string &path) {
    return path == "-" ? "standard input" : printableName(path);
}

}  // namespace rashost
