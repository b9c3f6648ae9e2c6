// The simulator's output files (its kept settings, its statistics).
#pragma once

#include <string>

// Writes `text` to `path` as a whole. A regular file, or a new one, is
// replaced at once through a temporary file beside it, so that a reader
// never sees half of it. Whatever else is there is written into and never
// replaced: a device such as /dev/null, or a pipe (skipped while it has no
// reader, rather than waiting for one). False when nothing was written.
bool SimWriteOutputFile(const std::string &path, const std::string &text);
