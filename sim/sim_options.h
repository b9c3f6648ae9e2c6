// The command line of xrn5816-sim.
#pragma once

#include <string>

#include "sim_module.h"

struct SimFrontOptions {
    SimConfig module;
    double baud = 0;          // 0: no pacing
    std::string linkPath;
    std::string logPath;
    std::string statsPath;
    bool help = false;
    bool exitWithParent = false;  // end when the process that started it ends
};

// Parses argv[1..argc-1]. False with a one-line message in *error when an
// option is unknown, lacks its value or has a value that is no number.
bool SimParseCommandLine(int argc, const char *const *argv, SimFrontOptions *options, std::string *error);

// The text of --help.
std::string SimHelpText();

// What the line saw of the replies: from a request's last byte to its
// reply's last byte.
struct SimLatency {
    int64_t count = 0;
    double totalMs = 0;
    double maxMs = 0;
    void Add(double ms)
    {
        ++count;
        totalMs += ms;
        maxMs = ms > maxMs ? ms : maxMs;
    }
};

// The statistics summary, one key=value per line.
std::string SimStatsText(const SimStats &stats, const SimLatency &latency, const SimFrontOptions &options,
                         double elapsedMs);

// One line of the --log file, without the line end:
// "<seconds> <kind> <length> <hex bytes> <text>".
std::string SimLogLine(double atMs, const char *kind, const uint8_t *bytes, size_t length);
