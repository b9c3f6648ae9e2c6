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

// The statistics summary, one key=value per line.
std::string SimStatsText(const SimStats &stats, const SimFrontOptions &options, double elapsedMs);

// One line of the --log file, without the line end:
// "<seconds> <kind> <length> <hex bytes> <text>".
std::string SimLogLine(double atMs, const char *kind, const uint8_t *bytes, size_t length);
