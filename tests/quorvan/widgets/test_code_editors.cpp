// SPDX-License-Identifier: GPL-3.0-or-later
// The code editors driven with real key presses.
#include "support/qvn_test_gui.h"

#include "widgets/common_widgets_editors.h"
#include "widgets/common_widgets_highlighters.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

using namespace quorvan;

namespace {

// Puts `text` in the editor with the cursor at (line, column); column -1 is the line end.
void place(QPlainTextEdit& edit, const QString& text, int line, int column) {
    // Setting the text resets the editor's cursor, so this has to come before the cursor is
    // placed.
    edit.setPlainText(text);
    // A cursor built from a block starts at the block's first character, so stepping right
    // `column` times lands on that column. `column` must not exceed the line's length, because one
    // step past the end moves on to the next line.
    QTextCursor c(edit.document()->findBlockByNumber(line));
    if (column < 0)
        c.movePosition(QTextCursor::EndOfBlock);
    else
        c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
    // The editor hands out and takes copies of its cursor, so the moved one has no effect until it
    // is set.
    edit.setTextCursor(c);
}

// Mixes keywords, a class and a method name, self, a comment, a two-line docstring, a hex number
// and an exponent. Only screenshots() uses it, so no span in it is checked.
const char* PYTHON_SAMPLE = R"(import pandas as pd

class Loader(Base):
    """Reads a file.
    Keeps the frame."""

    def load(self, path, limit=10):
        # skip the header row
        if limit >= 0x1F and path != "":
            return pd.read_csv(path, nrows=limit * 2.5e3)
        else:
            return None
)";

// Mixes a comment line, keywords of one and of several words, both kinds of quotes and several
// operators. Like the Python sample, it serves the pictures only.
const char* SQL_SELECT_SAMPLE = R"(-- best customers of the year
SELECT c.name, COUNT(DISTINCT o.id) AS orders,
       SUM(o.total) / 100 AS revenue
FROM customers c
INNER JOIN orders o ON o.customer_id = c.id
WHERE o.placed_at BETWEEN '2024-01-01' AND '2024-12-31'
  AND c.region <> "north" AND c.flag IS NOT NULL
GROUP BY c.name
ORDER BY revenue DESC
LIMIT 20
)";

} // namespace

// A slot whose name ends in _data fills a table for the slot named without that ending, which Qt
// Test then runs once per row. Each test builds its own editors, so no text or cursor carries over
// between rows. Because Q_OBJECT stands in a .cpp file, the moc output has to be included at the
// end of it.
class TestCodeEditors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void auto_indent_data();
    void auto_indent();
    void return_inside_line_splits_plainly();
    void editing_keys_data();
    void editing_keys();
    void home_end_drop_selection_data();
    void home_end_drop_selection();
    void tab_keeps_focus();
    void construction();
    void sql_editor_keys_are_plain();
    void code_font_is_fixed_pitch_data();
    void code_font_is_fixed_pitch();
    void screenshots_data();
    void screenshots();
};

void TestCodeEditors::initTestCase() {
    // Runs once, before the first test. The sizes that construction() expects, 16 and 13, are 6
    // and 3 points above the 10 set here, so look at both places before changing either.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
}

// `new_line` is the whole text of the line that the key creates: the indentation taken over from
// `line` plus four spaces where a keyword calls for them.
void TestCodeEditors::auto_indent_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("new_line");
    const int R = Qt::Key_Return;
    QTest::newRow("def") << "def load(x):" << R << "    ";
    QTest::newRow("if") << "if x:" << R << "    ";
    QTest::newRow("else") << "else:" << R << "    ";
    QTest::newRow("elif") << "elif y:" << R << "    ";
    QTest::newRow("for") << "for a in b:" << R << "    ";
    QTest::newRow("try") << "try:" << R << "    ";
    QTest::newRow("except") << "except:" << R << "    ";
    QTest::newRow("finally") << "finally:" << R << "    ";
    QTest::newRow("keypad enter") << "if x:" << int(Qt::Key_Enter) << "    ";
    // Both parts add up here: four spaces copied from the line and four added for `for` make
    // eight.
    QTest::newRow("nested for") << "    for row in rows:" << R << "        ";
    // Without a keyword the indentation is carried over unchanged, so four spaces stay four.
    QTest::newRow("copied only") << "    total += 1" << R << "    ";
    QTest::newRow("plain") << "x = 1" << R << "";
    QTest::newRow("empty") << "" << R << "";
    // A colon at the end is not enough. This row and the next two end in one, yet expect no
    // indentation because their first word is not an indenting keyword.
    QTest::newRow("class") << "class Loader:" << R << "";
    QTest::newRow("while") << "while x:" << R << "";
    QTest::newRow("with") << "with f:" << R << "";
    QTest::newRow("return") << "return x" << R << "";
    // The line only begins with the letters of `else` and has no colon, yet four spaces are
    // expected: for this keyword the start of the line decides.
    QTest::newRow("else prefix") << "elsewhere = 2" << R << "    ";
    // Differs from the bare `except:` row above, which does indent. With a type between the word
    // and the colon, the new line starts at column 0.
    QTest::newRow("except with type") << "except ValueError:" << R << "";
    QTest::newRow("if without space") << "if(x):" << R << "";
    QTest::newRow("case-sensitive") << "Def f():" << R << "";
    // The keyword is still found behind the tab, but the new line gets only the four added spaces.
    // With a space in front of the tab, as in the next row, six spaces are expected. Neither
    // result contains a tab.
    QTest::newRow("tab not copied") << "\tif x:" << R << "    ";
    QTest::newRow("space and tab") << " \tif x:" << R << "      ";
}

