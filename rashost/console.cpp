/*
 * Writes whole messages to stderr under one mutex and keeps the last progress text, so that a
 * message can wipe that text, print itself and have it drawn again underneath. line() writes its
 * text as given: callers pass names through printableName first.
 */
#include "console.h"

#include <stdio.h>

namespace rashost {

std::string printableName(const std::string &name) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are copied unchanged instead of
    // comparing as negative and being escaped.
    for (unsigned char c : name) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

void Console::line(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s = progress_ && shown_ ? "\r\033[K" : "";
    s += text + "\n";
    fputs(s.c_str(), stderr);
    if (progress_ && shown_) fputs(last_.c_str(), stderr);
    fflush(stderr);
}

void Console::progress(const std::string &text) {
    if (!progress_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = text;
    shown_ = true;
    fprintf(stderr, "\r\033[K%s", text.c_str());
    fflush(stderr);
}

void Console::endProgress() {
    if (!progress_ || !shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    fputs("\r\033[K", stderr);
    shown_ = false;
}

}  // namespace rashost
