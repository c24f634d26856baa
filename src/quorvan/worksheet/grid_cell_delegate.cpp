// SPDX-License-Identifier: GPL-3.0-or-later
#include "worksheet/grid_cell_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace quorvan {

namespace {

// A text Qt's style lays out on one line from the left: no line breaks, tabs or other control
// characters, no right-to-left script, no space at either end (a trailing space counts
// differently towards a line's width and its alignment).
bool one_plain_line(const QString& text) {
    if (text.isEmpty())
        return true;
    // Wider than any column in practice: not worth a kept layout.
    if (text.size() > 400)
        return false;
    if (text.front().isSpace() || text.back().isSpace())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C1 controls too: U+009C separates the variants of a text the elision picks from.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == QChar::LineSeparator ||
            u == QChar::ParagraphSeparator)
            return false;
        // Hebrew and the scripts after it may run right to left or need bidi reordering.
        if (u >= 0x0590 && u < 0x0900)
            return false;
        if (c.isSurrogate() || (u >= 0xfb1d && u <= 0xfefc))
            return false;
        // Direction marks, embeddings and isolates.
        if ((u >= 0x200b && u <= 0x200f) || (u >= 0x202a && u <= 0x202e) ||
            (u >= 0x2066 && u <= 0x2069))
            return false;
    }
    return true;
}

// Lays `layout` out in lines of `width` as the style does; with `max_height` above zero it stops
// at the line after which the next would not fit, and `last_visible` tells that line when more
// text follows it (-1 otherwise).
void lay_lines(QTextLayout& layout, int width, int max_height = -1, int* last_visible = nullptr) {
    if (last_visible)
        *last_visible = -1;
    qreal height = 0;
    layout.beginLayout();
    for (int i = 0;; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        if (max_height > 0 && last_visible && height + line.height() > max_height) {
            *last_visible = layout.createLine().isValid() ? i : -1;
            break;
        }
    }
    layout.endLayout();
}

} // namespace

GridCellDelegate::GridCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

GridCellDelegate::~GridCellDelegate() = default;

void GridCellDelegate::use_font_(const QFont& font) const {
    if (font == font_)
        return;
    laid_.clear();
    elided_texts_.clear();
    narrowest_ = -1;
    font_ = font;
}

bool GridCellDelegate::surely_wider_(const QString& text, const QFont& font, int width) const {
    use_font_(font);
    if (narrowest_ < 0) {
        const QFontMetricsF metrics(font);
        narrowest_ = metrics.horizontalAdvance(QLatin1Char(' '));
        for (char16_t c = 0x21; c < 0x7f; ++c)
            narrowest_ = std::min(narrowest_, metrics.horizontalAdvance(QChar(c)));
    }
    // Only printable ASCII counts, at half the narrowest advance among it: kerning, ligatures
    // and spacing take less than that.
    const qsizetype ascii = std::count_if(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f;
    });
    return static_cast<qreal>(ascii) * narrowest_ / 2 > width;
}

const GridCellDelegate::Laid& GridCellDelegate::laid_out_(const QString& text,
                                                          const QFont& font) const {
    use_font_(font);
    auto found = laid_.find(text);
    if (found != laid_.end())
        return found->second;
    if (laid_.size() >= kKept)
        laid_.clear();
    Laid laid;
    laid.layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    laid.layout->setTextOption(option);
    laid.layout->setCacheEnabled(true);
    laid.layout->beginLayout();
    QTextLine line = laid.layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(100000);
        line.setPosition(QPointF(0, 0));
    }
    laid.layout->endLayout();
    laid.width = line.isValid() ? line.naturalTextWidth() : 0;
    laid.height = laid.layout->boundingRect().size().toSize().height();
    return laid_.emplace(text, std::move(laid)).first->second;
}

