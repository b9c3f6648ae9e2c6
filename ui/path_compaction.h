// Shortening a file path for a field too narrow to show it whole.
#pragma once

#include <QString>

// The longest text the firmware row shows for the chosen file.
constexpr int FIRMWARE_PATH_MAX_CHARS = 72;

// `path` when it has at most `maxChars` characters (UTF-16 units; a
// surrogate pair is never cut). Otherwise the start of the folder part, "..."
// and the whole file name after its '/', together exactly `maxChars` long:
// "/home/user/firm.../image.xrn". A file name too long for that keeps its
// start and end around "..." and the folder is left out. A `maxChars` below 5
// is taken as 5.
QString CompactPath(const QString &path, int maxChars = FIRMWARE_PATH_MAX_CHARS);
