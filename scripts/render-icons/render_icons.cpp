// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the application's pictures: theme glyphs recoloured for light or dark toolbars, our
// own badges for outside products and connection kinds, the application's icon and the welcome
// page's title and backgrounds.
//
// Usage: render_icons <pictures.tsv> <output folder> <icon themes folder>
// Each line of the table: <output path> <size or WxH> <recipe> <arguments...>
//   theme <theme/category/size/name> <glyph colour or -> [dot colour]
//   badge <background> <label> [label colour]        (PNG, or SVG text when the path ends .svg)
//   app                                               the application's own badge
//   gradient <top colour> <bottom colour>
//   title <text colour> <accent colour>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextStream>

#include <stdexcept>

#include <cstdio>

namespace {

// "640x400" gives that width and height, and a single number such as "22" gives a 22 by 22 square.
// Text that is not a number counts as 0; the image made from such a size is null, so saving it
// fails and the table line is reported.
QSize parse_size(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() == 2)
        return {parts[0].toInt(), parts[1].toInt()};
    return {text.toInt(), text.toInt()};
}

QImage blank(QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this fill the parts no recipe paints
    // would show noise instead of being transparent.
    img.fill(Qt::transparent);
    return img;
}

// Breeze glyphs draw in the theme's text colour; swapping it keeps the other accents.
QImage render_theme(const QString& themes, const QString& name, const QString& colour,
                    const QString& dot, QSize size) {
    QFile file(themes + QLatin1Char('/') + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("missing theme picture " + name).toStdString());
    QString svg = QString::fromUtf8(file.readAll());
    // "-" keeps the file's own colours. Otherwise both the dark and the light text colour are
    // swapped, so glyphs from either variant of the theme come out alike. This is plain text
    // replacement over the whole file and must come before the renderer parses it.
    if (colour != QLatin1String("-")) {
        svg.replace(QStringLiteral("#232629"), colour, Qt::CaseInsensitive);
        svg.replace(QStringLiteral("#eff0f1"), colour, Qt::CaseInsensitive);
    }
    QSvgRenderer renderer(svg.toUtf8());
    if (!renderer.isValid())
        throw std::runtime_error(("unreadable theme picture " + name).toStdString());
    QImage img = blank(size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing is stretched to the whole image, so a size with other proportions than the
    // glyph's distorts it.
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    // The dot sits in the top right corner, one pixel in from both edges. At 32 pixels wide r is
    // 6.4 and the centre is (24.6, 7.4), so the ellipse ends at x = 31 and its white rim, 1.28
    // wide, still fits.
    if (!dot.isEmpty()) {
        const double r = size.width() * 0.2;
        p.setPen(QPen(Qt::white, size.width() * 0.04));
        p.setBrush(QColor(dot));
        p.drawEllipse(QPointF(size.width() - r - 1, r + 1), r, r);
    }
    return img;
}

// Starts at the full box size and goes down a pixel at a time until the label is at most fill of
// the box wide and 0.8 of it high. For a box of 64 and a fill of 0.82 the limits are 52.48 and
// 51.2. It stops at 6 pixels whether or not the label fits, so a very long label can still be too
// wide.
QFont label_font(const QString& label, double box, double fill) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(qMax(6, int(box)));
    // Shrink until the label fits the given share of the box.
    while (font.pixelSize() > 6) {
        // The metrics belong to the font as it was when they were made, so they are built anew
        // after each change of size.
        const QFontMetricsF fm(font);
        if (fm.horizontalAdvance(label) <= box * fill && fm.height() <= box * 0.8)
            break;
        font.setPixelSize(font.pixelSize() - 1);
    }
    return font;
}

