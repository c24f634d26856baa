// SPDX-License-Identifier: GPL-3.0-or-later
// The highlighters on real text: the formats Qt lays out on each block, checked per span.
#include "support/qvn_test_gui.h"

#include "foundation/app_status.h"
#include "sdk/core/core_def.h"
#include "widgets/common_widgets_highlighters.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>

using namespace quorvan;

namespace {

// The format Qt laid out on character `pos` of `block`; an invalid format when none covers it.
QTextCharFormat format_at(const QTextBlock& block, int pos) {
    // Highlighter formats live in the block's layout and not in the document's own character
    // formats, so they have to be read from there. Ranges are half open: start 2 with length 3
    // covers characters 2, 3 and 4.
    QTextCharFormat found;
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (pos >= r.start && pos < r.start + r.length)
            found = r.format; // later ranges are applied on top
    return found;
}

// Compares colour, italics and weight only; other properties may differ unnoticed. If one side has
// no foreground, the two are equal only when the other has none either, so the empty style matches
// just those characters that were given no colour.
bool same_style(const QTextCharFormat& a, const QTextCharFormat& b) {
    if (!a.hasProperty(QTextFormat::ForegroundBrush) ||
        !b.hasProperty(QTextFormat::ForegroundBrush))
        return a.hasProperty(QTextFormat::ForegroundBrush) ==
               b.hasProperty(QTextFormat::ForegroundBrush);
    return a.foreground().color() == b.foreground().color() && a.fontItalic() == b.fontItalic() &&
           a.fontWeight() == b.fontWeight();
}

// Every character of `needle` (its `occurrence`-th appearance in the block) shows `style`;
// an empty style means no format at all.
void verify_span(QVNRuleHighlighter* h, const QTextBlock& block, const QString& needle,
                 int occurrence, const QString& style) {
    const QString text = block.text();
    qsizetype at = -1;
    // Runs once for occurrence 0 and once more for each further one. Searching from `at + 1` finds
    // the next start even if it overlaps the last. In `end""" ; s = """new`, occurrence 1 of the
    // triple quote starts at character 13, after the first at 3.
    for (int i = 0; i <= occurrence; ++i) {
        at = text.indexOf(needle, at + 1);
        QVERIFY2(at >= 0, qPrintable("'" + needle + "' not in '" + text + "'"));
    }
    const QTextCharFormat want = style.isEmpty() ? QTextCharFormat() : h->STYLES.value(style);
    // value() returns a default format for an unknown name, which would look like "no format".
    // This check turns a misspelt style into a failure of its own.
    QVERIFY2(style.isEmpty() || h->STYLES.contains(style), qPrintable("no style " + style));
    // Each character is checked, so one wrong character in the needle fails the span. A failed
    // check returns from this helper only, and the calling test continues with its next statement.
    for (qsizetype p = at; p < at + needle.size(); ++p) {
        const QTextCharFormat got = format_at(block, int(p));
        QVERIFY2(same_style(got, want),
                 qPrintable(QStringLiteral("'%1' char %2 of '%3': got %4, want %5")
                                .arg(needle)
                                .arg(p)
                                .arg(text, got.foreground().color().name(),
                                     style.isEmpty() ? QStringLiteral("none") : style)));
    }
}

// The document is the parent of the highlighter and deletes it, so `h` is a plain pointer that
// must not outlive `doc`. Moving a Doc keeps `h` valid, because the document itself stays where it
// is on the heap.
struct Doc {
    std::unique_ptr<QTextDocument> doc = std::make_unique<QTextDocument>();
    QVNRuleHighlighter* h = nullptr;
};

// Filter, Formula and FormulaList are one class, QVNHighlighter, built without formulas, with
// formulas, and with formulas limited to a list of names.
enum class Kind { Python, Filter, Formula, FormulaList, Sql };

// Builds the highlighter first and sets the text last, so the formats come from the highlighter
// reacting to an edit, as they do while someone types. `dark` matters only during construction.
Doc make(Kind kind, const QString& text, bool dark = false) {
    // The flag is shared by the whole program and is read by the constructors below, so it must be
    // set before the switch.
    app_status_glbl().is_dark_mode = dark;
    Doc d;
    switch (kind) {
    case Kind::Python:
        d.h = new QVNPythonHighlighter(d.doc.get());
        break;
    case Kind::Filter:
        d.h = new QVNHighlighter(d.doc.get(), false);
        break;
    case Kind::Formula:
        d.h = new QVNHighlighter(d.doc.get(), true);
        break;
    case Kind::FormulaList:
        d.h = new QVNHighlighter(d.doc.get(), true, QStringList{"ABS", "UPPER"});
        break;
    case Kind::Sql:
        d.h = new QVNSQLHighlighter(d.doc.get());
        break;
    }
    // Back to light at once, so a dark row does not colour the highlighters of later tests.
    app_status_glbl().is_dark_mode = false;
    // A document reports edits to its highlighter once it has a layout, as in a text edit.
    d.doc->documentLayout();
    // The blocks are formatted during this call, which is why tests can read the formats straight
    // away without running an event loop.
    d.doc->setPlainText(text);
    return d;
}

} // namespace

