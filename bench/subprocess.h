// Running a peer program and timing its whole run.
#pragma once
#include <string>
#include <vector>

namespace bench {

struct ProcessResult {
    bool started = false;
    int exit_code = -1;  // the exit status, or -1 when killed by a signal
    double seconds = 0;  // wall time from spawn to exit
    std::string output;  // standard output, when captured
};

// Runs argv[0] (looked up on PATH) with the benchmark's own environment.
// Standard output is captured or discarded; standard error is discarded.
ProcessResult run_process(const std::vector<std::string>& argv, bool capture_output);

bool program_on_path(const std::string& name);

}  // namespace bench
