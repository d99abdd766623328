// Runs the built tavro-inspect binary (TAVRO_INSPECT_PATH) from tests and
// reads what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavro_cli {

struct RunResult {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files of this process (ctest runs the tests of this file in parallel
// processes), removed when it ends.
struct TempFiles {
    std::vector<std::string> paths;
    ~TempFiles() {
        for (const std::string& p : paths) std::remove(p.c_str());
    }
};

inline std::string temp_path(const std::string& name) {
    static TempFiles files;
    const std::string path = ::testing::TempDir() + "tavro_cli_" + std::to_string(getpid()) + "_" + name;
    files.paths.push_back(path);
    return path;
}

// Runs `args` (a shell fragment) after the binary path, optionally as the
// last stage of `pipe_in | ...`. Standard output and error are read back
// from files unless `out_to` / `err_to` name where they go instead (a shell
// redirection target such as "/dev/full" or "&-"); those come back empty.
inline RunResult run_inspect_io(const std::string& args, const std::string& out_to, const std::string& err_to,
                                const std::string& pipe_in = "") {
    const std::string out = temp_path("stdout"), err = temp_path("stderr");
    std::remove(out.c_str());
    std::remove(err.c_str());
    std::string cmd = pipe_in.empty() ? "" : pipe_in + " | ";
    // A run that hangs ends after the limit with status 124 and fails the test.
    cmd += std::string("timeout -k 5 120 '") + TAVRO_INSPECT_PATH + "' " + args + " >" +
           (out_to.empty() ? "'" + out + "'" : out_to) + " 2>" + (err_to.empty() ? "'" + err + "'" : err_to);
    RunResult r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

inline RunResult run_inspect(const std::string& args, const std::string& pipe_in = "") {
    return run_inspect_io(args, "", "", pipe_in);
}

inline std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

struct FrameLine {
    long long frame;
    double time;
    float scores[3];
};

// The JSON frame objects of a --json run; fails the test on any other line
// except the final summary object.
inline std::vector<FrameLine> json_frames(const std::string& out) {
    std::vector<FrameLine> frames;
    const auto ls = lines(out);
    for (size_t i = 0; i < ls.size(); ++i) {
        FrameLine f;
        if (std::sscanf(ls[i].c_str(), "{\"frame\":%lld,\"time\":%lf,\"scores\":[%f,%f,%f]}", &f.frame, &f.time,
                        &f.scores[0], &f.scores[1], &f.scores[2]) == 5) {
            frames.push_back(f);
            continue;
        }
        EXPECT_EQ(i + 1, ls.size()) << "unexpected line on stdout: " << ls[i];
        EXPECT_EQ(ls[i].rfind("{\"summary\":{\"frames\":", 0), 0u) << ls[i];
    }
    return frames;
}

}  // namespace tavro_cli
