// Draws the program's icons and pictures with QPainter and writes them as PNG
// files below the given folder (app/resources):
//   icon/128/<size>.png  the application icon, the module board, 16..256 px
//   icon/129.png         orange curved arrow (refresh), 16 px
//   icon/130.png         green pencil (write), 16 px
//   icon/134.png         open yellow folder (select a file), 16 px
//   icon/1145.png        red cross (reset), 16 px
//   png/133.png          the module: a board with four ASI connectors and a
//                        network port, 180 x 136
//   png/134.png          the maker's logo "Quorvel", 156 x 54
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter &)>;

// Draws `drawing` scaled by `scaleX`, `scaleY` on a transparent image of
// `width` x `height` pixels.
QImage Render(int width, int height, double scaleX, double scaleY, const Drawing &drawing)
{
    // The constructor leaves the pixels uninitialised, so the fill on the next line is what makes
    // the background transparent rather than random.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Drawings work in their own design units and this scale maps them to pixels. For the 16 px
    // application icon the factor is 16/256 = 0.0625, so its 6 unit board outline comes out 0.375
    // px wide.
    painter.scale(scaleX, scaleY);
    // Each drawing gets a fresh painter, so it may leave its pen, brush, font or transform changed
    // without affecting the next picture.
    drawing(painter);
    // The painter must let go of the image before the image is handed to the caller.
    painter.end();
    return image;
}

// Creates the target folder when needed and writes the file as PNG. A folder that can't be made is
// not reported here; it shows up as a failed save. The result lets main go on with the other
// pictures and still report the failure.
bool Save(const QImage &image, const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, "PNG")) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        return false;
    }
    return true;
}

// A BNC socket seen from the front: nut, shell, insulator, centre pin.
void DrawBnc(QPainter &p, QPointF centre, double radius)
{
    // The light spot sits up and to the left of the centre, and the dark end is reached at about
    // the lower right corner of the nut.
    QRadialGradient nut(centre - QPointF(radius * 0.3, radius * 0.3), radius * 1.4);
    nut.setColorAt(0, QColor(250, 250, 250));
    nut.setColorAt(1, QColor(120, 125, 130));
    p.setPen(QPen(QColor(60, 60, 60), radius * 0.08));
    p.setBrush(nut);
    QPolygonF hexagon;
    for (int i = 0; i < 6; ++i) {
        // Starting at 30 degrees puts a corner at the top and the bottom and flat sides left and
        // right. The nut is therefore 2 x radius high but only about 1.73 x radius wide, which
        // matters when sockets are stacked or set side by side.
        const double angle = M_PI / 6 + i * M_PI / 3;
        hexagon << centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
    }
    p.drawPolygon(hexagon);
    // The parts are painted from the outside in, each over the one before; the shell and insulator
    // keep the nut's outline pen.
    p.setBrush(QColor(200, 200, 205));
    p.drawEllipse(centre, radius * 0.72, radius * 0.72);
    p.setBrush(QColor(245, 240, 225));
    p.drawEllipse(centre, radius * 0.45, radius * 0.45);
    // This pen stays set on return, and QPainter draws no text without a pen, so a caller must
    // choose a pen again before writing a label.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(212, 170, 50));
    p.drawEllipse(centre, radius * 0.16, radius * 0.16);
}

// An RJ45 jack seen from the front, opening downwards.
void DrawRj45(QPainter &p, QRectF box)
{
    p.setPen(QPen(QColor(70, 70, 70), box.width() * 0.03));
    p.setBrush(QColor(205, 208, 212));
    p.drawRoundedRect(box, box.width() * 0.06, box.width() * 0.06);
    // All insets are shares of the box, so the jack scales with it: a 50 x 56 box gives an opening
    // of 36 x 40.3.
    const QRectF opening =
        box.adjusted(box.width() * 0.14, box.height() * 0.16, -box.width() * 0.14, -box.height() * 0.12);
    p.setBrush(QColor(30, 30, 32));
    p.drawRect(opening);
    // The notch must end inside the housing. In a box 56 high it reaches about 4.8 below the
    // opening, where the margin is 6.7.
    const QRectF latch(opening.center().x() - opening.width() * 0.18, opening.bottom() - opening.height() * 0.02,
                       opening.width() * 0.36, box.height() * 0.1);
    p.drawRect(latch);
    p.setPen(QPen(QColor(212, 170, 50), box.width() * 0.025));
    for (int i = 0; i < 8; ++i) {
        // The half step centres each contact in one of eight equal strips: an opening 36 wide has
        // strips of 4.5 and the first contact at 2.25.
        const double x = opening.left() + opening.width() * (i + 0.5) / 8;
        p.drawLine(QPointF(x, opening.top() + 1), QPointF(x, opening.top() + opening.height() * 0.35));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 200, 80));
    p.drawRect(QRectF(box.left() + box.width() * 0.02, box.top() + box.height() * 0.02, box.width() * 0.1,
                      box.height() * 0.1));
    p.setBrush(QColor(250, 180, 30));
    p.drawRect(QRectF(box.right() - box.width() * 0.12, box.top() + box.height() * 0.02, box.width() * 0.1,
                      box.height() * 0.1));
}

