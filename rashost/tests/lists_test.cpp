// The lists that --help, the man page and the bash completion spell out
// by hand, against the tables they come from: the output formats
// (rashost/formats.h) and the Sun raster encodings (host/core/encoder.h).
// A format or an encoding added to a table and not to the words fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "formats.h"
#include "help.h"
#include "host/core/encoder.h"

namespace {

std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << path;
    return s.str();
}

// The words of a text: runs of letters and digits.
std::set<std::string> words(const std::string &text) {
    std::set<std::string> out;
    std::regex word("[A-Za-z0-9]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
         it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

// The part of `text` from the first match of `start` up to the first match
// of `end` after it.
std::string between(const std::string &text, const std::string &start, const std::string &end) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(start))) {
        ADD_FAILURE() << "no '" << start << "'";
        return {};
    }
    std::string rest = m.suffix();
    std::smatch e;
    return std::regex_search(rest, e, std::regex(end)) ? rest.substr(0, size_t(e.position(0))) : rest;
}

// The man page without roff's escapes of dashes and font changes.
std::string manPage() {
    std::string roff = readText(RASHOST_SOURCE_DIR "/rashost.1");
    roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
    return std::regex_replace(roff, std::regex(R"(\\f[BIRP]|\\&|\\%)"), "");
}

std::set<std::string> formatNames() {
    std::set<std::string> out;
    for (const auto &f : rashost::formats()) out.insert(f.name);
    return out;
}

std::set<std::string> encodingNames() {
    std::set<std::string> out;
    for (ras::Encoding e : ras::kEncodings) out.insert(ras::encodingName(e));
    return out;
}

// The words `compgen -W` offers after `option` in the completion.
std::set<std::string> completed(const std::string &option) {
    std::string bash = readText(RASHOST_SOURCE_DIR "/rashost.bash");
    std::smatch m;
    std::regex item("\\n\\s*" + option + "\\)\\s*\\n\\s*COMPREPLY=\\(\\$\\(compgen -W '([^']*)'");
    if (!std::regex_search(bash, m, item)) {
        ADD_FAILURE() << "the completion has no word list for " << option;
        return {};
    }
    return words(m[1]);
}

void expectAll(const std::set<std::string> &names, const std::set<std::string> &in,
               const std::string &where) {
    for (const std::string &n : names) EXPECT_TRUE(in.count(n)) << where << " does not name " << n;
}

TEST(Lists, FormatsInHelpManPageAndCompletion) {
    std::set<std::string> names = formatNames();
    expectAll(names, words(between(rashost::helpText(), "\\n  --format F", "\\n  -")),
              "--help's --format");
    expectAll(names, words(between(manPage(), "\\n\\.BI --format", "\\n\\.TP")),
              "the man page's --format");
    // The completion offers the names, and may offer their other names.
    std::set<std::string> offered = completed("--format");
    expectAll(names, offered, "the completion of --format");
    std::set<std::string> known = names;
    for (const auto &f : rashost::formats())
        for (const char *other : f.otherNames) known.insert(other);
    for (const std::string &w : offered)
        EXPECT_TRUE(known.count(w)) << "the completion offers --format " << w << ", which is no format";
}

TEST(Lists, EncodingsInHelpManPageAndCompletion) {
    std::set<std::string> names = encodingNames();
    expectAll(names, words(between(rashost::helpText(), "\\n  --encoding E", "\\n  -")),
              "--help's --encoding");
    expectAll(names, words(between(manPage(), "\\n\\.BR --encoding", "\\n")),
              "the man page's --encoding");
    EXPECT_EQ(completed("--encoding"), names);
    EXPECT_EQ(ras::encodingChoice(), "portable, rle or raw");
}

TEST(Lists, FormatNamesAndExtensions) {
    EXPECT_EQ(rashost::formatNames(", "), "png, tiff, pbm, pgm, ppm, pnm, pam, ras");
    for (const auto &f : rashost::formats()) {
        rashost::Format got{};
        EXPECT_TRUE(rashost::parseFormat(f.name, &got) && got == f.format) << f.name;
        for (const char *other : f.otherNames) {
            std::string upper = std::string("a/b.c/picture.") + other;
            for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_TRUE(rashost::formatFromPath(upper, &got) && got == f.format) << upper;
        }
    }
    rashost::Format got{};
    EXPECT_FALSE(rashost::formatFromPath("dir.png/picture", &got));
    EXPECT_FALSE(rashost::parseFormat("gif", &got));
}

}  // namespace
