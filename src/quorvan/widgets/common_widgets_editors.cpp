// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_editors.h"

#include "widgets/common_widgets_highlighters.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace quorvan {

namespace {

const QString FOUR_SPACES = QStringLiteral("    ");

// The document's default font turned into the editor's code font. The widget font is set too:
// a text edit copies its widget font into the document on every font change, which would
// otherwise undo this one.
void set_code_font(QPlainTextEdit* edit, int extra_points) {
    const QFont font = code_font(edit->document()->defaultFont(), extra_points);
    edit->setFont(font);
    edit->document()->setDefaultFont(font);
}

qsizetype leading_space_count(const QString& line) {
    qsizetype n = 0;
    while (n < line.size() && line.at(n).isSpace())
        ++n;
    return n;
}

} // namespace

QFont code_font(const QFont& base, int extra_points, const QString& family) {
    const int points = (base.pointSize() > 0 ? base.pointSize() : 10) + extra_points;
    // Pitch is judged on the font as it ends, at its final weight and size: the face matched
    // then is the one the editor draws with.
    const auto shaped = [&](QFont font) {
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
        font.setWeight(QFont::Medium);
        font.setPointSize(points);
        return font;
    };
    QFont wanted = base;
    wanted.setFamily(family);
    wanted = shaped(wanted);
    if (QFontInfo(wanted).fixedPitch())
        return wanted;
    // Where the family is missing, or stands for a proportional face (some font sets alias it
    // so), the system's own fixed font keeps the columns of code aligned; failing that, any
    // family the font database knows to be fixed-pitch at this weight.
    const QFont system_fixed = shaped(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    if (QFontInfo(system_fixed).fixedPitch())
        return system_fixed;
    for (const QString& name : QFontDatabase::families()) {
        if (!QFontDatabase::isFixedPitch(name))
            continue;
        QFont candidate = shaped(QFont(name));
        if (QFontInfo(candidate).fixedPitch())
            return candidate;
    }
    // No fixed-pitch face at all: the system's choice is as good as any.
    return system_fixed;
}

QVNCodeTextEdit::QVNCodeTextEdit(QWidget* parent, bool highlight_triple_string)
    : QPlainTextEdit(parent) {
    arr_indent_keywords = {
        QStringLiteral("def "),    QStringLiteral("if "),      QStringLiteral("else"),
        QStringLiteral("elif "),   QStringLiteral("for "),     QStringLiteral("try:"),
        QStringLiteral("except:"), QStringLiteral("finally:"),
    };
    set_code_font(this, 6);
    setWordWrapMode(QTextOption::NoWrap);
    highlighter = new QVNPythonHighlighter(document(), highlight_triple_string);
}

void QVNCodeTextEdit::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    const QTextCursor cursor = textCursor();
    const QString current_line = cursor.block().text();
    const qsizetype spaces_at_left = leading_space_count(current_line);
    const QString stripped = current_line.mid(spaces_at_left);

    if (cursor.atBlockEnd() && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        QPlainTextEdit::keyPressEvent(e);
        for (const QString& keyword : std::as_const(arr_indent_keywords)) {
            if (stripped.startsWith(keyword)) {
                insertPlainText(FOUR_SPACES);
                break;
            }
        }
        if (current_line.startsWith(QLatin1Char(' ')))
            insertPlainText(QString(spaces_at_left, QLatin1Char(' ')));
        return;
    }
    if (key == Qt::Key_Tab) {
        insertPlainText(FOUR_SPACES);
        return;
    }
    if (key == Qt::Key_Backspace && stripped.isEmpty() && spaces_at_left >= 4 &&
        !cursor.hasSelection()) {
        // Take back one indentation step, but only the white space in front of the cursor on
        // this line: never the line break, never text of the line above.
        const int removable = std::min(4, cursor.positionInBlock());
        if (removable == 0) {
            QPlainTextEdit::keyPressEvent(e);
            return;
        }
        for (int i = 0; i < removable; ++i)
            QPlainTextEdit::keyPressEvent(e);
        return;
    }
    if (key == Qt::Key_Home || key == Qt::Key_End) {
        QTextCursor moved = textCursor();
        moved.movePosition(key == Qt::Key_Home ? QTextCursor::StartOfLine : QTextCursor::EndOfLine,
                           QTextCursor::MoveAnchor, 1);
        setTextCursor(moved);
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

QVNSQLTextEdit::QVNSQLTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    set_code_font(this, 3);
    setWordWrapMode(QTextOption::NoWrap);
    highlighter = new QVNSQLHighlighter(document());
}

} // namespace quorvan
