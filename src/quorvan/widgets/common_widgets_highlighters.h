// SPDX-License-Identifier: GPL-3.0-or-later
// Syntax highlighters for Python code, filter and formula expressions and SQL. Each one colours
// a block by applying an ordered list of pattern rules; a later rule wins where spans overlap.
#pragma once

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <optional>

class QTextDocument;

namespace quorvan {

// One colouring rule: the span of capture group `nth` of each match gets `rule_format`.
struct HighlightRule {
    QRegularExpression expression;
    int nth = 0;
    QTextCharFormat rule_format;
};

// A rule before compilation: pattern text, group, format.
struct HighlightRuleSource {
    QString pattern;
    int nth = 0;
    QTextCharFormat rule_format;
};

// The rule engine the three highlighters share. Styles and rules are built once by the
// subclass constructor, for the colour scheme in force at that moment, and never change.
class QVNRuleHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // A foreground of the named (SVG keyword, any case) colour; "bold" / "italic" in `style`.
    static QTextCharFormat format_text(const QString& color, const QString& style = QString());

    QMap<QString, QTextCharFormat> STYLES;
    QList<HighlightRule> rules;

protected:
    explicit QVNRuleHighlighter(QTextDocument* document);

    // The colour scheme the styles are chosen for: read once, when a highlighter is built.
    static bool scheme_is_dark();
    // Fills STYLES from (name, dark colour, light colour, style words) rows.
    struct StyleRow {
        const char* name;
        const char* dark;
        const char* light;
        const char* style;
    };
    void build_styles(std::initializer_list<StyleRow> rows);
    // Compiles the assembled rules once, in order.
    void compile_rules(const QList<HighlightRuleSource>& sources);

    void highlightBlock(const QString& text) override;
};

// Python source: keywords, operators, brackets, self, strings, def/class names, comments,
// numbers, and triple-double-quoted strings carried over several blocks.
class QVNPythonHighlighter : public QVNRuleHighlighter {
    Q_OBJECT
public:
    static const QStringList keywords;
    static const QStringList operators;
    static const QStringList braces;

    // The multi-line string setting: delimiter, in-string block state, format.
    struct MultilineSetting {
        QRegularExpression delimiter;
        int in_state = 1;
        QTextCharFormat style;
    };

    explicit QVNPythonHighlighter(QTextDocument* document, bool highlight_triple_string = false);

    MultilineSetting tri_double;
    bool highlight_triple_string = false;

    // Colours the parts of the block inside a `delimiter` string; true when the block ends
    // inside it. Only meaningful during a highlighting pass.
    bool match_multiline(const QString& text, const QRegularExpression& delimiter, int in_state,
                         const QTextCharFormat& style);

protected:
    void highlightBlock(const QString& text) override;
};

// Filter and formula expressions: column references, strings, numbers, operators, brackets
// and, in formula mode, missing-parameter placeholders and function calls.
class QVNHighlighter : public QVNRuleHighlighter {
    Q_OBJECT
public:
    static const QStringList operators;
    static const QStringList braces;

    explicit QVNHighlighter(QTextDocument* document, bool qvn_formula_mode = true,
                            std::optional<QStringList> arr_function_name = std::nullopt);

    bool qvn_formula_mode = true;
};

// SQL: keywords, type and function names in three case forms, operators, parentheses,
// strings, numbers and "--" line comments. Every line is coloured on its own.
class QVNSQLHighlighter : public QVNRuleHighlighter {
    Q_OBJECT
public:
    static const QStringList keyword_words;
    static const QStringList keywords;
    static const QStringList operators;
    static const QStringList braces;

    explicit QVNSQLHighlighter(QTextDocument* document);
};

} // namespace quorvan
