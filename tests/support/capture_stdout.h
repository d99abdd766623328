// Captures everything written to standard output (the C printf channel and
// std::cout, which is synchronised with it) while alive, at the file
// descriptor level, so that the relative order of printf and stream output is
// kept.
//
//   tavro_test::StdoutCapture cap;
//   net->run();
//   std::string text = cap.finish();
#pragma once

#include <cstdio>
#include <string>

namespace tavro_test {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();  // restores standard output if finish() was not called
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restores standard output and returns what was written meanwhile.
    std::string finish();

private:
    std::FILE* file_ = nullptr;
    int saved_fd_ = -1;
};

}  // namespace tavro_test
