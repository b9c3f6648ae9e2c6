/*
 * Keeps a list of image files until a drawing or pixmap call needs them, then hands them once to
 * an inner QIcon. From then on that icon gives the answers. m_loaded tells which of the two is
 * current, so each method either tests it or goes through Loaded().
 */
#include "deferred_icon_engine.h"

#include <utility>

DeferredIconEngine::DeferredIconEngine(QList<File> files) : m_files(std::move(files)) {}

QIcon &DeferredIconEngine::Loaded()
{
    if (!m_loaded) {
        m_loaded = true;
        for (const File &file : std::as_const(m_files))
            m_icon.addFile(file.path, file.size);
    }
    return m_icon;
}

void DeferredIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    Loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize DeferredIconEngine::actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return Loaded().actualSize(size, mode, state);
}

QPixmap DeferredIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return Loaded().pixmap(size, mode, state);
}

QPixmap DeferredIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    return Loaded().pixmap(size, scale, mode, state);
}

void DeferredIconEngine::addPixmap(const QPixmap &pixmap, QIcon::Mode mode, QIcon::State state)
{
    Loaded().addPixmap(pixmap, mode, state);
}

void DeferredIconEngine::addFile(const QString &fileName, const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    // The list records no mode or state, so only a Normal, Off file can wait in it; another one
    // forces the load and goes straight to the icon.
    if (mode == QIcon::Normal && state == QIcon::Off && !m_loaded)
        m_files.append(File{fileName, size});
    else
        Loaded().addFile(fileName, size, mode, state);
}

QList<QSize> DeferredIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state)
{
    if (m_loaded)
        return m_icon.availableSizes(mode, state);
    QList<QSize> sizes;
    // Unread files all count as Normal and Off, so other modes report no sizes until loading.
    if (mode == QIcon::Normal && state == QIcon::Off) {
        for (const File &file : std::as_const(m_files))
            sizes.append(file.size);
    }
    return sizes;
}

QString DeferredIconEngine::key() const
{
    return QStringLiteral("DeferredIconEngine");
}

QIconEngine *DeferredIconEngine::clone() const
{
    // m_loaded is copied too, so a clone of an unread icon reads its files itself later.
    return new DeferredIconEngine(*this);
}

bool DeferredIconEngine::isNull()
{
    return m_loaded ? m_icon.isNull() : m_files.isEmpty();
}
