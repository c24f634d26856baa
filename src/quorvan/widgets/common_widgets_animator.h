// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing the user's eye to a widget for a while, and one-call font changes.
#pragma once

#include <QFont>
#include <QString>

#include <optional>

class QWidget;

namespace quorvan {

// Emphasises a widget (bold, in a colour that suits the colour scheme) by merging a style into
// its style sheet, and restores the style sheet when a single-shot timer fires. Emphasising a
// widget again while it is emphasised extends the period; the style sheet it had before the first
// emphasis is the one restored.
class WidgetAnimator {
public:
    static inline const QString LIGHT_STYLE = QStringLiteral("color: blue; font-weight: bold;");
    static inline const QString DARK_STYLE = QStringLiteral("color: orange; font-weight: bold;");

    void highlight_widget(QWidget* widget, int highlight_for_msec = 3000);
    void set_animation_to_widget(QWidget* widget, const QString& style,
                                 int display_for_msec = 3000);
    void reset_style_sheet(QWidget* widget, const QString& original_style_sheet = {});

    // The style sheet with `style` merged into its last rule (or appended when it has none).
    static QString merge_style(const QString& original_style_sheet, const QString& style);
    // Whether an emphasis of this widget is still waiting for its restoration.
    static bool is_emphasised(const QWidget* widget);
};

struct ChangeFontSizeOptions {
    std::optional<int> increment_size = {};
    std::optional<int> decrement_size = {};
    std::optional<bool> is_bold = {};
    std::optional<QString> family = {};
    std::optional<QFont::Weight> weight = {};
    std::optional<bool> is_italic = {};
};

class FontHelper {
public:
    // Changes the given properties of the widget's font; failures are logged, never raised.
    static void change_font_size(QWidget* widget, const ChangeFontSizeOptions& options = {});
};

} // namespace quorvan