// Lets Kind be used as a column type in the data tables. The macro has to stand at global scope,
// hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Kind)

class TestHighlighters : public QObject {
    Q_OBJECT
private slots:
    // As with all Qt Test data slots, each _data slot here feeds the test of the same name, one
    // run per row.
    void format_text_data();
    void format_text();
    void spans_data();
    void spans();
    void rule_counts_data();
    void rule_counts();
    void python_multiline_data();
    void python_multiline();
    void empty_block_keeps_state();
    void scheme_is_read_at_construction_data();
    void scheme_is_read_at_construction();
    void odd_function_names_make_safe_rules();
};

void TestHighlighters::format_text_data() {
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QColor>("expected");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::newRow("bold") << "red"
                          << "bold" << QColor(255, 0, 0) << true << false;
    QTest::newRow("italic") << "gray"
                            << "italic" << QColor(128, 128, 128) << false << true;
    QTest::newRow("plain, name in any case") << "Blue"
                                             << "" << QColor(0, 0, 255) << false << false;
    // Style words combine: both are looked for in the one string, and an empty string sets
    // neither.
    QTest::newRow("both words") << "green"
                                << "bold italic" << QColor(0, 128, 0) << true << true;
    // SVG keywords, not Qt's global colours: darkGray is lighter than gray.
    QTest::newRow("svg darkGray") << "darkGray"
                                  << "" << QColor(169, 169, 169) << false << false;
}

void TestHighlighters::format_text() {
    QFETCH(QString, color);
    QFETCH(QString, style);
    QFETCH(QColor, expected);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    const QTextCharFormat f = QVNRuleHighlighter::format_text(color, style);
    QCOMPARE(f.foreground().color(), expected);
    // Only "bold or not" is compared, so the exact weight of normal text is left open.
    QCOMPARE(f.fontWeight() == QFont::Bold, bold);
    QCOMPARE(f.fontItalic(), italic);
    // No background and no font family may be set, so highlighted text keeps those of the editor
    // around it.
    QVERIFY(!f.hasProperty(QTextFormat::BackgroundBrush));
    QVERIFY(!f.hasProperty(QTextFormat::FontFamilies));
}