// `body` excludes the pins, which stick out by 1.6 pin widths on all four sides. A 34 x 34 body
// has pins about 2 wide and needs some 3.3 units of free space around it.
void DrawChip(QPainter &p, QRectF body, int pinsPerSide)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 190, 190));
    // Taking the shorter side keeps the pins the same size on all edges of an oblong chip; an 18 x
    // 12 body gets pins of 0.72.
    const double pin = std::min(body.width(), body.height()) * 0.06;
    for (int i = 0; i < pinsPerSide; ++i) {
        const double fx = body.left() + body.width() * (i + 0.5) / pinsPerSide - pin / 2;
        const double fy = body.top() + body.height() * (i + 0.5) / pinsPerSide - pin / 2;
        p.drawRect(QRectF(fx, body.top() - pin * 1.6, pin, pin * 1.6));
        p.drawRect(QRectF(fx, body.bottom(), pin, pin * 1.6));
        p.drawRect(QRectF(body.left() - pin * 1.6, fy, pin * 1.6, pin));
        p.drawRect(QRectF(body.right(), fy, pin * 1.6, pin));
    }
    QLinearGradient shade(body.topLeft(), body.bottomRight());
    shade.setColorAt(0, QColor(60, 60, 66));
    shade.setColorAt(1, QColor(22, 22, 26));
    p.setBrush(shade);
    p.drawRect(body);
    p.setBrush(QColor(90, 90, 96));
    // Both radii come from the width, so the corner mark stays round on an oblong body.
    p.drawEllipse(QPointF(body.left() + body.width() * 0.15, body.top() + body.height() * 0.15), body.width() * 0.05,
                  body.width() * 0.05);
}

// The gradient is fixed to the coordinates of `board`, not to the shape painted later, so pass the
// same rectangle that is then drawn.
QBrush BoardBrush(QRectF board)
{
    QLinearGradient green(board.topLeft(), board.bottomRight());
    green.setColorAt(0, QColor(40, 130, 70));
    green.setColorAt(1, QColor(20, 90, 48));
    return green;
}

// The application icon on a 256 x 256 design: the board with its four
// connectors on the left and the network jack on the right.
void DrawAppIcon(QPainter &p)
{
    // The four nuts added below are 42 high at a pitch of 43, which leaves 1 unit between their
    // corners before the outline is counted. The last one ends at 193 + 21 = 214, inside the
    // board's lower edge at 220.
    const QRectF board(12, 36, 232, 184);
    p.setPen(QPen(QColor(10, 60, 30), 6));
    p.setBrush(BoardBrush(board));
    p.drawRoundedRect(board, 16, 16);
    for (int i = 0; i < 4; ++i)
        DrawBnc(p, QPointF(56, 64 + i * 43), 21);
    // The pins reach about 6 units beyond the body, to x = 174, which keeps them clear of the jack
    // at 184.
    DrawChip(p, QRectF(104, 86, 64, 64), 6);
    DrawRj45(p, QRectF(184, 92, 50, 56));
}

