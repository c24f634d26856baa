// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/shared.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace shared {

using quorvancore::CoreDef;

QString AppDef::BUILD_DATE() {
#ifdef QVN_BUILD_DATE
    return QStringLiteral(QVN_BUILD_DATE);
#else
    // Stands in when the build does not define the date macro.
    return QStringLiteral("_unknown_build_date_");
#endif
}

QString AppDef::NEW_SNIPPET_TEMPLATE_PATH() {
    // applicationDirPath() needs the application object, so call this only after it has been
    // created.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/templates/new_snippet.py");
}

QString AppDef::SYSTEM_SNIPPET_PATH() {
    return CoreDef::CONFIG_PATH() + QStringLiteral("/snippets/system");
}

QString AppDef::USER_SNIPPET_PATH() {
    return CoreDef::WORKING_DIR() + QStringLiteral("/snippets");
}

// Only the exact value "1" turns this on; "true" or "yes" leaves it off. The environment is read
// on each call.
bool AppDef::TRACE_MEMORY() {
    return qEnvironmentVariable("QVN_TRACE_MEMORY") == QLatin1String("1");
}

// ---------------------------------------------------------------------------------------------

QString TextUtil::clean_tab_name(const QString& name) {
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(name.size());
    // Each forbidden character becomes one "_", so the length is kept: "a/b:c" gives "a_b_c".
    for (QChar c : name.trimmed())
        out +=
            (forbidden.contains(c) || c.category() == QChar::Other_Control) ? QLatin1Char('_') : c;
    // Runs after the replacement, so "../x" first becomes ".._x" and then "_x".
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    // Trimmed once more because the cut at 60 characters can leave a space at the end.
    out = out.left(60).trimmed();
    // A name made only of spaces or dots ends up here as "Worksheet".
    return out.isEmpty() ? QStringLiteral("Worksheet") : out;
}

namespace {

// Matching characters of the longest common blocks, found recursively (Ratcliff-Obershelp).
int matching_chars(const QString& a, int a0, int a1, const QString& b, int b0, int b1) {
    // Both ranges are half-open, a0 to a1 and b0 to b1 without the end. An empty one ends the
    // recursion.
    if (a0 >= a1 || b0 >= b1)
        return 0;
    int best = 0, best_i = a0, best_j = b0;
    // Two rows are enough, because a run of equal characters depends only on the row before. The
    // extra column 0 stays zero, so the first character of b needs no special case.
    std::vector<int> prev(static_cast<size_t>(b1 - b0 + 1), 0), cur(prev.size(), 0);
    for (int i = a0; i < a1; ++i) {
        for (int j = b0; j < b1; ++j) {
            const size_t k = static_cast<size_t>(j - b0 + 1);
            // Length of the common run that ends at a[i] and b[j]: one more than the run ending
            // one character earlier in both, or 0 when they differ.
            cur[k] = a[i] == b[j] ? prev[k - 1] + 1 : 0;
            // Strictly greater, so among blocks of equal length the first one found is kept.
            if (cur[k] > best) {
                best = cur[k];
                best_i = i - best + 1;
                best_j = j - best + 1;
            }
        }
        std::swap(prev, cur);
        std::fill(cur.begin(), cur.end(), 0);
    }
    if (best == 0)
        return 0;
    // Only the parts left of the block in both texts, and right of it in both, are compared
    // further, so matches never cross. For "abxcd" and "abcd" the block "ab" counts 2 and the
    // right-hand parts "xcd" and "cd" add 2, giving 4.
    return best + matching_chars(a, a0, best_i, b, b0, best_j) +
           matching_chars(a, best_i + best, a1, b, best_j + best, b1);
}

} // namespace

double TextUtil::fuzzy_search(const QString& a_lower, const QString& b_lower) {
    // Two empty texts count as equal, which also avoids dividing by zero. With 4 matching
    // characters in texts of 5 and 4, the result is 8 / 9, about 0.89.
    const int total = a_lower.size() + b_lower.size();
    if (total == 0)
        return 1.0;
    return 2.0 * matching_chars(a_lower, 0, a_lower.size(), b_lower, 0, b_lower.size()) / total;
}

double TextUtil::fuzzy_search_multi_word(const QString& search_text_lower,
                                         const QString& candidate_lower) {
    // Contained text is a full match: "sal" in "total sales" gives 1.0, where the plain ratio
    // would be 6 / 14. The check for empty is needed because every text contains the empty one.
    if (!search_text_lower.isEmpty() && candidate_lower.contains(search_text_lower))
        return 1.0;
    double best = fuzzy_search(search_text_lower, candidate_lower);
    // Single words are scored too, so a long name does not drown a near match: "slaes" scores 0.5
    // against "total_sales" but 0.8 against its word "sales".
    const QStringList words =
        candidate_lower.split(QRegularExpression(QStringLiteral("[\\s_]+")), Qt::SkipEmptyParts);
    for (const QString& w : words)
        best = std::max(best, fuzzy_search(search_text_lower, w));
    return best;
}