// Each row names a highlighter, a one-line text, a part of it and the style that each character of
// that part must show. Several rows often share a text and differ in the part, which shows what
// wins where rules overlap.
void TestHighlighters::spans_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QString>("style");

    // The values are streamed in the order in which the columns were added; another order would
    // fail when the row is filled.
    auto row = [](const char* name, Kind k, const QString& text, const QString& needle, int occ,
                  const QString& style) {
        QTest::newRow(name) << k << text << needle << occ << style;
    };
    const Kind P = Kind::Python;
    row("py def keyword", P, "def load(path):", "def", 0, "keyword");
    row("py def name", P, "def load(path):", "load", 0, "defclass");
    row("py def parens", P, "def load(path):", "(", 0, "brace");
    row("py def colon", P, "def load(path):", ":", 0, "operator");
    row("py def argument plain", P, "def load(path):", "path", 0, "");
    row("py def space plain", P, "def load(path):", " ", 0, "");
    row("py class name", P, "class Point(Base):", "Point", 0, "defclass");
    // Only the name right behind `class` is marked. The base class in brackets stays plain.
    row("py class base plain", P, "class Point(Base):", "Base", 0, "");
    // `define` begins with `def` but must not be coloured, since keywords match whole words only.
    row("py word boundary", P, "define = 1", "define", 0, "");
    row("py assign operator", P, "define = 1", "=", 0, "operator");
    row("py number", P, "define = 1", "1", 0, "numbers");
    row("py type names", P, "x: datetime = date", "datetime", 0, "keyword");
    row("py bool", P, "bool(x)", "bool", 0, "keyword");
    row("py True", P, "a = True", "True", 0, "keyword");
    row("py true plain", P, "a = true", "true", 0, "");
    row("py soft keyword match", P, "match x", "match", 0, "");
    // The string and comment rules both match `"a # b"`. From the hash on the comment wins, even
    // inside quotes, so the string colour ends before it and the closing quote and bracket turn
    // into comment.
    row("py hash in string", P, "print(\"a # b\")", "\"a ", 0, "string");
    row("py comment to end", P, "print(\"a # b\")", "# b\")", 0, "comment");
    row("py apostrophe in string", P, "x = \"it's\"", "\"it's\"", 0, "string");
    // Without a closing quote there is no string: the lone quote gets the colour, and the text
    // behind it stays plain.
    row("py unterminated quote", P, "\"abc", "\"", 0, "string");
    row("py unterminated rest", P, "\"abc", "abc", 0, "");
    // A minus directly before a digit belongs to the number. With a space between them, as in the
    // next two rows, it is an operator and the digit is a number by itself.
    row("py sign in number", P, "x = a-5", "-5", 0, "numbers");
    row("py spaced minus", P, "x = a - 5", "-", 0, "operator");
    row("py spaced digit", P, "x = a - 5", "5", 0, "numbers");
    row("py hex", P, "v = 0x1F", "0x1F", 0, "numbers");
    row("py long", P, "v = 10L", "10L", 0, "numbers");
    row("py float", P, "v = 3.14", "3.14", 0, "numbers");
    row("py exponent", P, "v = 1.5e-3", "1.5e-3", 0, "numbers");
    // Numbers are laid over comments here, so the 7 keeps its own colour while the words around it
    // are comment.
    row("py number in comment", P, "n = 42  # 7 items", "7", 0, "numbers");
    row("py comment around number", P, "n = 42  # 7 items", "items", 0, "comment");
    row("py self", P, "self.value", "self", 0, "self");
    row("py self dot plain", P, "self.value", ".", 0, "");
    row("py myself plain", P, "myself", "myself", 0, "");
    // Strings are laid over keywords, the reverse of how numbers and comments relate.
    row("py keyword in string", P, "s = 'if x'", "if", 0, "string");

    const Kind F = Kind::Filter;
    // The column pattern is greedy: one match runs from the first `col[` to the last `]` on the
    // line. The needle includes the space behind `]` to prove that the span goes on there.
    row("filter greedy column", F, "col[Age] > 30 and col[City] == 5", "col[Age] ", 0,
        "qvn_column");
    row("filter column second ref", F, "col[Age] > 30 and col[City] == 5", "col[City]", 0,
        "qvn_column");
    // Operators and numbers inside that long span still show their own style, because they are
    // applied on top of it.
    row("filter inside span op", F, "col[Age] > 30 and col[City] == 5", ">", 0, "operator");
    row("filter inside span num", F, "col[Age] > 30 and col[City] == 5", "30", 0, "numbers");
    row("filter inside span and", F, "col[Age] > 30 and col[City] == 5", "and", 0, "operator");
    row("filter after span eq", F, "col[Age] > 30 and col[City] == 5", "==", 0, "operator");
    row("filter after span num", F, "col[Age] > 30 and col[City] == 5", "5", 0, "numbers");
    // Text between two references falls into the same span, although it is no column.
    row("filter between refs", F, "col[A] xyz col[B]", "xyz", 0, "qvn_column");
    row("filter no boundary", F, "mycol[A]", "mycol[A]", 0, "");
    row("filter case-sensitive", F, "COL[A]", "COL[A]", 0, "");
    row("filter string", F, "x == 'ab'", "'ab'", 0, "string");
    // In the filter highlighter operators, brackets and numbers show through a string, so only the
    // remaining characters of `'a+b (1)'` have the string colour.
    row("filter op in string", F, "'a+b (1)'", "+", 0, "operator");
    row("filter paren in string", F, "'a+b (1)'", "(", 0, "brace");
    row("filter number in string", F, "'a+b (1)'", "1", 0, "numbers");
    // Unlike in Python, an unclosed quote is not coloured here, not even the quote itself.
    row("filter unclosed quote", F, "'abc", "'abc", 0, "");
    // The minus stays an operator even next to a digit; the Python and SQL rows take `-5` as one
    // number.
    row("filter minus is operator", F, "x-5", "-", 0, "operator");
    // Only the doubled form counts as an operator, as the `==` row above shows.
    row("filter single equals", F, "a = 1", "=", 0, "");
    row("filter android", F, "android", "android", 0, "");
    row("filter Or", F, "a Or b", "Or", 0, "");
    row("filter TRUE", F, "TRUE", "TRUE", 0, "");
    row("filter not", F, "not a", "not", 0, "");
    row("filter and", F, "a and b", "and", 0, "operator");
    // Built without formulas, the highlighter leaves placeholders and function names plain. The
    // bracket is still a brace, as that rule does not depend on formulas.
    row("filter no formula", F, "___x___ ABS(1)", "___x___", 0, "");
    row("filter no function", F, "___x___ ABS(1)", "ABS", 0, "");
    row("filter paren is brace", F, "___x___ ABS(1)", "(", 0, "brace");
    row("filter square brackets", F, "[1]", "[", 0, "");

    const Kind M = Kind::Formula;
    // The opening bracket belongs to the match and takes the formula colour instead of the brace
    // colour.
    row("formula generic call", M, "CONCAT(a, b)", "CONCAT(", 0, "qvn_formula");
    row("formula digits", M, "LOG10(x)", "LOG10(", 0, "qvn_formula");
    row("formula dotted", M, "A.B_C(x)", "A.B_C(", 0, "qvn_formula");
    row("formula mixed case", M, "Concat(x)", "Concat", 0, "");
    row("formula lower", M, "concat(x)", "concat", 0, "");
    // The bracket must follow the name directly; one space is enough to leave the name plain.
    row("formula space", M, "ABS (x)", "ABS", 0, "");
    row("formula no boundary", M, "1ABS(x)", "ABS", 0, "");
    // Greedy like the column rule: the span reaches from the first placeholder to the last and
    // takes in the ` + ` between them.
    row("formula placeholder", M, "___x___ + ___y___", "___x___ + ___y___", 0,
        "qvn_missing_element");
    row("formula builder placeholder", M,
        "ABS(" + quorvancore::CoreDef::FORMULA_MISSING_PARAM_PLACEHOLDER + ")",
        quorvancore::CoreDef::FORMULA_MISSING_PARAM_PLACEHOLDER, 0, "qvn_missing_element");
    // A placeholder needs three underscores, at least one character and three more underscores.
    // Six are therefore too few, while seven match, with the middle one as the content.
    row("formula six underscores", M, "a ______ b", "______", 0, "");
    row("formula seven underscores", M, "a _______ b", "_______", 0, "qvn_missing_element");

    const Kind L = Kind::FormulaList;
    row("list ABS", L, "ABS(x) + UPPER(y)", "ABS(", 0, "qvn_formula");
    row("list UPPER", L, "ABS(x) + UPPER(y)", "UPPER(", 0, "qvn_formula");
    // With a list given, a name outside it stays plain, although the generic form of the
    // highlighter colours any upper-case call.
    row("list CONCAT", L, "CONCAT(x)", "CONCAT", 0, "");
    row("list abs", L, "abs(x)", "abs", 0, "");

    const Kind S = Kind::Sql;
    // Three spellings of a keyword are known: all capitals, first letter capital, and all lower
    // case. Other mixtures such as `SeLeCt` stay plain.
    row("sql upper", S, "SELECT a", "SELECT", 0, "keyword");
    row("sql capitalised", S, "Select a", "Select", 0, "keyword");
    row("sql lower", S, "select a", "select", 0, "keyword");
    row("sql mixed", S, "SeLeCt a", "SeLeCt", 0, "");
    row("sql inverted", S, "sELECT a", "sELECT", 0, "");
    // For a keyword of several words, "capitalised" means the first letter of the whole phrase, so
    // `Group by` matches and `Group By` does not.
    row("sql group by capitalised", S, "Group by x", "Group by", 0, "keyword");
    row("sql Group By", S, "Group By x", "Group By", 0, "");
    row("sql is not null", S, "a Is not null", "Is not null", 0, "keyword");
    row("sql Is Not Null", S, "a Is Not Null", "Is Not Null", 0, "");
    row("sql IS NOT NULL", S, "a IS NOT NULL", "IS NOT NULL", 0, "keyword");
    // The words of a phrase must be separated by exactly one space.
    row("sql two spaces", S, "a IS  NOT NULL", "IS  NOT NULL", 0, "");
    row("sql AND", S, "a AND b", "AND", 0, "");
    // NULL is coloured as part of `IS NOT NULL` but not when it stands alone.
    row("sql NULL", S, "a = NULL", "NULL", 0, "");
    // The longer name must be coloured as a whole, although it begins with the shorter keyword
    // DATE. The INNER and FROM_JSON rows check the same for IN and FROM.
    row("sql DATE in DATE_ADD", S, "DATE_ADD(d)", "DATE_ADD", 0, "keyword");
    row("sql IN in INNER", S, "INNER JOIN", "INNER", 0, "keyword");
    row("sql FROM_JSON", S, "FROM_JSON(x)", "FROM_JSON", 0, "keyword");
    row("sql count distinct", S, "COUNT(DISTINCT x)", "DISTINCT", 0, "keyword");
    row("sql count parens", S, "COUNT(DISTINCT x)", ")", 0, "brace");
    row("sql count arg", S, "COUNT(DISTINCT x)", "x", 0, "");
    // `!` is no operator, so `!=` is coloured in its second character only.
    row("sql bang", S, "a != b", "!", 0, "");
    row("sql bang eq", S, "a != b", "=", 0, "operator");
    row("sql diamond", S, "a <> b", "<>", 0, "operator");
    // A string covers the keywords in it, while numbers, as the next row shows, stay visible
    // inside it.
    row("sql keyword in string", S, "'SELECT 1'", "SELECT", 0, "string");
    row("sql number in string", S, "'SELECT 1'", "1", 0, "numbers");
    row("sql double quoted", S, "SELECT \"my col\"", "\"my col\"", 0, "string2");
    // The comment starts at the dashes even within quotes and covers everything up to the line
    // end, including the `+` and the 1. Numbers in an SQL comment thus lose their colour, while in
    // Python they keep it.
    row("sql dashes in string", S, "x = 'a--b' + 1", "--b' + 1", 0, "comment");
    row("sql sign number", S, "x-5", "-5", 0, "numbers");
    row("sql spaced minus", S, "x - 5", "-", 0, "operator");
    row("sql whole comment", S, "-- SELECT 1", "-- SELECT 1", 0, "comment");
    row("sql trailing comment", S, "a --b", "--b", 0, "comment");
}

