// Lines on stderr from several threads, with a progress line kept at the
// bottom on a terminal.
#pragma once

#include <mutex>
#include <string>

namespace rashost {

// A file name for a line on stderr: control characters (a newline in a
// name from find -print0, say) written as \n, \t or \xHH, so that every
// message stays one line.
std::string printableName(const std::string &name);

class Console {
public:
    explicit Console(bool progress) : progress_(progress) {}
    // One line, above the progress line.
    void line(const std::string &text);
    // Replaces the progress line (on a terminal only).
    void progress(const std::string &text);
    // Clears the progress line.
    void endProgress();

private:
    bool progress_;
    bool shown_ = false;
    std::string last_;
    std::mutex mutex_;
};

}  // namespace rashost
