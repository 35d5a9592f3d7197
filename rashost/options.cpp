#include "options.h"

#include <stdio.h>

#include <algorithm>
#include <cstdlib>

#include "console.h"
#include "decode.h"
#include "help.h"

namespace rashost {

void printUsageError(const std::string &message) {
    fprintf(stderr, "rashost: %s (rashost --help shows the usage)\n", message.c_str());
}

namespace {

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

int parseArgs(int argc, char **argv, Options *o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    o->argv.assign(argv, argv + argc);
    size_t i = 0;
    bool noMoreOptions = false;
    auto value = [&](const std::string &name, std::string *inlineValue, std::string *out) {
        if (!inlineValue->empty()) {
            *out = *inlineValue;
            return true;
        }
        if (i + 1 >= args.size()) {
            printUsageError(name + " needs a value");
            return false;
        }
        *out = args[++i];
        return true;
    };
    for (; i < args.size(); i++) {
        std::string a = args[i];
        if (noMoreOptions || a == "-" || a.empty() || a[0] != '-') {
            if (o->command.empty()) o->command = a;
            else o->files.push_back(a);
            continue;
        }
        if (a == "--") {
            noMoreOptions = true;
            continue;
        }
        std::string name = a, inl;
        if (a.rfind("--", 0) == 0) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                inl = a.substr(eq + 1);
                if (inl.empty()) {
                    printUsageError(name + " needs a value");
                    return kExitUsage;
                }
            }
        } else if (a.size() > 2 && (a[1] == 'j' || a[1] == 'o')) {
            name = a.substr(0, 2);  // -j4, -oDIR
            inl = a.substr(2);
        }
        std::string v;
        if (name == "--help" || name == "-h") {
            printHelp();
            return kExitOk;
        } else if (name == "--version") {
            o->command = "--version";
        } else if (name == "--json") {
            o->json = true;
        } else if (name == "--alpha") {
            o->alpha = true;
        } else if (name == "--pad") {
            if (!value(name, &inl, &v)) return kExitUsage;
            if (v == "auto") o->pad = PadMode::Auto;
            else if (v == "first") o->pad = PadMode::First;
            else if (v == "last") o->pad = PadMode::Last;
            else {
                printUsageError("--pad needs first, last or auto, not '" + v + "'");
                return kExitUsage;
            }
        } else if (name == "--compression") {
            uint32_t n;
            if (!value(name, &inl, &v)) return kExitUsage;
            if (v == "auto") {
                o->compression = kCompressionAuto;
            } else if (v == "max") {
                o->compression = kCompressionMax;
            } else if (v.size() != 1 || !parseCount(v, 0, &n)) {
                printUsageError("--compression needs auto, max or a level from 0 to 9, not '" + v +
                                "'");
                return kExitUsage;
            } else {
                o->compression = int(n);
            }
        } else if (name == "--encoding") {
            if (!value(name, &inl, &v)) return kExitUsage;
            if (!ras::parseEncoding(v, &o->encoding)) {
                printUsageError("--encoding needs " + ras::encodingChoice() + ", not '" + v + "'");
                return kExitUsage;
            }
        } else if (name == "--tiff-compression") {
            if (!value(name, &inl, &v)) return kExitUsage;
            if (!parseTiffCompression(v, &o->tiff)) {
                printUsageError("--tiff-compression needs none, lzw or deflate, not '" + v + "'");
                return kExitUsage;
            }
        } else if (name == "--fit") {
            if (!value(name, &inl, &v)) return kExitUsage;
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
            if (!value(name, &inl, &v)) return kExitUsage;
            if (!parseFormat(v, &o->format)) {
                printUsageError("unknown format '" + v + "' (" + formatNames(", ") + ")");
                return kExitUsage;
            }
            o->haveFormat = true;
        } else if (name == "-o" || name == "--output-dir") {
            if (!value(name, &inl, &o->outDir)) return kExitUsage;
            o->haveOutDir = true;
        } else if (name == "-j" || name == "--jobs") {
            uint32_t n;
            if (!value(name, &inl, &v)) return kExitUsage;
            if (!parseCount(v, 1, &n)) {
                printUsageError(name + " needs a number of at least 1, not '" + v + "'");
                return kExitUsage;
            }
            o->jobs = n;
        } else if (name == "--stop-every") {
            if (!value(name, &inl, &v)) return kExitUsage;
            if (!parseCount(v, 1, &o->stopEvery)) {
                printUsageError("--stop-every needs a number of at least 1, not '" + v + "'");
                return kExitUsage;
            }
        } else if (name == "--filter") {
            if (!value(name, &inl, &o->filter)) return kExitUsage;
        } else if (name == "--files-from") {
            if (!value(name, &inl, &o->filesFrom)) return kExitUsage;
            o->haveFilesFrom = true;
        } else if (name == "-0" || name == "--null") {
            o->nulSeparated = true;
        } else if (name == "--tree") {
            if (!value(name, &inl, &o->tree)) return kExitUsage;
        } else if (name == "--verify") {
            o->verify = true;
        } else if (name == "--update") {
            o->update = true;
        } else if (name == "--force") {
            o->force = true;
        } else if (name == "--report") {
            if (!value(name, &inl, &o->report)) return kExitUsage;
        } else {
            printUsageError("unknown option '" + a + "'");
            return kExitUsage;
        }
    }
    return -1;
}

int checkCommand(const Options &o) {
    if (o.command.empty()) {
        printUsageError("no command given");
        return kExitUsage;
    }
    if (o.command == "convert") {
        if (o.haveOutDir) {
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
    if (o.verify && (o.command != "convert" || (!o.haveOutDir && o.files.size() == 2 && o.files[1] == "-"))) {
        printUsageError(o.command != "convert" ? "--verify is an option of convert only"
                                               : "--verify needs an output file to read back, not standard output ('-')");
        return kExitUsage;
    }
    if (o.nulSeparated && !o.haveFilesFrom) {
        printUsageError("-0 is an option of --files-from only");
        return kExitUsage;
    }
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

std::string inputName(const std::string &path) {
    return path == "-" ? "standard input" : printableName(path);
}

}  // namespace rashost