void TestHighlighters::spans() {
    QFETCH(Kind, kind);
    QFETCH(QString, text);
    QFETCH(QString, needle);
    QFETCH(int, occurrence);
    QFETCH(QString, style);
    Doc d = make(kind, text);
    verify_span(d.h, d.doc->firstBlock(), needle, occurrence, style);
}

// The totals change with any rule or keyword added or removed, so such a change has to be made
// here too.
void TestHighlighters::rule_counts_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("rules");
    QTest::newRow("python") << Kind::Python << 85;
    QTest::newRow("filter") << Kind::Filter << 25;
    QTest::newRow("formula") << Kind::Formula << 27;
    // The list holds two names and gives one rule more than the generic form. That fits one
    // general call rule being replaced by one rule per name: 27 - 1 + 2 = 28.
    QTest::newRow("formula with names") << Kind::FormulaList << 28;
    QTest::newRow("sql") << Kind::Sql << 374;
}

void TestHighlighters::rule_counts() {
    QFETCH(Kind, kind);
    QFETCH(int, rules);
    Doc d = make(kind, QString());
    QCOMPARE(d.h->rules.size(), rules);
    // An invalid expression simply never matches, so a broken rule would go unnoticed without this
    // check. The const view keeps the loop from copying the list.
    for (const HighlightRule& r : std::as_const(d.h->rules))
        QVERIFY2(r.expression.isValid(), qPrintable(r.expression.pattern()));
}