void DrawRefreshArrow(QPainter &p)
{
    const QColor orange(245, 140, 20);
    const QColor dark(170, 80, 0);
    QPainterPath arc;
    const QRectF circle(2.5, 2.5, 11, 11);
    // Qt counts these angles anticlockwise from three o'clock. The arc starts just left of the
    // top, runs down the left side and ends at 350 degrees, slightly below three o'clock, leaving
    // the upper right open. Without this move, arcTo would first draw a line from the path's
    // origin.
    arc.arcMoveTo(circle, 100);
    arc.arcTo(circle, 100, 250);
    p.setBrush(Qt::NoBrush);
    // The wider dark stroke goes first and shows as a rim of (3.6 - 2.2) / 2 = 0.7 on both sides
    // of the orange one.
    p.setPen(QPen(dark, 3.6, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(arc);
    p.setPen(QPen(orange, 2.2, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(arc);
    // Arrowhead at the end of the arc, pointing on round the circle.
    const QPointF end = arc.currentPosition();
    QPolygonF head;
    head << end + QPointF(-3.6, -3.2) << end + QPointF(4.2, -0.6) << end + QPointF(-1.6, 4.4);
    p.setPen(QPen(dark, 0.8));
    p.setBrush(orange);
    p.drawPolygon(head);
}

void DrawPencil(QPainter &p)
{
    // Moving the origin before rotating makes the pencil turn about the middle of the icon. A
    // negative angle turns anticlockwise on the screen, so the tip at (-8.2, 0) lands near (2.2,
    // 13.8).
    p.translate(8, 8);
    p.rotate(-45);
    // The pencil lies along x, tip to the left (the lower left of the icon).
    p.setPen(QPen(QColor(20, 90, 30), 0.8));
    p.setBrush(QColor(60, 175, 70));
    p.drawRect(QRectF(-3.5, -2.4, 9.5, 4.8));
    p.setBrush(QColor(240, 150, 160));
    p.drawRect(QRectF(6, -2.4, 2.4, 4.8));
    p.setBrush(QColor(235, 205, 150));
    QPolygonF wood;
    wood << QPointF(-3.5, -2.4) << QPointF(-8.2, 0) << QPointF(-3.5, 2.4);
    p.drawPolygon(wood);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    QPolygonF lead;
    // The lead follows the taper of the wood: 1.6 from the tip the wood is about 0.82 to either
    // side of the axis, the lead 0.8.
    lead << QPointF(-6.6, -0.8) << QPointF(-8.2, 0) << QPointF(-6.6, 0.8);
    p.drawPolygon(lead);
    p.setBrush(QColor(140, 220, 140));
    p.drawRect(QRectF(-3.3, -1.8, 9.1, 1.0));
}

// Painted from back to front: the tabbed back, a sheet of paper, then the front flap. The flap
// covers the sheet from y = 7.5 down, so only about its top 2 units remain visible.
void DrawOpenFolder(QPainter &p)
{
    p.setPen(QPen(QColor(150, 110, 10), 0.8));
    p.setBrush(QColor(225, 175, 40));
    QPolygonF back;
    back << QPointF(1, 3) << QPointF(6, 3) << QPointF(7.5, 4.5) << QPointF(13.5, 4.5) << QPointF(13.5, 13.5)
         << QPointF(1, 13.5);
    p.drawPolygon(back);
    p.setBrush(QColor(250, 250, 245));
    p.drawRect(QRectF(3, 5.5, 9, 5));
    p.setBrush(QColor(255, 215, 80));
    QPolygonF front;
    front << QPointF(3.2, 7.5) << QPointF(15.5, 7.5) << QPointF(13.5, 13.5) << QPointF(1, 13.5);
    p.drawPolygon(front);
}

void DrawRedCross(QPainter &p)
{
    const QLineF a(4, 4, 12, 12);
    const QLineF b(12, 4, 4, 12);
    // Both dark strokes come before both light ones. Finishing one line at a time would lay the
    // dark rim of the second across the first where they meet.
    p.setPen(QPen(QColor(130, 0, 0), 4.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a);
    p.drawLine(b);
    p.setPen(QPen(QColor(225, 30, 30), 2.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a);
    p.drawLine(b);
}

// The module seen from above, 180 x 136: four ASI inputs along the front
// edge, the network jack beside them, the FPGA and its memories, the serial
// header, mounting holes and the silk-screened name.
void DrawModule(QPainter &p)
{
    const QRectF board(6, 6, 168, 124);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    // The shadow ends at 176.5 x 132.5, so it still fits the 180 x 136 picture.
    p.drawRoundedRect(board.translated(2.5, 2.5), 6, 6);
    p.setPen(QPen(QColor(12, 64, 32), 1.2));
    p.setBrush(BoardBrush(board));
    p.drawRoundedRect(board, 6, 6);

    // The tracks are half transparent and stop at x = 70, just short of the big chip's pins, which
    // begin at about 70.7.
    p.setPen(QPen(QColor(170, 200, 60, 90), 0.8));
    for (int i = 0; i < 7; ++i)
        p.drawLine(QPointF(40, 30 + i * 6), QPointF(70, 30 + i * 6));
    for (int i = 0; i < 6; ++i)
        p.drawLine(QPointF(118 + i * 5, 60), QPointF(118 + i * 5, 82));

    for (QPointF hole : {QPointF(13, 13), QPointF(167, 13), QPointF(13, 123), QPointF(167, 123)}) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(215, 185, 90));
        p.drawEllipse(hole, 4.2, 4.2);
        // The hole is an opaque light grey disc, not a transparent spot in the picture.
        p.setBrush(QColor(240, 240, 240));
        p.drawEllipse(hole, 2.2, 2.2);
    }

    DrawChip(p, QRectF(74, 22, 34, 34), 8);
    DrawChip(p, QRectF(118, 24, 18, 12), 4);
    DrawChip(p, QRectF(118, 42, 18, 12), 4);
    DrawChip(p, QRectF(40, 74, 16, 16), 4);

    p.setPen(QPen(QColor(40, 40, 40), 0.6));
    p.setBrush(QColor(25, 25, 25));
    p.drawRect(QRectF(148, 22, 10, 30));
    p.setBrush(QColor(212, 170, 50));
    // Five pads at a pitch of 5.8 end at 50.7, inside the header's lower edge at 52.
    for (int i = 0; i < 5; ++i)
        p.drawRect(QRectF(151, 24.5 + i * 5.8, 4, 3));

    p.setPen(QPen(QColor(160, 120, 40), 0.6));
    p.setBrush(QColor(60, 90, 180));
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(68 + i * 10, 68, 6, 3.5));
    p.setBrush(QColor(200, 170, 120));
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(68 + i * 8, 78, 3.5, 6));

    // Qt substitutes another family where this font is not installed, so the lettering can differ
    // between machines. Sizes are set in pixels to keep them independent of the screen's
    // resolution.
    QFont silk(QStringLiteral("DejaVu Sans"));
    silk.setPixelSize(9);
    silk.setBold(true);
    p.setFont(silk);
    p.setPen(QColor(235, 240, 230));
    p.drawText(QRectF(108, 84, 64, 12), Qt::AlignCenter, QStringLiteral("XRN-5816"));

    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(6);
    p.setFont(small);
    for (int i = 0; i < 4; ++i) {
        const QPointF centre(24 + i * 28, 112);
        // Set on every pass because DrawBnc leaves the painter without a pen, and the next label
        // would not appear.
        p.setPen(QColor(235, 240, 230));
        p.drawText(QRectF(centre.x() - 14, 94, 28, 7), Qt::AlignCenter, QStringLiteral("ASI %1").arg(i + 1));
        DrawBnc(p, centre, 10.5);
    }
    // Needed again after the last DrawBnc, for the same reason as in the loop.
    p.setPen(QColor(235, 240, 230));
    p.drawText(QRectF(134, 98.5, 30, 7), Qt::AlignCenter, QStringLiteral("NET"));
    DrawRj45(p, QRectF(134, 106, 30, 22));
}

// The maker's logo, 156 x 54: a ring with a tail (the Q) and the name.
void DrawLogo(QPainter &p)
{
    const QColor blue(20, 60, 130);
    const QColor light(40, 140, 210);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(blue, 5));
    p.drawEllipse(QPointF(24, 25), 15, 15);
    p.setPen(QPen(light, 5, Qt::SolidLine, Qt::RoundCap));
    // The tail starts inside the ring, about 10.6 from its centre, and crosses it to about 25.5.
    // Its round end stops at x = 43.5, just before the name's box at 44.
    p.drawLine(QPointF(31, 33), QPointF(41, 44));
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawEllipse(QPointF(24, 25), 5, 5);

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(25);
    name.setBold(true);
    p.setFont(name);
    p.setPen(blue);
    p.drawText(QRectF(44, 6, 112, 32), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quorvel"));
    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(9);
    p.setFont(line);
    p.setPen(light);
    p.drawText(QRectF(46, 36, 110, 12), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("video over IP"));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Checked after the application object is built, since that removes Qt's own options such as
    // -platform from argc and argv; only the folder should be left.
    if (argc != 2) {
        QTextStream(stderr) << "usage: xrn-draw-pictures <resource folder>\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    // `&=` still calls Save after an earlier failure, so one unwritable file does not stop the
    // rest. The divisor 256.0 keeps the scale fractional; whole-number division would give 0 for
    // the sizes below 256.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        ok &= Save(Render(size, size, size / 256.0, size / 256.0, DrawAppIcon),
                   QStringLiteral("%1/icon/128/%2.png").arg(out).arg(size));
    ok &= Save(Render(16, 16, 1, 1, DrawRefreshArrow), out + QStringLiteral("/icon/129.png"));
    ok &= Save(Render(16, 16, 1, 1, DrawPencil), out + QStringLiteral("/icon/130.png"));
    ok &= Save(Render(16, 16, 1, 1, DrawOpenFolder), out + QStringLiteral("/icon/134.png"));
    ok &= Save(Render(16, 16, 1, 1, DrawRedCross), out + QStringLiteral("/icon/1145.png"));
    ok &= Save(Render(180, 136, 1, 1, DrawModule), out + QStringLiteral("/png/133.png"));
    ok &= Save(Render(156, 54, 1, 1, DrawLogo), out + QStringLiteral("/png/134.png"));
    // Exit codes: 0 when all pictures were written, 1 when at least one failed, 2 for a wrong
    // command line.
    return ok ? 0 : 1;
}
