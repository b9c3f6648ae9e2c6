// PngImageCtrl: shows one PNG picture from the program's resources at its
// natural size, top-left, on the palette's button colour. The picture is
// decoded once, when loaded; painting only draws it.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class PngImageCtrl : public QWidget
{
    Q_OBJECT

  public:
    explicit PngImageCtrl(QWidget *parent = nullptr);
    ~PngImageCtrl() override;

    // The resource path of picture `id`: ":/png/<id>.png".
    static QString ResourcePath(int id);

    // Replaces the picture with the PNG resource `id` (ResourcePath). True
    // when the picture is ready to draw; on any failure (no such resource,
    // empty, not a PNG) false, and the control is left empty: a failed load
    // also drops the previous picture.
    bool LoadFromResource(int id);

    // The same for any file or resource path.
    bool LoadFromPath(const QString &path);

    bool HasImage() const { return !m_image.isNull(); }
    const QPixmap &Image() const { return m_image; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QPixmap m_image;
};