void TestCodeEditors::auto_indent() {
    QFETCH(QString, line);
    QFETCH(int, key);
    QFETCH(QString, new_line);
    QVNCodeTextEdit edit(nullptr);
    // The cursor goes to the line end because indentation applies there;
    // return_inside_line_splits_plainly() covers a cursor further left.
    place(edit, line, 0, -1);
    QTest::keyClick(&edit, Qt::Key(key));
    QCOMPARE(edit.document()->blockCount(), 2);
    // The key must leave the original line as it was, including its own leading white space.
    QCOMPARE(edit.document()->findBlockByNumber(0).text(), line);
    QCOMPARE(edit.document()->findBlockByNumber(1).text(), new_line);
    // The cursor has to sit behind the inserted indentation, so that typing continues at the right
    // column.
    QCOMPARE(edit.textCursor().positionInBlock(), new_line.size());
}

void TestCodeEditors::return_inside_line_splits_plainly() {
    QVNCodeTextEdit edit(nullptr);
    // Column 9 is just behind the colon: four spaces, then `if x:` in columns 4 to 8. The
    // remaining ` y` moves down with its own single space and nothing is added, although the line
    // starts with an indenting keyword.
    place(edit, "    if x: y", 0, 9);
    QTest::keyClick(&edit, Qt::Key_Return);
    QCOMPARE(edit.toPlainText(), QStringLiteral("    if x:\n y"));
}

void TestCodeEditors::editing_keys_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected");
    const int B = Qt::Key_Backspace;
    // Tab puts in exactly four spaces and does not fill up to a tab stop: from column 1 that would
    // have taken only three.
    QTest::newRow("tab inserts spaces") << "ab" << 0 << 1 << int(Qt::Key_Tab) << "a    b";
    // Four or more blanks before the cursor lose four at once, so eight become four.
    QTest::newRow("eight spaces") << "x\n        " << 1 << -1 << B << "x\n    ";
    // With only three blanks up to the line start, Backspace falls back to removing a single
    // character.
    QTest::newRow("three spaces") << "x\n   " << 1 << -1 << B << "x\n  ";
    // Tabs count as one character each, like spaces, so four of them go in one press.
    QTest::newRow("four tabs") << "x\n\t\t\t\t" << 1 << -1 << B << "x\n";
    QTest::newRow("text after spaces") << "x\n    x" << 1 << -1 << B << "x\n    ";
    QTest::newRow("empty line joins") << "x\n" << 1 << -1 << B << "x";
    // Only the white space in front of the cursor goes: the line break and the line above stay.
    QTest::newRow("cursor inside spaces") << "abc\n      " << 1 << 2 << B << "abc\n    ";
    // One blank stands before the cursor and seven behind it. Only the one in front goes, which
    // leaves seven.
    QTest::newRow("cursor after one space") << "abc\n        " << 1 << 1 << B << "abc\n       ";
    // Four are cut without aligning to a multiple of four, so five leave one.
    QTest::newRow("five spaces at end") << "abc\n     " << 1 << -1 << B << "abc\n ";
    // At column 0 Backspace removes the line break as usual, and the four spaces of the lower line
    // end up behind `abc`.
    QTest::newRow("line start joins") << "abc\n    " << 1 << 0 << B << "abc    ";
}

