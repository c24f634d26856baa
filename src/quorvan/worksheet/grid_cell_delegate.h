// SPDX-License-Identifier: GPL-3.0-or-later
// The grid's cell painter. It draws a cell as Qt's styled delegate does, pixel for pixel, but
// lays each text out once and keeps the layout while the text shows: Qt's style shapes a
// cell's text five times per paint (three size queries, the elision check and the drawing).
// A text wider than its cell is elided here as the style does it, and kept for the cell's size.
// Cells it cannot draw that way (an icon, a check box, focus, editing, right-to-left or
// multi-line or very long text) go to Qt's own painting.
#pragma once

#include <QFont>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <memory>
#include <unordered_map>

namespace quorvan {

class GridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridCellDelegate(QObject* parent = nullptr);
    ~GridCellDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Cells drawn by the kept layouts, and by Qt's own painting, since construction.
    qint64 drawn_here() const { return drawn_here_; }
    qint64 drawn_by_qt() const { return drawn_by_qt_; }

private:
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        qreal width = 0; // the line's advance
        int height = 0;  // the line box, as the style rounds it
    };
    const Laid& laid_out_(const QString& text, const QFont& font) const;
    // Empties what was kept for another font.
    void use_font_(const QFont& font) const;
    // True when `text` in `font` cannot fit in `width` whatever its shaping.
    bool surely_wider_(const QString& text, const QFont& font, int width) const;

    // A text elided for a cell of one size, alignment, wrapping and elision mode.
    struct Elided {
        std::unique_ptr<QTextLayout> layout;
        QSize size;
        Qt::Alignment alignment;
        bool wrap = false;
        Qt::TextElideMode mode = Qt::ElideRight;
        qreal top = 0; // the layout's top below the text box's
    };
    const Elided& elided_(const QStyleOptionViewItem& opt, const QRect& inner) const;

    // A page of a grid shows a few thousand texts; past that all are laid out afresh.
    static constexpr size_t kKept = 4096;
    mutable std::unordered_map<QString, Laid> laid_;
    mutable std::unordered_map<QString, Elided> elided_texts_;
    mutable QFont font_;
    mutable qreal narrowest_ = -1; // the font's narrowest printable ASCII advance
    mutable qint64 drawn_here_ = 0;
    mutable qint64 drawn_by_qt_ = 0;
};

} // namespace quorvan
