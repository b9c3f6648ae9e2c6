#include "path_compaction.h"

#include <algorithm>

namespace {

const QString ELLIPSIS = QStringLiteral("...");

// The first `count` units of `text`, one fewer where that would split a
// surrogate pair.
QString Head(const QString &text, int count)
{
    if (count > 0 && count < text.size() && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

// The last `count` units of `text`, one fewer where that would split a
// surrogate pair.
QString Tail(const QString &text, int count)
{
    const int start = text.size() - count;
    if (count > 0 && start > 0 && text.at(start).isLowSurrogate())
        --count;
    return text.right(count);
}

} // namespace

QString CompactPath(const QString &path, int maxChars)
{
    maxChars = std::max(maxChars, 5);
    if (path.size() <= maxChars)
        return path;

    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const QString folder = slash >= 0 ? path.left(slash) : QString();
    const int folderRoom = maxChars - int(ELLIPSIS.size()) - 1 - int(name.size());
    if (slash >= 0 && folderRoom >= 0)
        return Head(folder, folderRoom) + ELLIPSIS + QLatin1Char('/') + name;

    // The name alone does not fit: keep its start and its end (the extension).
    const int room = maxChars - int(ELLIPSIS.size());
    const int tail = room / 2;
    return Head(name, room - tail) + ELLIPSIS + Tail(name, tail);
}
