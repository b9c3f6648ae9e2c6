// DeferredIconEngine: an icon made of image files, each for one size, that
// reads and decodes its files only when it is first drawn or asked for a
// pixmap. Making the window's icons then costs no image decoding before
// the window is shown; a window icon is decoded when the window is mapped,
// a button's icon when the button is first painted.
//
// It answers availableSizes() from the sizes it was given, without reading
// a file; everything else is answered by a QIcon of the same files, made on
// first use, so the pixmaps (the disabled and selected ones included) are
// those of an icon built with QIcon::addFile.
#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QList>
#include <QSize>
#include <QString>

class DeferredIconEngine : public QIconEngine
{
  public:
    struct File {
        QString path;
        QSize size;
    };

    explicit DeferredIconEngine(QList<File> files);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    void addPixmap(const QPixmap &pixmap, QIcon::Mode mode, QIcon::State state) override;
    void addFile(const QString &fileName, const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QString key() const override;
    QIconEngine *clone() const override;
    bool isNull() override;

    // True once the files have been read (for tests).
    bool IsLoaded() const { return m_loaded; }

  private:
    QIcon &Loaded();

    QList<File> m_files;
    QIcon m_icon;
    bool m_loaded = false;
};