const GridCellDelegate::Elided& GridCellDelegate::elided_(const QStyleOptionViewItem& opt,
                                                          const QRect& inner) const {
    const bool wrap = opt.features & QStyleOptionViewItem::WrapText;
    auto found = elided_texts_.find(opt.text);
    if (found != elided_texts_.end() && found->second.size == inner.size() &&
        found->second.alignment == opt.displayAlignment && found->second.wrap == wrap &&
        found->second.mode == opt.textElideMode)
        return found->second;
    if (found == elided_texts_.end() && elided_texts_.size() >= kKept)
        elided_texts_.clear();
    // The style's own steps: the text in lines of the cell's width, the lines that show, the
    // last of them elided when more follows, each wider than the cell elided in its mode.
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(QStyle::visualAlignment(Qt::LeftToRight, opt.displayAlignment));
    QTextLayout full(opt.text, opt.font);
    full.setTextOption(option);
    int last_visible = -1;
    lay_lines(full, inner.width(), opt.displayAlignment & Qt::AlignVCenter ? inner.height() : -1,
              &last_visible);
    const QRect box = QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment,
                                          full.boundingRect().size().toSize(), inner);
    qreal top = box.top();
    QString shown;
    qreal height = 0;
    const QFontMetrics metrics(opt.font);
    const int lines = full.lineCount();
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = full.lineAt(i);
        height += line.height();
        if (height + box.top() <= inner.top()) {
            top += line.height();
            continue;
        }
        const bool too_wide = line.naturalTextWidth() > inner.width();
        bool elide_last = last_visible == i;
        if (!too_wide && i + 1 < lines) {
            // Less than half of the next line would show.
            const int next = static_cast<int>(height + full.lineAt(i + 1).height() / 2);
            if (next + box.top() > inner.height() + inner.top())
                elide_last = true;
        }
        QString part = opt.text.mid(line.textStart(), line.textLength());
        if (too_wide || elide_last) {
            if (elide_last)
                part += QChar(0x2026);
            shown += metrics.elidedText(part, opt.textElideMode, inner.width());
            if (i < lines - 1 && !shown.endsWith(QChar::LineSeparator))
                shown += QChar::LineSeparator;
        } else {
            shown += part;
        }
        if (height + box.top() >= inner.bottom() || (last_visible >= 0 && last_visible == i))
            break;
    }
    Elided e;
    e.size = inner.size();
    e.alignment = opt.displayAlignment;
    e.wrap = wrap;
    e.mode = opt.textElideMode;
    e.top = top - inner.top();
    e.layout = std::make_unique<QTextLayout>(shown, opt.font);
    e.layout->setTextOption(option);
    e.layout->setCacheEnabled(true);
    lay_lines(*e.layout, inner.width());
    return elided_texts_.insert_or_assign(opt.text, std::move(e)).first->second;
}

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Left or right as drawn, whatever the direction flags said.
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(opt.direction, opt.displayAlignment) &
        (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify);
    const bool simple =
        !(opt.features &
          (QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration)) &&
        !(opt.state & (QStyle::State_HasFocus | QStyle::State_Editing)) &&
        opt.direction == Qt::LeftToRight &&
        (horizontal == Qt::AlignLeft || horizontal == Qt::AlignRight) && one_plain_line(opt.text);
    const int margin =
        simple ? style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1 : 0;
    const QRect inner = opt.rect.adjusted(margin, 0, -margin, 0);
    // A text surely wider than its cell is elided without being measured whole first.
    const bool wide = simple && surely_wider_(opt.text, opt.font, inner.width());
    const Laid* laid =
        simple && !wide && !opt.text.isEmpty() ? &laid_out_(opt.text, opt.font) : nullptr;
    if (!simple || (laid && laid->height > opt.rect.height())) {
        ++drawn_by_qt_;
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    ++drawn_here_;
    painter->save();
    painter->setClipRect(opt.rect, Qt::IntersectClip);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    if (laid || wide) {
        QPalette::ColorGroup group =
            opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected
                                                     ? QPalette::HighlightedText
                                                     : QPalette::Text));
        if (wide || laid->width > inner.width()) {
            const Elided& e = elided_(opt, inner);
            e.layout->draw(painter, QPointF(inner.x(), inner.top() + e.top));
        } else {
            // Where the style puts the line: its box aligned in the cell, then the line aligned
            // in the cell less the margins.
            const QRect box =
                QStyle::alignedRect(Qt::LeftToRight, opt.displayAlignment & Qt::AlignVertical_Mask,
                                    QSize(inner.width(), laid->height), opt.rect);
            const qreal x =
                horizontal == Qt::AlignRight ? inner.x() + inner.width() - laid->width : inner.x();
            laid->layout->draw(painter, QPointF(x, box.top()));
        }
    }
    painter->restore();
}

} // namespace quorvan
