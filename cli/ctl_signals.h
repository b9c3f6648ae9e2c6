// How xrn5816ctl ends on SIGINT (Ctrl+C), SIGTERM and SIGHUP: the port is
// given back as a normal close gives it back (line settings restored, lock
// file removed), a line on standard error says what was stopped, and the exit
// status is 128 + the signal's number (130, 143, 129).
#pragma once

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (each one that is not
// ignored already, as under nohup), and ignores SIGPIPE so that a reader that
// went away is a write error the tool reports.
void CtlInstallSignalHandlers();

// Whether an upload is running: a signal then says that the module is left
// as the upload stopped it.
void CtlSetUploadRunning(bool running);

// Whether standard error holds an unfinished progress bar line, which a
// signal's message must not be written into.
void CtlSetProgressLineOpen(bool open);

// A signal ends the run without a word on standard error (a scan's probes:
// the scan itself says it was stopped).
void CtlSetSignalQuiet();

// A folder of this run's own that a signal removes, with its files named 0
// to `files` - 1; nullptr: none.
void CtlSetScratchFolder(const char *path, int files);
