// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/common_widgets_highlighters.h"

#include "foundation/app_status.h"

#include <QColor>
#include <QFont>
#include <QTextDocument>

namespace quorvan {

namespace {

// Turns word lists and pattern text into ordered lists of compiled rules and paints text blocks
// with them. Each subclass constructor works in a fixed order: it fills STYLES, builds a source
// list whose formats are copied out of STYLES, then compiles that list into `rules`. During a pass
// the shared engine runs the rules one after another over a block, so position in the list is
// precedence. The Python highlighter adds a second pass for triple-quoted strings, which passes
// information from block to block only through the block state number.
const QString DOUBLE_QUOTED = QStringLiteral(R"("[^"\\]*(\\.[^"\\]*)*")");
// A backslash and the character after it are consumed as a pair, so an escaped quote does not end
// the string: 'it\'s' is one match, read as the opening quote, it, the pair \', s and the closing
// quote. A quote with no partner in the block does not match at all.
const QString SINGLE_QUOTED = QStringLiteral(R"('[^'\\]*(\\.[^'\\]*)*')");

// Decimal, hexadecimal and floating-point numbers, in the order they are applied.
const QStringList NUMBER_PATTERNS = {
    QStringLiteral(R"(\b[+-]?[0-9]+[lL]?\b)"),
    QStringLiteral(R"(\b[+-]?0[xX][0-9A-Fa-f]+[lL]?\b)"),
    QStringLiteral(R"(\b[+-]?[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?\b)"),
};

// Group 0 is the whole match, so the full pattern is coloured. Patterns keep their list order,
// which makes the order of the calls in a constructor the order of precedence.
void append_all(QList<HighlightRuleSource>& out, const QStringList& patterns,
                const QTextCharFormat& format) {
    for (const QString& p : patterns)
        out.append({p, 0, format});
}

// The boundaries on both sides keep a word from matching inside a longer one, so "int" leaves
// "print" alone. Words go into the pattern unescaped and must hold no regex metacharacters; a
// space, as in "GROUP BY", matches exactly one space.
QStringList word_patterns(const QStringList& words) {
    QStringList out;
    out.reserve(words.size());
    for (const QString& w : words)
        out.append(QStringLiteral("\\b") + w + QStringLiteral("\\b"));
    return out;
}

// A catalogue name is taken as a pattern when it is a plain name (letters, digits, "_", ".");
// anything else is escaped, so no name can make a rule that matches empty text or fails to
// compile.
QString function_name_pattern(const QString& name) {
    // Static, so the test expression is built on the first call and reused for each further name
    // in the catalogue.
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_.]+$)"));
    const QString body = plain.match(name).hasMatch() ? name : QRegularExpression::escape(name);
    // The opening parenthesis is part of the match, so a name is coloured only where it is called,
    // and the parenthesis takes the function's colour too.
    return QStringLiteral("\\b") + body + QStringLiteral("\\(");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Rule engine

QVNRuleHighlighter::QVNRuleHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

// Builds a format that sets only what it is asked for. With an empty `style`, weight and slant
// stay unset and the document's own font shows through.
QTextCharFormat QVNRuleHighlighter::format_text(const QString& color, const QString& style) {
    QColor c;
    // A name Qt does not know leaves the colour invalid rather than raising an error, so a typing
    // mistake in a style row shows up only on screen.
    c.setNamedColor(color);
    QTextCharFormat format;
    format.setForeground(c);
    // The two style words are looked for independently as lower-case substrings, so "bold italic"
    // sets both.
    if (style.contains(QLatin1String("bold")))
        format.setFontWeight(QFont::Bold);
    if (style.contains(QLatin1String("italic")))
        format.setFontItalic(true);
    return format;
}

bool QVNRuleHighlighter::scheme_is_dark() {
    return app_status_glbl().is_dark_mode;
}

