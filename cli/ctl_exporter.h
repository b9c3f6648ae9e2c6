// xrn5816ctl exporter: the module's status served over HTTP in the
// Prometheus text exposition format.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ctl_session.h"
#include "xrn_status.h"

// Runs the exporter: loads its module (ctl_exporter_module.cpp) and calls
// XrnCtlExporterRun in it. A module that cannot be loaded is reported on
// standard error and gives CTL_EXIT_PORT, as a server that cannot listen does.
int CtlRunExporter(CtlSession &session);

// The exporter itself, in the module xrn5816ctl-exporter.so: the HTTP server
// (cpp-httplib, and OpenSSL and Brotli behind it) is loaded only for this
// command instead of by every run of the tool. It uses the tool's own session,
// protocol and status code, which the tool exports to it.
extern "C" int XrnCtlExporterRun(CtlSession *session);

// What one poll cycle of the exporter found, and what the exporter counted
// so far, for the text of /metrics.
struct CtlExporterCycle {
    bool up = false;  // every exchange of the cycle was answered
    std::string type; // the module's identity, as the window shows it
    std::string serial;
    std::string firmware;
    XrnStatusSnapshot snapshot;
    double seconds = 0.0;                     // how long the cycle took
    std::map<std::string, uint64_t> failures; // failed exchanges so far, by result code
};

// The text of /metrics for a cycle: the module's metrics only when the cycle
// got answers; xrn5816_up, the cycle's duration and the failure counts always.
std::string CtlMetricsText(const CtlExporterCycle &cycle);
