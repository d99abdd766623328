/*
 * Points the standard output descriptor at a temporary file, then restores the saved descriptor
 * and reads the file back. A null file_ means no capture is active, so finish() after a failed
 * start or an earlier finish() returns an empty string.
 */
#include "support/capture_stdout.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace tavro_test {

StdoutCapture::StdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);
    file_ = std::tmpfile();
    if (file_ == nullptr) return;
    saved_fd_ = dup(STDOUT_FILENO);
    if (saved_fd_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0) {
        if (saved_fd_ >= 0) close(saved_fd_);
        saved_fd_ = -1;
        std::fclose(file_);
        file_ = nullptr;
    }
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
    std::string text;
    if (file_ == nullptr) return text;
    // Buffered text must be flushed while the descriptor still leads to the file, or it would
    // reach the restored output instead.
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;
    std::rewind(file_);
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, got);
    std::fclose(file_);
    file_ = nullptr;
#ifdef _WIN32
    // A text-mode standard output writes CR LF for every line break; the
    // tests compare against the program's own text.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
#endif
    return text;
}

}  // namespace tavro_test
