#include "console.h"

#include <stdio.h>

namespace rashost {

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