// Must run before any STYLES.value() call in a constructor: a missing name yields a default format
// without an error, and rules keep copies, so filling STYLES later would not reach them.
void QVNRuleHighlighter::build_styles(std::initializer_list<StyleRow> rows) {
    // Read once ahead of the loop, so one highlighter cannot mix dark and light colours.
    const bool dark = scheme_is_dark();
    for (const StyleRow& row : rows)
        STYLES.insert(QString::fromLatin1(row.name),
                      format_text(QString::fromLatin1(dark ? row.dark : row.light),
                                  QString::fromLatin1(row.style)));
}

// Appends to `rules` without clearing it, so a second call would add its rules after the first set
// and give them precedence.
void QVNRuleHighlighter::compile_rules(const QList<HighlightRuleSource>& sources) {
    rules.reserve(sources.size());
    for (const HighlightRuleSource& s : sources) {
        QRegularExpression expression(s.pattern);
        expression.optimize(); // compile now, not on the first block
        rules.append({expression, s.nth, s.rule_format});
    }
}

// Runs each rule across the whole block before starting the next. setFormat replaces the format of
// its span instead of merging, which is why a later rule wins completely, italics included.
void QVNRuleHighlighter::highlightBlock(const QString& text) {
    if (text.isEmpty())
        return;
    for (const HighlightRule& rule : std::as_const(rules)) {
        QRegularExpressionMatch match = rule.expression.match(text, 0);
        while (match.hasMatch()) {
            // For "def foo" with group 1 the index is 4 and the length 3, so only the name is
            // coloured and the search resumes at 7. With group 0 it resumes at the end of the
            // whole match.
            const qsizetype index = match.capturedStart(rule.nth);
            const qsizetype length = match.capturedLength(rule.nth);
            qsizetype next = index + length;
            if (index < 0 || length <= 0) {
                // A group that took no part or matched nothing: step past the whole match so
                // the loop always moves forward.
                next = std::max(match.capturedEnd(0), match.capturedStart(0) + 1);
            } else {
                setFormat(int(index), int(length), rule.rule_format);
            }
            // Only the extra step past an empty match at the very end can go beyond the text. A
            // value equal to the size is allowed; patterns that need a character simply find
            // nothing there.
            if (next > text.size())
                break;
            // Searching by offset, not in a cut-off substring, lets \b still see the character
            // before `next`; otherwise the tail of a word could pass for a word of its own.
            match = rule.expression.match(text, next);
        }
    }
    // Marks the block as ending outside any multi-line string. The Python highlighter relies on
    // this value being set before its own pass, which may replace it.
    setCurrentBlockState(0);
}

// ---------------------------------------------------------------------------------------------
// Python

const QStringList QVNPythonHighlighter::keywords = {
    QStringLiteral("int"),      QStringLiteral("str"),    QStringLiteral("date"),
    QStringLiteral("datetime"), QStringLiteral("float"),  QStringLiteral("double"),
    QStringLiteral("bool"),     QStringLiteral("False"),  QStringLiteral("None"),
    QStringLiteral("True"),     QStringLiteral("and"),    QStringLiteral("as"),
    QStringLiteral("assert"),   QStringLiteral("async"),  QStringLiteral("await"),
    QStringLiteral("break"),    QStringLiteral("class"),  QStringLiteral("continue"),
    QStringLiteral("def"),      QStringLiteral("del"),    QStringLiteral("elif"),
    QStringLiteral("else"),     QStringLiteral("except"), QStringLiteral("finally"),
    QStringLiteral("for"),      QStringLiteral("from"),   QStringLiteral("global"),
    QStringLiteral("if"),       QStringLiteral("import"), QStringLiteral("in"),
    QStringLiteral("is"),       QStringLiteral("lambda"), QStringLiteral("nonlocal"),
    QStringLiteral("not"),      QStringLiteral("or"),     QStringLiteral("pass"),
    QStringLiteral("raise"),    QStringLiteral("return"), QStringLiteral("try"),
    QStringLiteral("while"),    QStringLiteral("with"),   QStringLiteral("yield"),
};