QImage render_badge(const QString& bg, const QString& label, const QString& fg, QSize size) {
    QImage img = blank(size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The half-pixel inset keeps a one-pixel outline, which is centred on the box's edge, on whole
    // pixels and inside the image. The pen is one pixel wide up to a width of 32 and grows with
    // the size above that.
    const QRectF box(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    const double radius = size.width() * 0.2;
    p.setPen(QPen(QColor(bg).darker(130), qMax(1.0, size.width() / 32.0)));
    p.setBrush(QColor(bg));
    p.drawRoundedRect(box, radius, radius);
    p.setPen(QColor(fg));
    // The font is fitted to the width alone, so a badge that is wider than it is high can get a
    // label too tall for it.
    p.setFont(label_font(label, size.width(), 0.82));
    p.drawText(box, Qt::AlignCenter, label);
    return img;
}

// Nothing is measured here: the font size follows from the label's length, 30 for up to two
// characters, 22 for three and 17 for more. Labels much longer than four characters run past the
// tile.
QString svg_badge(const QString& bg, const QString& label, const QString& fg) {
    const int len = int(label.size());
    const int font = len <= 2 ? 30 : len == 3 ? 22 : 17;
    // Each arg call fills the lowest placeholders still left, so the calls must stay in this
    // order. The text's y is its baseline, set 0.36 of the font size below the middle: at size 22
    // that is 32 + 7.92, written as 39.9. The label goes in last and escaped, so a "&" or "<" in
    // it cannot break the file and a "%1" in it is not taken for a placeholder.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
                          "viewBox=\"0 0 64 64\">\n"
                          "  <rect x=\"1\" y=\"1\" width=\"62\" height=\"62\" rx=\"13\" ry=\"13\" "
                          "fill=\"%1\" stroke=\"%2\" stroke-width=\"2\"/>\n"
                          "  <text x=\"32\" y=\"%3\" font-family=\"DejaVu Sans, sans-serif\" "
                          "font-weight=\"bold\" font-size=\"%4\" text-anchor=\"middle\" "
                          "fill=\"%5\">%6</text>\n"
                          "</svg>\n")
        .arg(bg, QColor(bg).darker(130).name())
        .arg(32 + font * 0.36, 0, 'f', 1)
        .arg(font)
        .arg(fg, label.toHtmlEscaped());
}

// Our own mark: an indigo tile with a white "Q" whose tail is an orange rising bar.
QImage render_app(QSize size) {
    QImage img = blank(size);
    // Every measure below is a share of the width, so the mark keeps its shape at any size. The
    // height is not looked at, so the size should be square.
    const double s = size.width();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, QColor(0x3b, 0x3f, 0x9e));
    tile.setColorAt(1, QColor(0x23, 0x25, 0x6b));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
    p.setPen(QPen(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(s * 0.2, s * 0.18, s * 0.56, s * 0.56);
    // Qt counts arc angles in sixteenths of a degree, so this is a full circle.
    p.drawArc(ring, 0, 360 * 16);
    p.setPen(QPen(QColor(0xff, 0x5c, 0x00), s * 0.12, Qt::SolidLine, Qt::RoundCap));
    // Drawn after the ring so that it lies over it. In a 100-pixel mark it runs from (56, 60) to
    // (80, 84), and its round end, 6 pixels in radius, stays inside the tile.
    p.drawLine(QPointF(s * 0.56, s * 0.6), QPointF(s * 0.8, s * 0.84));
    return img;
}

QImage render_gradient(const QString& top, const QString& bottom, QSize size) {
    // No transparent fill is needed, since the gradient covers every pixel with an opaque colour.
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    // The axis leans to the right, so the colour changes across the picture as well as down it. At
    // 1000 by 500 the axis ends at (300, 500), the top right corner is already about 0.88 of the
    // way to the bottom colour, and whatever lies past the end keeps that colour.
    QLinearGradient g(0, 0, size.width() * 0.3, size.height());
    g.setColorAt(0, QColor(top));
    g.setColorAt(1, QColor(bottom));
    p.fillRect(img.rect(), g);
    return img;
}

QImage render_title(const QString& colour, const QString& accent, QSize size) {
    QImage img = blank(size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The mark is a square as high as the picture, and the text begins 1.2 marks from the left. At
    // a height of 100 the text starts at x = 120 in a 62-pixel font, and the underline lies at y =
    // 88.
    const double mark = size.height();
    p.drawImage(QRectF(0, 0, mark, mark), render_app(QSize(int(mark), int(mark))));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(int(size.height() * 0.62));
    font.setWeight(QFont::Light);
    p.setFont(font);
    p.setPen(QColor(colour));
    const QRectF text_box(mark * 1.2, 0, size.width() - mark * 1.2, size.height());
    p.drawText(text_box, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Quorvan"));
    // Measured with the font the text was drawn in, so the underline ends where the word does.
    // Changing the word means changing it in both places.
    const double width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("Quorvan"));
    p.setPen(QPen(QColor(accent), size.height() * 0.05, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(mark * 1.25, size.height() * 0.88),
               QPointF(mark * 1.2 + width, size.height() * 0.88));
    return img;
}

} // namespace

int main(int argc, char** argv) {
    // Fonts and their metrics need a QGuiApplication, so it must exist before any recipe runs.
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_icons <pictures.tsv> <output folder> <themes>\n");
        return 2;
    }
    QFile table(QString::fromLocal8Bit(argv[1]));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    const QString themes = QString::fromLocal8Bit(argv[3]);
    int failures = 0;
    QTextStream in(&table);
    int line_no = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // Counted before blank and "#" lines are skipped, so the number in an error message
        // matches the line in the table.
        ++line_no;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Any run of spaces or tabs separates fields, so no field can contain a space: a label of
        // two words would have its second word taken as the label colour.
        const QStringList f = line.split(QRegularExpression(QStringLiteral("\\s+")));
        // A failure is caught per line: it is reported and counted, and the remaining pictures are
        // still made.
        try {
            if (f.size() < 3)
                throw std::runtime_error("too few fields");
            const QString path = out.filePath(f[0]);
            // Neither QFile nor QImage::save creates missing folders.
            QDir().mkpath(QFileInfo(path).path());
            const QSize size = parse_size(f[1]);
            const QString recipe = f[2];
            // The index counts from the start of the line, so the recipe's first argument is 3. A
            // field the line leaves out gives the fallback, or an empty string: a theme line
            // without a dot colour gets no dot.
            auto arg = [&f](int i, const QString& fallback = {}) {
                return i < f.size() ? f[i] : fallback;
            };
            QImage img;
            if (recipe == QLatin1String("theme")) {
                img = render_theme(themes, arg(3), arg(4, QStringLiteral("-")), arg(5), size);
            } else if (recipe == QLatin1String("badge") && path.endsWith(QLatin1String(".svg"))) {
                QFile svg(path);
                if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    throw std::runtime_error("cannot write");
                svg.write(svg_badge(arg(3), arg(4), arg(5, QStringLiteral("#ffffff"))).toUtf8());
                // The SVG is already written as text, so the PNG save below must be skipped or it
                // would replace it. The size column has no effect on this kind, which always
                // declares 64 by 64.
                continue;
            } else if (recipe == QLatin1String("badge")) {
                img = render_badge(arg(3), arg(4), arg(5, QStringLiteral("#ffffff")), size);
            } else if (recipe == QLatin1String("app")) {
                img = render_app(size);
            } else if (recipe == QLatin1String("gradient")) {
                img = render_gradient(arg(3), arg(4), size);
            } else if (recipe == QLatin1String("title")) {
                img = render_title(arg(3), arg(4), size);
            } else {
                throw std::runtime_error("unknown recipe");
            }
            // The format is given outright, so the path's ending does not choose it. For PNG,
            // quality 0 means the strongest compression, with no loss in the picture.
            if (!img.save(path, "PNG", 0))
                throw std::runtime_error("cannot write");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "line %d: %s (%s)\n", line_no, e.what(), qPrintable(line));
            ++failures;
        }
    }
    // 1 means that at least one line failed, while 2 above means that no line was tried at all.
    return failures == 0 ? 0 : 1;
}