// `state` is the number left on the block after highlighting: 1 when the block ends inside a
// triple-quoted string, 0 when it does not. The next block starts from it.
void TestHighlighters::python_multiline_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("state");
    // Block 0 is ordinary code, block 1 opens the string, block 2 closes it and block 3 is code
    // again.
    const QString open = "x = 1\nx = \"\"\"abc\nend\"\"\"\ny = 2";
    QTest::newRow("opening to block end") << open << 1 << "\"\"\"abc" << 0 << "string2" << 1;
    QTest::newRow("before opening untouched") << open << 1 << "x" << 0 << "" << 1;
    QTest::newRow("closing block whole") << open << 2 << "end\"\"\"" << 0 << "string2" << 0;
    QTest::newRow("after string normal") << open << 3 << "2" << 0 << "numbers" << 0;
    const QString one_line = "a = \"\"\"doc\"\"\" + b";
    // The opening delimiter is at character 4 and the closing one at 10 to 12. The expected span
    // ends three characters later, at 15, so it takes in ` + `, and only the `b` at 16 is outside.
    QTest::newRow("span runs three past close")
        << one_line << 0 << "\"\"\"doc\"\"\" + " << 0 << "string2" << 0;
    QTest::newRow("last name outside") << one_line << 0 << "b" << 0 << "" << 0;
    const QString reopen = "s = \"\"\"\nend\"\"\" ; s = \"\"\"new\nt = 1";
    // Block 1 begins inside the string, closes it and then has a second delimiter. Only that
    // delimiter is coloured: `new` stays plain, the state is 0, and block 2 is therefore ordinary
    // code.
    QTest::newRow("close then lone delimiter") << reopen << 1 << "end\"\"\"" << 0 << "string2" << 0;
    QTest::newRow("second delimiter alone") << reopen << 1 << "\"\"\"" << 1 << "string2" << 0;
    QTest::newRow("text after lone delimiter") << reopen << 1 << "new" << 0 << "" << 0;
    QTest::newRow("next block not inside") << reopen << 2 << "1" << 0 << "numbers" << 0;
    // Three single quotes do not carry over to the next block, so `def` there is a keyword and the
    // state is 0.
    QTest::newRow("single quotes no pass")
        << "x = '''abc\ndef f():" << 1 << "def" << 0 << "keyword" << 0;
}