// These entries are regex text, so metacharacters such as +, *, ^ and | carry a backslash. They
// are used without word boundaries, so "=" already colours both halves of "=="; the longer entries
// repaint the same span in the same format.
const QStringList QVNPythonHighlighter::operators = {
    QStringLiteral("="),   QStringLiteral(":"),    QStringLiteral("=="),     QStringLiteral("!="),
    QStringLiteral("<"),   QStringLiteral("<="),   QStringLiteral(">"),      QStringLiteral(">="),
    QStringLiteral("\\+"), QStringLiteral("-"),    QStringLiteral("\\*"),    QStringLiteral("/"),
    QStringLiteral("//"),  QStringLiteral("\\%"),  QStringLiteral("\\*\\*"), QStringLiteral("\\+="),
    QStringLiteral("-="),  QStringLiteral("\\*="), QStringLiteral("/="),     QStringLiteral("\\%="),
    QStringLiteral("\\^"), QStringLiteral("\\|"),  QStringLiteral("\\&"),    QStringLiteral("\\~"),
    QStringLiteral(">>"),  QStringLiteral("<<"),
};

// Brackets are matched one character at a time, with no check that they pair up.
const QStringList QVNPythonHighlighter::braces = {
    QStringLiteral("\\{"), QStringLiteral("\\}"), QStringLiteral("\\("),
    QStringLiteral("\\)"), QStringLiteral("\\["), QStringLiteral("\\]"),
};

// STYLES has to be filled first, because the multi-line setting and the rule sources both copy
// formats out of it.
QVNPythonHighlighter::QVNPythonHighlighter(QTextDocument* document, bool highlight_triple_string_)
    : QVNRuleHighlighter(document) {
    build_styles({
        {"keyword", "darkOrange", "green", ""},
        {"operator", "lightBlue", "Blue", ""},
        {"brace", "lightBlue", "darkGray", ""},
        {"defclass", "gold", "darkOrange", ""},
        {"string", "green", "darkGreen", ""},
        {"string2", "green", "darkGreen", ""},
        {"comment", "gray", "darkCyan", "italic"},
        {"self", "red", "green", ""},
        {"numbers", "lightBlue", "darkBlue", ""},
    });
    // The in-string state is 1, distinct from the 0 set by the rule pass and from the -1 Qt
    // reports when there is no earlier state.
    tri_double = {QRegularExpression(QStringLiteral("\"\"\"")), 1, STYLES.value("string2")};
    tri_double.delimiter.optimize();
    highlight_triple_string = highlight_triple_string_;

    QList<HighlightRuleSource> sources;
    // Keywords come first so that strings and comments added further down repaint any keyword
    // inside them: the "for" in "# wait for it" ends up in the comment format.
    append_all(sources, word_patterns(keywords), STYLES.value("keyword"));
    append_all(sources, operators, STYLES.value("operator"));
    append_all(sources, braces, STYLES.value("brace"));
    sources.append({QStringLiteral(R"(\bself\b)"), 0, STYLES.value("self")});
    sources.append({DOUBLE_QUOTED, 0, STYLES.value("string")});
    sources.append({SINGLE_QUOTED, 0, STYLES.value("string")});
    // A lone quote mark is coloured as well, so a string still being typed shows its opening quote
    // before the closing one exists.
    sources.append({QStringLiteral("\""), 0, STYLES.value("string")});
    sources.append({QStringLiteral("\\'"), 0, STYLES.value("string")});
    // Group 1 limits the format to the name, so "def" and "class" keep the keyword colour given to
    // them earlier.
    sources.append({QStringLiteral(R"(\bdef\b\s*(\w+))"), 1, STYLES.value("defclass")});
    sources.append({QStringLiteral(R"(\bclass\b\s*(\w+))"), 1, STYLES.value("defclass")});
    sources.append({QStringLiteral("#[^\\n]*"), 0, STYLES.value("comment")});
    // Numbers come last, so their format also replaces what earlier rules gave to digits, and in
    // "x-5" the minus ends up in the number format along with the 5.
    append_all(sources, NUMBER_PATTERNS, STYLES.value("numbers"));
    compile_rules(sources);
}

