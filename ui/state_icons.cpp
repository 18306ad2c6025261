/*
 * Draws the state icons and the program icon, and maps an output's connection plus its TA, PTY 31
 * and spare flags to one icon index and back. Draw paints one 16 by 16 pixmap per index.
 * StateIcons runs Draw for every index on its first call and returns the same cached array after
 * that. OutputImageFor picks a variant only for a connected link. OutputLinkOf folds every
 * connected variant back to kImageConnected, so for the four link images
 * OutputLinkOf(OutputImageFor(link, ...)) gives back link.
 */
#include "ui/state_icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// The apex sits at (8, 1) and the base runs along y = 15, leaving a one-pixel margin inside the 16
// by 16 pixmap so the antialiased outline is not clipped.
QPainterPath Triangle()
{
    QPainterPath path;
    path.moveTo(8, 1);
    path.lineTo(15, 15);
    path.lineTo(1, 15);
    path.closeSubpath();
    return path;
}

void Letters(QPainter& p, const QString& text, QRect box, int pixelSize)
{
    QFont font = p.font();
    font.setPixelSize(pixelSize);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignCenter, text);
}

QIcon Draw(int image)
{
    const QColor grey(0x90, 0x90, 0x90), blue(0x20, 0x50, 0xE0), green(0x10, 0xB0, 0x10),
        red(0xE0, 0x10, 0x10);
    // The pixmap is filled transparent first, so an index that falls to the default case returns
    // an empty, see-through icon.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath tri = Triangle();
    auto fill = [&](const QColor& c) {
        p.setPen(QPen(c.darker(150), 1));
        p.setBrush(c);
        p.drawPath(tri);
    };
    switch (image) {
    case kImageStopped:
        fill(grey);
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(8, 6, 8, 10);
        p.drawPoint(8, 13);
        break;
    case kImageConnecting: fill(blue); break;
    case kImageConnected: fill(green); break;
    case kImageError: fill(red); break;
    case kImageTa:
        fill(green);
        Letters(p, QStringLiteral("TA"), QRect(0, 6, 16, 10), 7);
        break;
    case kImagePty:
        fill(green);
        Letters(p, QStringLiteral("PTY"), QRect(0, 6, 16, 10), 6);
        break;
    case kImageTaPty:
        fill(green);
        Letters(p, QStringLiteral("TA"), QRect(0, 4, 16, 6), 5);
        Letters(p, QStringLiteral("PTY"), QRect(0, 10, 16, 6), 5);
        break;
    case kImageRedirected:
        fill(green);
        p.setPen(QPen(red, 2));
        p.drawLine(2, 13, 13, 4);
        p.drawLine(13, 4, 9, 4);
        p.drawLine(13, 4, 13, 8);
        break;
    case kImageHalfRed:
    case kImageHalfBlue:
        // There is no pen, so no outline is drawn. The first clip keeps x 0 to 7 and the second
        // clip replaces it with x 8 to 15, so the two fills meet at the middle without
        // overlapping.
        p.setPen(Qt::NoPen);
        p.setClipRect(0, 0, 8, 16);
        p.setBrush(green);
        p.drawPath(tri);
        p.setClipRect(8, 0, 8, 16);
        p.setBrush(image == kImageHalfRed ? red : blue);
        p.drawPath(tri);
        break;
    default: break;
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace

const std::array<QIcon, kStateImageCount>& StateIcons()
{
    // A static local is initialised once, on the first call, and every later call returns the same
    // array.
    static const std::array<QIcon, kStateImageCount> icons = [] {
        std::array<QIcon, kStateImageCount> all;
        for (int i = 0; i < kStateImageCount; ++i)
            all[i] = Draw(i);
        return all;
    }();
    return icons;
}

QIcon AppIcon()
{
    // A mast sending to both sides, in the colours of the state icons.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The shape is drawn in a 32-unit space and scaled to each size. For example, size 16
        // gives a factor of 0.5, so the rounded square of side 31 covers 15.5 pixels.
        p.scale(size / 32.0, size / 32.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x20, 0x50, 0xE0));
        p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
        p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(16, 12), QPointF(10, 28));
        p.drawLine(QPointF(16, 12), QPointF(22, 28));
        p.drawLine(QPointF(12.5, 22), QPointF(19.5, 22));
        p.setPen(QPen(QColor(0x40, 0xE0, 0x40), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        for (int r : {5, 10}) {
            const QRectF arc(16 - r, 10 - r, 2 * r, 2 * r);
            // Qt arcs take angles in sixteenths of a degree. The first arc spans -40 to +40
            // degrees on the right of the mast top, the second spans 140 to 220 degrees on the
            // left, and each is drawn at radius 5 and at radius 10.
            p.drawArc(arc, -40 * 16, 80 * 16);
            p.drawArc(arc, 140 * 16, 80 * 16);
        }
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(16, 10), 2.5, 2.5);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

int OutputImageFor(int link, bool taOn, int pty, bool redirected)
{
    // A link that is stopped, connecting or in error is returned unchanged. Only a connected link
    // goes on to the checks below, which run in order of priority. For example, connected with TA
    // on, PTY 31 and redirected gives kImageRedirected, and the same without the redirect gives
    // kImageTaPty.
    if (link != kImageConnected)
        return link;
    if (redirected)
        return kImageRedirected;
    if (taOn && pty == 31)
        return kImageTaPty;
    if (taOn)
        return kImageTa;
    if (pty == 31)
        return kImagePty;
    return kImageConnected;
}

// This undoes the variants chosen by OutputImageFor, so code that needs the connection state can
// recover it from the image it stored.
int OutputLinkOf(int image)
{
    switch (image) {
    case kImageTa:
    case kImagePty:
    case kImageTaPty:
    case kImageRedirected: return kImageConnected;
    default: return image;
    }
}