void TestCodeEditors::editing_keys() {
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, key);
    QFETCH(QString, expected);
    QVNCodeTextEdit edit(nullptr);
    place(edit, text, line, column);
    QTest::keyClick(&edit, Qt::Key(key));
    QCOMPARE(edit.toPlainText(), expected);
}

void TestCodeEditors::home_end_drop_selection_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("column");
    QTest::newRow("home") << int(Qt::Key_Home) << Qt::KeyboardModifiers() << 0;
    // 13 is the length of `    x = value`: four spaces and nine characters.
    QTest::newRow("end") << int(Qt::Key_End) << Qt::KeyboardModifiers() << 13;
    QTest::newRow("shift home moves")
        << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0;
    // Qt's usual Control+End goes to the end of the document. Here it must act like plain End, so
    // `last` is not reached.
    QTest::newRow("control end stays on line")
        << int(Qt::Key_End) << Qt::KeyboardModifiers(Qt::ControlModifier) << 13;
}

void TestCodeEditors::home_end_drop_selection() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, column);
    QVNCodeTextEdit edit(nullptr);
    place(edit, "first\n    x = value\nlast", 1, 6);
    QTextCursor c = edit.textCursor();
    // Selects columns 6 to 9, so that each key has a selection to drop.
    c.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 3);
    edit.setTextCursor(c);
    QTest::keyClick(&edit, Qt::Key(key), modifiers);
    // Holds for Shift+Home as well, which in a plain text edit would extend the selection.
    QVERIFY(!edit.textCursor().hasSelection());
    QCOMPARE(edit.textCursor().blockNumber(), 1);
    QCOMPARE(edit.textCursor().positionInBlock(), column);
}

void TestCodeEditors::tab_keeps_focus() {
    QWidget window;
    auto* edit = new QVNCodeTextEdit(&window);
    // Gives Tab somewhere to go. Without a second widget that accepts focus, the focus check below
    // could not fail. The window owns both editors.
    auto* other = new QPlainTextEdit(&window);
    other->move(0, 200);
    window.show();
    edit->setFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(edit->hasFocus());
    QCOMPARE(edit->toPlainText(), QStringLiteral("    "));
    // A multi-line selection is replaced, not block-indented.
    edit->setPlainText("a\nb\nc");
    // The selection spans three lines, and all of them are replaced by one run of four spaces.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(edit->toPlainText(), QStringLiteral("    "));
}

void TestCodeEditors::construction() {
    QVNCodeTextEdit py(nullptr);
    QVNSQLTextEdit sql(nullptr);
    struct Case {
        QPlainTextEdit* edit;
        int points;
    };
    // Both editors go through the same checks and differ only in the expected point size.
    for (const Case& c : {Case{&py, 16}, Case{&sql, 13}}) {
        const QFont f = c.edit->document()->defaultFont();
        QCOMPARE(f.pointSize(), c.points);
        QCOMPARE(f.weight(), QFont::Medium);
        // The named family where it resolves to a fixed-pitch face, else the system's fixed font.
        QCOMPARE(f.family(), code_font(QFont(), 0).family());
        QVERIFY(QFontInfo(f).fixedPitch());
        QCOMPARE(c.edit->wordWrapMode(), QTextOption::NoWrap);
        // If this were on, Tab would move the focus instead of reaching the code that inserts
        // spaces.
        QVERIFY(!c.edit->tabChangesFocus());
        // A font change of the widget (a style sheet, a parent) keeps the code font.
        c.edit->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid gray; }"));
        // Applies the style sheet now, since the widget is not shown and would otherwise not be
        // polished before the size is read.
        c.edit->ensurePolished();
        QCOMPARE(c.edit->document()->defaultFont().pointSize(), c.points);
    }
    QVERIFY(py.highlighter != nullptr);
    QCOMPARE(py.highlighter->document(), py.document());
    // The document as parent also owns the highlighter, so the two are deleted together.
    QCOMPARE(py.highlighter->parent(), py.document());
    QVERIFY(sql.highlighter != nullptr);
    QCOMPARE(sql.highlighter->parent(), sql.document());
    // Equals the number of different keywords that auto_indent_data() expects to indent: def, if,
    // else, elif, for, try, except and finally.
    QCOMPARE(py.arr_indent_keywords.size(), 8);
}

// A family given as "proportional" is replaced by one installed here that is not fixed-pitch,
// as the editors' family is on machines whose font set aliases it to a proportional face.
void TestCodeEditors::code_font_is_fixed_pitch_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("falls_back"); // false: either way, as this machine's fonts decide
    QTest::newRow("the editors' family") << "Courier New" << false;
    QTest::newRow("a family not installed") << "Qvn No Such Family" << false;
    QTest::newRow("a proportional face") << "proportional" << true;
}