void TestHighlighters::python_multiline() {
    QFETCH(QString, text);
    QFETCH(int, block);
    QFETCH(QString, needle);
    QFETCH(int, occurrence);
    QFETCH(QString, style);
    QFETCH(int, state);
    Doc d = make(Kind::Python, text);
    const QTextBlock b = d.doc->findBlockByNumber(block);
    verify_span(d.h, b, needle, occurrence, style);
    // The state is checked besides the colours, since a wrong value would show only in the blocks
    // below.
    QCOMPARE(b.userState(), state);
}

void TestHighlighters::empty_block_keeps_state() {
    // Three blocks: one that opens a string, an empty one, and one with text.
    Doc d = make(Kind::Python, "x = \"\"\"abc\n\nmore");
    QCOMPARE(d.doc->findBlockByNumber(0).userState(), 1);
    // -1 is what Qt reports for a block whose state has not been set.
    QCOMPARE(d.doc->findBlockByNumber(1).userState(), -1); // never highlighted
    QVERIFY(d.doc->findBlockByNumber(1).layout()->formats().isEmpty());
    // The kept -1 is not the in-string state, so the block after the empty one is plain code.
    verify_span(d.h, d.doc->findBlockByNumber(2), "more", 0, "");

    // An emptied block keeps the state it had.
    QTextCursor c(d.doc->findBlockByNumber(0));
    // Selects the text but not the line break, so removing it leaves an empty block 0 instead of
    // merging it with block 1.
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    QCOMPARE(d.doc->findBlockByNumber(0).userState(), 1);
}