// The rule pass must come first. It writes state 0 and the ordinary colours; run second, it would
// erase the in-string state and paint over the string.
void QVNPythonHighlighter::highlightBlock(const QString& text) {
    QVNRuleHighlighter::highlightBlock(text);
    if (text.isEmpty())
        return;
    match_multiline(text, tri_double.delimiter, tri_double.in_state, tri_double.style);
}

bool QVNPythonHighlighter::match_multiline(const QString& text, const QRegularExpression& delimiter,
                                           int in_state, const QTextCharFormat& style) {
    qsizetype start = 0;
    qsizetype add = 0;
    // When the previous block ended inside a string, this one starts in it, so start and add stay
    // 0. For a block holding end""" the closer ends at 6, six characters are coloured and the
    // state returns to 0.
    if (previousBlockState() != in_state) {
        const QRegularExpressionMatch first = delimiter.match(text);
        start = first.hasMatch() ? first.capturedStart() : -1;
        // The width of the opener, 3 for a triple quote, moves the search for the closer beyond
        // it; without this the opener would be found again as its own end.
        add = first.hasMatch() ? first.capturedEnd() - first.capturedStart() : 0;
    }
    while (start >= 0) {
        const QRegularExpressionMatch closing = delimiter.match(text, start + add);
        const qsizetype end = closing.hasMatch() ? closing.capturedEnd() : -1;
        qsizetype length = 0;
        if (end >= add) {
            length = end - start + add;
            setCurrentBlockState(0);
        } else {
            // With no closer in the block the string runs on. Storing the in-string state makes Qt
            // highlight the next block again when the value has changed, and that block then
            // starts as string text.
            setCurrentBlockState(in_state);
            length = text.size() - start + add;
        }
        setFormat(int(start), int(length), style);
        const qsizetype from = start + length;
        if (from > text.size())
            break;
        const QRegularExpressionMatch next = delimiter.match(text, from);
        start = next.hasMatch() ? next.capturedStart() : -1;
    }
    // If the loop never ran, this reads the 0 left by the rule pass, so the result is false for a
    // block without any delimiter.
    return currentBlockState() == in_state;
}

// ---------------------------------------------------------------------------------------------
// Filters and formulas

const QStringList QVNHighlighter::operators = {
    QStringLiteral("=="),         QStringLiteral("!="),          QStringLiteral("<"),
    QStringLiteral("<="),         QStringLiteral(">"),           QStringLiteral(">="),
    QStringLiteral("\\+"),        QStringLiteral("-"),           QStringLiteral("\\*"),
    QStringLiteral("/"),          QStringLiteral("//"),          QStringLiteral("\\%"),
    QStringLiteral("\\*\\*"),     QStringLiteral("\\band\\b"),   QStringLiteral("\\bor\\b"),
    QStringLiteral("\\bTrue\\b"), QStringLiteral("\\bFalse\\b"),
};

// Square brackets have no rule of their own here; they are coloured as part of a col[...]
// reference.
const QStringList QVNHighlighter::braces = {QStringLiteral("\\("), QStringLiteral("\\)")};

