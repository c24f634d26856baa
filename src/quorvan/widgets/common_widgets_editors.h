// SPDX-License-Identifier: GPL-3.0-or-later
// Fixed-pitch, non-wrapping code editors: Python with automatic indentation and four-space
// tabs, and SQL with plain text-edit keys. Each keeps its highlighter in `highlighter`.
#pragma once

#include <QFont>
#include <QPlainTextEdit>
#include <QStringList>

namespace quorvan {

class QVNPythonHighlighter;
class QVNSQLHighlighter;

// The editors' font: `family` at `base`'s point size plus `extra_points`, medium weight; when
// the face that resolves to at that weight and size is not fixed-pitch on this machine, the
// system's fixed font, else the first family the font database reports fixed-pitch there.
QFont code_font(const QFont& base, int extra_points,
                const QString& family = QStringLiteral("Courier New"));

class QVNCodeTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit QVNCodeTextEdit(QWidget* parent, bool highlight_triple_string = false);

    QStringList arr_indent_keywords;
    // Owned by the document.
    QVNPythonHighlighter* highlighter = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

class QVNSQLTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit QVNSQLTextEdit(QWidget* parent);

    // Owned by the document.
    QVNSQLHighlighter* highlighter = nullptr;
};

} // namespace quorvan