// Dark and light rows are paired to show that the flag really changes the colour. The highlighters
// have separate palettes: in dark mode a string is green in a formula and light green in SQL.
void TestHighlighters::scheme_is_read_at_construction_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("color");
    QTest::newRow("python dark keyword")
        << Kind::Python << "keyword" << true << QColor("darkorange");
    QTest::newRow("python light keyword") << Kind::Python << "keyword" << false << QColor("green");
    QTest::newRow("formula dark operator")
        << Kind::Formula << "operator" << true << QColor("lightblue");
    QTest::newRow("formula light operator")
        << Kind::Formula << "operator" << false << QColor("blue");
    QTest::newRow("formula dark string") << Kind::Formula << "string" << true << QColor("green");
    QTest::newRow("formula light string")
        << Kind::Formula << "string" << false << QColor("darkgreen");
    QTest::newRow("sql dark string") << Kind::Sql << "string" << true << QColor("lightgreen");
    QTest::newRow("sql dark keyword") << Kind::Sql << "keyword" << true << QColor("darkorange");
    QTest::newRow("sql light keyword") << Kind::Sql << "keyword" << false << QColor("darkgreen");
}

void TestHighlighters::scheme_is_read_at_construction() {
    QFETCH(Kind, kind);
    QFETCH(QString, style);
    QFETCH(bool, dark);
    QFETCH(QColor, color);
    Doc d = make(kind, "x", dark);
    QCOMPARE(d.h->STYLES.value(style).foreground().color(), color);
    // A later switch of the scheme leaves a built highlighter alone.
    app_status_glbl().is_dark_mode = !dark;
    // The edit makes the highlighter run again, which is when it would pick up new colours if it
    // read the flag each time.
    d.doc->setPlainText("y");
    QCOMPARE(d.h->STYLES.value(style).foreground().color(), color);
    // Restores the light value that make() also leaves behind.
    app_status_glbl().is_dark_mode = false;
}

void TestHighlighters::odd_function_names_make_safe_rules() {
    // A bare alternation bar or an unbalanced bracket must neither match empty text (the
    // highlighting loop would not move on) nor fail to compile.
    QTextDocument doc;
    // The layout has to exist before the text is set, as in make(), or the highlighter would not
    // hear of the edit.
    doc.documentLayout();
    // `|` and `A(` have a meaning in regular expressions, `UPPER` is an ordinary name, and `X.Y`
    // contains a dot. The document owns the highlighter.
    auto* h = new QVNHighlighter(&doc, true, QStringList{"|", "A(", "UPPER", "X.Y"});
    for (const HighlightRule& r : std::as_const(h->rules)) {
        QVERIFY(r.expression.isValid());
        // Matching against an empty string finds any rule that could succeed without consuming a
        // character.
        QVERIFY2(!r.expression.match(QString()).hasMatch(), qPrintable(r.expression.pattern()));
    }
    doc.setPlainText("a | b A((1) UPPER(x) XZY(2)");
    const QTextBlock b = doc.firstBlock();
    verify_span(h, b, "UPPER(", 0, "qvn_formula");
    // The name is `A(` and the call adds its own bracket, so both brackets are part of the span.
    verify_span(h, b, "A((", 0, "qvn_formula");
    // A plain dotted name keeps its dot as "any character".
    verify_span(h, b, "XZY(", 0, "qvn_formula");
}

QVN_TEST_MAIN(TestHighlighters)
#include "test_highlighters.moc"
