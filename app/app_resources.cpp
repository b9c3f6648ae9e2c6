#include "app_resources.h"

#include <QFile>

#include <utility>

#include "deferred_icon_engine.h"

void EnsureAppResources()
{
    // The resources live in a static library: without a reference the
    // linker would drop them.
    static const bool registered = [] {
        Q_INIT_RESOURCE(app_resources);
        return true;
    }();
    (void)registered;
}

QString LoadAppString(int id)
{
    EnsureAppResources();
    switch (id) {
    case 101:
        return QStringLiteral("&About Xrn5816Util...");
    default:
        return QString();
    }
}

QIcon LoadAppIcon(int id)
{
    EnsureAppResources();
    // The files are decoded when the icon is first drawn, not here: the
    // window makes all its icons before it is shown.
    QList<DeferredIconEngine::File> files;
    if (id == 128) {
        for (int size : APP_ICON_SIZES)
            files.append({QStringLiteral(":/icon/128/%1.png").arg(size), QSize(size, size)});
    } else {
        const QString path = QStringLiteral(":/icon/%1.png").arg(id);
        if (!QFile::exists(path))
            return QIcon();
        files.append({path, QSize(16, 16)});
    }
    return QIcon(new DeferredIconEngine(std::move(files)));
}

QString ProgramVersionText()
{
#ifdef XRN_VERSION_TEXT
    return QStringLiteral(XRN_VERSION_TEXT);
#else
    return QStringLiteral("?");
#endif
}