QVNHighlighter::QVNHighlighter(QTextDocument* document, bool qvn_formula_mode_,
                               std::optional<QStringList> arr_function_name)
    : QVNRuleHighlighter(document), qvn_formula_mode(qvn_formula_mode_) {
    build_styles({
        {"qvn_column", "darkOrange", "darkCyan", ""},
        {"string", "green", "darkGreen", ""},
        {"numbers", "lightBlue", "darkBlue", ""},
        {"operator", "lightBlue", "Blue", ""},
        {"brace", "lightBlue", "darkGray", ""},
        {"qvn_missing_element", "red", "red", "bold"},
        {"qvn_formula", "lightBlue", "magenta", ""},
    });

    QList<HighlightRuleSource> sources;
    // The pattern is greedy: in col["a"] + col["b"] one match runs from the first "col" to the
    // last bracket. It therefore comes first, so that the string and operator rules can repaint
    // their parts inside that span.
    sources.append({QStringLiteral(R"(\bcol\[.+\])"), 0, STYLES.value("qvn_column")});
    sources.append({DOUBLE_QUOTED, 0, STYLES.value("string")});
    sources.append({SINGLE_QUOTED, 0, STYLES.value("string")});
    // For 1.5 the integer pattern colours 1 and 5 separately, and the floating-point pattern then
    // covers the whole number with its dot.
    append_all(sources, NUMBER_PATTERNS, STYLES.value("numbers"));
    // Placed after the numbers, unlike in the Python rules: in "a-5" the number rule takes "-5",
    // then this one gives the minus the operator colour back.
    append_all(sources, operators, STYLES.value("operator"));
    append_all(sources, braces, STYLES.value("brace"));
    if (qvn_formula_mode) {
        // Comes after the string, number and operator rules so that a placeholder stands out
        // wherever it appears. At least one character is needed between the two runs of
        // underscores.
        sources.append({QStringLiteral("___.+___"), 0, STYLES.value("qvn_missing_element")});
        // An absent list and an empty one differ. Without a list, any upper-case name before a
        // parenthesis counts as a function, so SUM( and LOG10( match and sum( does not; with an
        // empty list no function rule is added.
        if (!arr_function_name) {
            sources.append(
                {QStringLiteral(R"(\b[A-Z]+[A-Z0-9\.\_]*\()"), 0, STYLES.value("qvn_formula")});
        } else {
            for (const QString& name : *arr_function_name)
                sources.append({function_name_pattern(name), 0, STYLES.value("qvn_formula")});
        }
    }
    compile_rules(sources);
}

// ---------------------------------------------------------------------------------------------
// SQL

const QStringList QVNSQLHighlighter::keyword_words = {
    "SELECT",
    "FROM",
    "VIEW",
    "INDEX",
    "FUNCTION",
    "INT",
    "INTEGER",
    "BIGINT",
    "FLOAT",
    "DOUBLE",
    "DECIMAL",
    "NUMERIC",
    "CHAR",
    "VARCHAR",
    "STRING",
    "BOOLEAN",
    "DATE",
    "TIMESTAMP",
    "ARRAY",
    "MAP",
    "THEN",
    "ELSE",
    "END",
    "JOIN",
    "INNER",
    "LEFT",
    "RIGHT",
    "FULL",
    "CROSS",
    "ON",
    "OVER",
    "PARTITION BY",
    "ORDER BY",
    "ROWS",
    "RANGE",
    "GROUP BY",
    "HAVING",
    "LIMIT",
    "DISTINCT",
    "WHERE",
    "BETWEEN",
    "LIKE",
    "IN",
    "IS NULL",
    "IS NOT NULL",
    "CAST",
    "EXPLAIN",
    "WITH",
    "UNION",
    "INTERSECT",
    "EXCEPT",
    "CONCAT",
    "CONCAT_WS",
    "LENGTH",
    "LOWER",
    "UPPER",
    "SUBSTRING",
    "TRIM",
    "LTRIM",
    "RTRIM",
    "REPLACE",
    "REGEXP_REPLACE",
    "ABS",
    "CEIL",
    "FLOOR",
    "ROUND",
    "SQRT",
    "POW",
    "EXP",
    "LOG",
    "LOG10",
    "CURRENT_DATE",
    "CURRENT_TIMESTAMP",
    "DATE_ADD",
    "DATE_SUB",
    "DATEDIFF",
    "MONTHS_BETWEEN",
    "YEAR",
    "MONTH",
    "DAYOFMONTH",
    "HOUR",
    "MINUTE",
    "SECOND",
    "AVG",
    "COUNT",
    "COUNTDISTINCT",
    "FIRST",
    "LAST",
    "MAX",
    "MIN",
    "SUM",
    "RANK",
    "DENSE_RANK",
    "ROW_NUMBER",
    "LEAD",
    "LAG",
    "NTILE",
    "ARRAY_CONTAINS",
    "EXPLODE",
    "SIZE",
    "SORT_ARRAY",
    "WHEN",
    "CASE",
    "COALESCE",
    "LIT",
    "ISNAN",
    "ISNULL",
    "NULLIF",
    "COL",
    "COLUMN",
    "EXPR",
    "STRUCT",
    "TO_DATE",
    "TO_TIMESTAMP",
    "TO_JSON",
    "FROM_JSON",
    "TO_UTC_TIMESTAMP",
    "FROM_UTC_TIMESTAMP",
};