void TestCodeEditors::code_font_is_fixed_pitch() {
    QFETCH(QString, family);
    QFETCH(bool, falls_back);
    const QFont system_fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QStringList installed = QFontDatabase::families();
    if (std::none_of(installed.begin(), installed.end(),
                     [](const QString& f) { return QFontDatabase::isFixedPitch(f); }))
        QSKIP("No fixed-pitch font is installed (fonts-dejavu-core; scripts/install-deps)");
    if (family == QLatin1String("proportional")) {
        family.clear();
        for (const QString& f : QFontDatabase::families()) {
            QFont probe(f);
            probe.setStyleHint(QFont::Monospace);
            probe.setFixedPitch(true);
            // QFontInfo describes the face really used, not the one asked for. The name must match
            // as well, or a substitute for `f` could be taken for `f` itself. The monospace hints
            // are set first, so the family found stays proportional even when fixed pitch is
            // requested.
            if (!QFontInfo(probe).fixedPitch() && QFontInfo(probe).family() == f) {
                family = f;
                break;
            }
        }
        if (family.isEmpty())
            QSKIP("No proportional font is installed (fonts-dejavu-core; scripts/install-deps)");
    }
    // The base is unlike the result on purpose: 9 points plus the 6 passed below must give 15, and
    // the weight must become Medium.
    QFont base(QStringLiteral("Serif"), 9);
    base.setItalic(true);
    const QFont f = code_font(base, 6, family);
    QVERIFY2(QFontInfo(f).fixedPitch(), qPrintable(QFontInfo(f).family()));
    QCOMPARE(f.pointSize(), 15);
    QCOMPARE(f.weight(), QFont::Medium);
    // The system's fixed font first, where it is fixed-pitch at the editors' weight and size.
    QFont system_fixed_shaped = system_fixed;
    system_fixed_shaped.setWeight(QFont::Medium);
    system_fixed_shaped.setPointSize(15);
    // The family is compared only when a fallback is certain and the system font remains
    // fixed-pitch in this shape. Otherwise the fixed-pitch check above is all that is asked.
    if (falls_back && QFontInfo(system_fixed_shaped).fixedPitch())
        QCOMPARE(f.family(), system_fixed.family());
}

void TestCodeEditors::sql_editor_keys_are_plain() {
    const QList<Qt::Key> keys = {Qt::Key_Tab,       Qt::Key_Return, Qt::Key_Backspace,
                                 Qt::Key_Backspace, Qt::Key_Home,   Qt::Key_X,
                                 Qt::Key_End,       Qt::Key_Enter,  Qt::Key_Backspace};
    QVNSQLTextEdit sql(nullptr);
    QPlainTextEdit plain;
    // The cast gives both list entries the same type, which the braced list needs. The plain
    // editor serves as the reference, so no expected text is written down.
    for (QPlainTextEdit* e : {static_cast<QPlainTextEdit*>(&sql), &plain}) {
        // Starts inside a line of eight spaces, where QVNCodeTextEdit would treat Tab, Return and
        // Backspace in its own way.
        place(*e, "SELECT 1\n        \nFROM t", 1, 6);
        for (Qt::Key k : keys)
            QTest::keyClick(e, k);
    }
    QCOMPARE(sql.toPlainText(), plain.toPlainText());
    QCOMPARE(sql.textCursor().position(), plain.textCursor().position());
}

void TestCodeEditors::screenshots_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestCodeEditors::screenshots() {
    QFETCH(bool, dark);
    // Has to precede the editors, because the highlighters take their colours from the scheme when
    // they are built.
    qvn_test::SchemeScope scheme(dark);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* py = new QVNCodeTextEdit(&window);
    auto* sql = new QVNSQLTextEdit(&window);
    py->setPlainText(QString::fromUtf8(PYTHON_SAMPLE));
    sql->setPlainText(QString::fromUtf8(SQL_SELECT_SAMPLE));
    layout->addWidget(py);
    layout->addWidget(sql);
    window.resize(900, 760);
    window.show();
    // The pictures are taken only after the window is on screen and its layout has sized both
    // editors.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
    qvn_test::screenshot(py, "code_editor_python_" + suffix);
    qvn_test::screenshot(sql, "code_editor_sql_" + suffix);
}

QVN_TEST_MAIN(TestCodeEditors)
#include "test_code_editors.moc"
