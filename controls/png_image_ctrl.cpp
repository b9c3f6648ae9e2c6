#include "png_image_ctrl.h"

#include <QImage>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>

PngImageCtrl::PngImageCtrl(QWidget *parent) : QWidget(parent) {}

PngImageCtrl::~PngImageCtrl() = default;

QString PngImageCtrl::ResourcePath(int id)
{
    return QStringLiteral(":/png/%1.png").arg(id);
}

bool PngImageCtrl::LoadFromResource(int id)
{
    return LoadFromPath(ResourcePath(id));
}

bool PngImageCtrl::LoadFromPath(const QString &path)
{
    m_image = QPixmap();
    QImageReader reader(path, "png");
    reader.setDecideFormatFromContent(false);
    // Only the PNG reader is asked: with detection on, Qt would load every
    // image-format plugin to ask whether it reads "png" too.
    reader.setAutoDetectImageFormat(false);
    QImage decoded = reader.read();
    if (!decoded.isNull())
        m_image = QPixmap::fromImage(std::move(decoded));
    update();
    return !m_image.isNull();
}

void PngImageCtrl::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Active, QPalette::Button));
    if (!m_image.isNull())
        painter.drawPixmap(0, 0, m_image);
}
