#include "app_resources.h"

#include <QFile>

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
    QIcon icon;
    if (id == 128) {
        for (int size : APP_ICON_SIZES)
            icon.addFile(QStringLiteral(":/icon/128/%1.png").arg(size), QSize(size, size));
        return icon;
    }
    const QString path = QStringLiteral(":/icon/%1.png").arg(id);
    if (QFile::exists(path))
        icon.addFile(path, QSize(16, 16));
    return icon;
}

QString ProgramVersionText()
{
#ifdef XRN_VERSION_TEXT
    return QStringLiteral(XRN_VERSION_TEXT);
#else
    return QStringLiteral("?");
#endif
}
