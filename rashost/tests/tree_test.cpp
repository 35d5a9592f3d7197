// Output names of a batch: flat, and mirrored under --tree ROOT, with the
// paths compared by name in every spelling a shell user may give them.
#include "tree.h"

#include <gtest/gtest.h>

namespace rashost {
namespace {

// Against /w, "../x.ras" climbs one folder to "/x.ras", while "/../.." cannot climb above the root
// and stays "/".
TEST(NormalPath, TakesDotsAndSlashesAsAShellUserReadsThem) {
    const struct {
        const char *path, *want;
    } cases[] = {
        {"a/b.ras", "/w/a/b.ras"},     {"./a//b.ras", "/w/a/b.ras"},
        {"a/./b/../c.ras", "/w/a/c.ras"}, {"../x.ras", "/x.ras"},
        {"/r/s/", "/r/s"},              {"/../..", "/"},
        {".", "/w"},
    };
    for (const auto &c : cases) EXPECT_EQ(normalPath(c.path, "/w"), c.want) << c.path;
}

// Folders are compared as whole parts, not as leading characters: "treetop/x.ras" is
// "../treetop/x.ras" relative to /w/tree and fails, while the first part of "tree/..x.ras" is
// "..x.ras", not "..", and passes.
TEST(OutputNames, MirrorTheTreeOrFail) {
    const struct {
        const char *root, *input, *want;  // want null: outside the tree
    } cases[] = {
        {"tree", "tree/a/b/x.ras", "out/a/b/x.png"},
        {"tree/", "./tree/x.ras", "out/x.png"},
        {"./tree", "/w/tree/a/x.y.ras", "out/a/x.y.png"},
        {"/w/tree", "tree/a/.hidden", "out/a/.hidden.png"},
        {"tree", "tree/a/../b/x", "out/b/x.png"},
        {"/", "/w/x.ras", "out/w/x.png"},
        {"//w//tree", "tree/..x.ras", "out/..x.png"},
        {"tree", "tree/../x.ras", nullptr},
        {"tree", "treetop/x.ras", nullptr},
        {"tree", "tree", nullptr},
        {"tree", "/elsewhere/x.ras", nullptr},
    };
    for (const auto &c : cases) {
        // With /w as the working folder, the roots "tree", "./tree" and "/w/tree" all name one
        // folder.
        OutputNames names("out", "png", c.root, "/w");
        std::string out;
        Error error;
        bool ok = names.name(c.input, &out, &error);
        const std::string &why = error.message;
        if (c.want) {
            EXPECT_TRUE(ok) << c.root << " " << c.input << ": " << why;
            EXPECT_EQ(out, c.want) << c.root << " " << c.input;
        } else {
            EXPECT_FALSE(ok) << c.root << " " << c.input << " -> " << out;
            // The message is checked too, so that a failure for another reason does not pass.
            EXPECT_NE(why.find("outside the tree"), std::string::npos) << why;
        }
    }
}

// An empty root means flat: the input's folders are dropped, so even "../a" is accepted. Only the
// last extension goes, "b.c.ras" giving "b.c", and "out/" gets no second slash.
TEST(OutputNames, FlatTakesTheStem) {
    OutputNames names("out/", "pam", "", "/w");
    std::string out;
    Error error;
    ASSERT_TRUE(names.name("../a/b.c.ras", &out, &error)) << error.message;
    EXPECT_EQ(out, "out/b.c.pam");
}

}  // namespace
}  // namespace rashost