namespace {

// The upper-case words, then each word's capitalised and lower-case forms.
QStringList sql_keyword_patterns() {
    // Each word yields three spellings: "ORDER BY" gives "ORDER BY", "Order by" and "order by".
    // Other mixtures such as "Order By" have no pattern and stay uncoloured.
    const QStringList& words = QVNSQLHighlighter::keyword_words;
    QStringList forms = words;
    forms.reserve(words.size() * 3);
    for (const QString& w : words) {
        forms.append(w.left(1).toUpper() + w.mid(1).toLower());
        forms.append(w.toLower());
    }
    return word_patterns(forms);
}

} // namespace

// Must stay below keyword_words. Objects in one source file are initialised in order of
// definition, so placed above it this would read a list that is not yet constructed.
const QStringList QVNSQLHighlighter::keywords = sql_keyword_patterns();

const QStringList QVNSQLHighlighter::operators = {
    QStringLiteral("="),   QStringLiteral("<>"), QStringLiteral("<"),   QStringLiteral("<="),
    QStringLiteral(">"),   QStringLiteral(">="), QStringLiteral("\\+"), QStringLiteral("-"),
    QStringLiteral("\\*"), QStringLiteral("/"),  QStringLiteral("//"),  QStringLiteral("\\%"),
};

// As in the filter rules, only parentheses are treated as brackets.
const QStringList QVNSQLHighlighter::braces = {QStringLiteral("\\("), QStringLiteral("\\)")};

// Follows the same sequence as the other constructors: styles, then sources, then compilation.
QVNSQLHighlighter::QVNSQLHighlighter(QTextDocument* document) : QVNRuleHighlighter(document) {
    build_styles({
        {"keyword", "darkOrange", "darkGreen", ""},
        {"operator", "lightBlue", "darkGray", ""},
        {"brace", "lightBlue", "gray", ""},
        {"string", "lightGreen", "red", ""},
        {"string2", "gold", "darkOrange", ""},
        {"numbers", "lightBlue", "red", ""},
        {"comment", "gray", "darkCyan", "italic"},
    });

    QList<HighlightRuleSource> sources;
    append_all(sources, keywords, STYLES.value("keyword"));
    append_all(sources, operators, STYLES.value("operator"));
    append_all(sources, braces, STYLES.value("brace"));
    // The two quote kinds get separate styles. The double-quoted rule runs second, so a
    // single-quoted piece inside double quotes ends in the double-quoted colour.
    sources.append({SINGLE_QUOTED, 0, STYLES.value("string")});
    sources.append({DOUBLE_QUOTED, 0, STYLES.value("string2")});
    append_all(sources, NUMBER_PATTERNS, STYLES.value("numbers"));
    // Last in the list, so keywords, operators and digits after "--" all take the comment format;
    // here, unlike in Python, numbers do not show through a comment.
    sources.append({QStringLiteral("--[^\\n]*"), 0, STYLES.value("comment")});
    compile_rules(sources);
}

} // namespace quorvan