// ---------------------------------------------------------------------------------------------

QStringList QVNGenericUtil::get_aggregation_gui_options(bool include_unique_count) {
    QStringList list = {QStringLiteral("Sum"),       QStringLiteral("Average"),
                        QStringLiteral("Median"),    QStringLiteral("Min"),
                        QStringLiteral("Max"),       QStringLiteral("Count"),
                        QStringLiteral("Std. Dev."), QStringLiteral("Variance"),
                        QStringLiteral("First"),     QStringLiteral("Last")};
    // Appended last, so leaving it out does not shift the position of any other entry.
    if (include_unique_count)
        list << QStringLiteral("Unique Count");
    return list;
}

QString QVNGenericUtil::aggregation_gui_to_code_text(const QString& gui_text) {
    // The two lists are paired by position: "Std. Dev." is at index 6 in one and "std" at index 6
    // in the other. A change of order or a new entry in the options has to be made in both.
    static const QStringList gui = get_aggregation_gui_options(true);
    static const QStringList code = {
        QStringLiteral("sum"),  QStringLiteral("mean"),   QStringLiteral("median"),
        QStringLiteral("min"),  QStringLiteral("max"),    QStringLiteral("count"),
        QStringLiteral("std"),  QStringLiteral("var"),    QStringLiteral("first"),
        QStringLiteral("last"), QStringLiteral("nunique")};
    const qsizetype i = gui.indexOf(gui_text);
    if (i < 0)
        throw quorvancore::ValueError(QStringLiteral("Unknown aggregation: ") + gui_text);
    return code[i];
}

std::pair<QList<std::pair<QString, QString>>, QString>
QVNGenericUtil::get_time_series_frequency_options(bool include_intraday) {
    QList<std::pair<QString, QString>> list;
    if (include_intraday) {
        list << std::pair{QStringLiteral("min"), QStringLiteral("Minutely")}
             << std::pair{QStringLiteral("H"), QStringLiteral("Hourly")};
    }
    list << std::pair{QStringLiteral("D"), QStringLiteral("Daily")}
         << std::pair{QStringLiteral("W"), QStringLiteral("Weekly")}
         << std::pair{QStringLiteral("MS"), QStringLiteral("Monthly")}
         << std::pair{QStringLiteral("QS"), QStringLiteral("Quarterly")}
         << std::pair{QStringLiteral("YS"), QStringLiteral("Yearly")};
    // The second part is the display name of the default choice, which is in the list with or
    // without the intraday entries.
    return {list, QStringLiteral("Daily")};
}

std::optional<QString> QVNGenericUtil::time_series_frequency_name(const QString& code) {
    // Forecasts keep the frequency pandas inferred, which anchors weeks to a weekday and
    // quarters and years to a month, and spells some periods by their end.
    QString base = code;
    // Cuts the anchor off: "W-SUN" becomes "W". A dash in first place is left alone, since nothing
    // would remain.
    const qsizetype dash = base.indexOf(QLatin1Char('-'));
    if (dash > 0)
        base.truncate(dash);
    static const QHash<QString, QString> same_period = {
        {QStringLiteral("T"), QStringLiteral("min")}, {QStringLiteral("h"), QStringLiteral("H")},
        {QStringLiteral("M"), QStringLiteral("MS")},  {QStringLiteral("ME"), QStringLiteral("MS")},
        {QStringLiteral("Q"), QStringLiteral("QS")},  {QStringLiteral("QE"), QStringLiteral("QS")},
        {QStringLiteral("A"), QStringLiteral("YS")},  {QStringLiteral("AS"), QStringLiteral("YS")},
        {QStringLiteral("Y"), QStringLiteral("YS")},  {QStringLiteral("YE"), QStringLiteral("YS")}};
    // A code missing from the table stays as it is. "A-DEC" has become "A", turns into "YS" here
    // and is named "Yearly" below, while "2W" stays "2W" and finds no option.
    base = same_period.value(base, base);
    // Asks for the intraday options as well, so hourly and minutely codes get a name. The loop
    // keeps the returned pair alive, because .first is a direct member of it.
    for (const auto& [option, display] : get_time_series_frequency_options(true).first)
        if (option == code || option == base)
            return display;
    return std::nullopt;
}

} // namespace shared
