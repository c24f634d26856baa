// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/cloud/api_model_config.h"

#include <QVariantList>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace quorvancore {

namespace {

// A reader of one literal in Python's syntax, accepting what the language's safe literal
// evaluation accepts and running nothing: a name, a call or any other expression is refused.
class LiteralReader {
public:
    explicit LiteralReader(const QString& text) : s_(text) {}

    // Reads one value and then requires the end of the text, so "{} x" gives nothing. started_ is
    // set only after the first skip, because skip judges a continuation differently before the
    // first value.
    std::optional<QVariant> read() {
        // The language's own reader ignores leading blanks and tabs, then the usual white space.
        while (pos_ < s_.size() && (s_[pos_] == u' ' || s_[pos_] == u'\t'))
            ++pos_;
        skip(0);
        started_ = true;
        std::optional<QVariant> v = value(0, true);
        if (!v)
            return std::nullopt;
        skip(0);
        // skip() cannot refuse by itself; it only sets failed_, which is looked at here after the
        // last skip.
        if (pos_ != s_.size() || failed_)
            return std::nullopt;
        return v;
    }

private:
    // Brackets open at once, as many as the language's parser takes.
    static constexpr int MAX_DEPTH = 200;
    const QString s_;
    // The next character to read. Methods that look ahead put it back when they find nothing;
    // after a refusal it stays where it was, since a refusal ends the whole read.
    qsizetype pos_ = 0;
    bool started_ = false;
    // A line rule broken somewhere: the text is refused once read.
    bool failed_ = false;
    // Past the end this gives a null QChar, so comparisons with a real character fail and callers
    // need no length check of their own.
    QChar peek(qsizetype ahead = 0) const {
        return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : QChar();
    }

    // White space, comments and line continuations. Outside brackets (depth 0) the language
    // reads lines: a line that starts indented is refused, as is a continuation that ends the
    // text or indents the first line.
    void skip(int depth) {
        while (pos_ < s_.size()) {
            const QChar c = s_[pos_];
            if (c == u' ' || c == u'\t' || c == u'\f') {
                ++pos_;
            } else if (c == u'\\' && (peek(1) == u'\n' || (peek(1) == u'\r'))) {
                // A "\r\n" after the backslash is one line end, so three characters go instead of
                // two.
                pos_ += (peek(1) == u'\r' && peek(2) == u'\n') ? 3 : 2;
                if (depth == 0 && (rest_is_blank() || (!started_ && indented_here())))
                    failed_ = true;
            } else if (c == u'#') {
                // Stops in front of the line end, so that the newline branch still gets to check
                // the next line's indentation.
                while (pos_ < s_.size() && s_[pos_] != u'\n' && s_[pos_] != u'\r')
                    ++pos_;
            } else if (c == u'\n' || c == u'\r') {
                // For "\r\n" the loop comes here twice. After '\r' the next character is '\n',
                // which is no blank, so the check that matters is the one after '\n'.
                ++pos_;
                if (depth == 0 && indented_here())
                    failed_ = true;
            } else {
                break;
            }
        }
    }

    // The line starting here begins with blanks and holds more than a comment, or nothing more
    // (the text's last line).
    bool indented_here() const {
        qsizetype p = pos_;
        while (p < s_.size() && (s_[p] == u' ' || s_[p] == u'\t' || s_[p] == u'\f'))
            ++p;
        if (p == pos_)
            return false;
        // After "{}" and a newline, "  x" and a last line of only blanks count as indented; "  #
        // note" and a blank line with a newline after it do not.
        return p == s_.size() || (s_[p] != u'\n' && s_[p] != u'\r' && s_[p] != u'#');
    }

    // Also true when nothing is left, so a continuation as the very last thing in the text is
    // caught.
    bool rest_is_blank() const {
        for (qsizetype p = pos_; p < s_.size(); ++p)
            if (!s_[p].isSpace())
                return false;
        return true;
    }

    // Takes c if it comes next after white space. The white space stays consumed even when c is
    // not there, and the caller goes on from that point.
    bool eat(QChar c, int depth) {
        skip(depth);
        if (peek() == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Finds the end of a word, and tells when a number runs straight into one, as in "12ab".
    static bool is_name_char(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

    // Chooses by the first character: a bracket goes to its own method one level deeper, anything
    // else to atom. The bracket is only looked at here; the method called steps over it. top is
    // set by read() alone, because inside brackets a comma separates items of the enclosing
    // literal.
    std::optional<QVariant> value(int depth, bool top = false) {
        if (depth > MAX_DEPTH)
            return std::nullopt;
        skip(depth);
        const QChar c = peek();
        if (c == u'{')
            return brace(depth + 1);
        if (c == u'[')
            return sequence(depth + 1, u']', false);
        if (c == u'(')
            return sequence(depth + 1, u')', true);
        std::optional<QVariant> v = atom(depth);
        if (!v)
            return std::nullopt;
        // A bare tuple ("1, 2") stands only at the top.
        skip(depth);
        if (top && peek() == u',') {
            QVariantList items{*v};
            while (eat(u',', depth)) {
                skip(depth);
                // A comma may end the text: "1," is a tuple of one item, {"$tuple": [1]}.
                if (pos_ == s_.size())
                    break;
                std::optional<QVariant> next = value(depth + 1);
                if (!next)
                    return std::nullopt;
                items << *next;
            }
            return tagged(QStringLiteral("$tuple"), items);
        }
        return v;
    }

    // The one form for kinds C++ lacks: a map whose single key is the tag. A dictionary from the
    // text cannot be mistaken for it, since dict_rest does not build a plain map from keys that
    // begin with "$".
    static QVariant tagged(const QString& tag, const QVariant& v) { return QVariantMap{{tag, v}}; }

    // Tells whether a value may be a set member or a dictionary key. Lists, dictionaries and sets
    // may not; a tuple may if each of its items may, so (1, 2) passes and (1, [2]) does not.
    // Texts, numbers, bools and None pass at the end.
    static bool hashable(const QVariant& v) {
        if (v.typeId() == QMetaType::QVariantList)
            return false;
        if (v.typeId() == QMetaType::QVariantMap) {
            const QVariantMap m = v.toMap();
            if (m.size() != 1)
                return false;
            const QString tag = m.firstKey();
            if (tag == QLatin1String("$tuple")) {
                for (const QVariant& x : m.first().toList())
                    if (!hashable(x))
                        return false;
                return true;
            }
            return tag == QLatin1String("$complex") || tag == QLatin1String("$int");
        }
        return true;
    }

    // Reads a list or a parenthesised value; the two differ only in the closing bracket and in
    // what is made of the items.
    std::optional<QVariant> sequence(int depth, QChar close, bool parens) {
        // depth already counts this bracket, so 200 nested brackets pass and the 201st is refused,
        // which also bounds the recursion.
        if (depth > MAX_DEPTH)
            return std::nullopt;
        ++pos_;
        QVariantList items;
        bool trailing_comma = false;
        while (true) {
            // Looking for the closing bracket before each item admits both "[]" and "[1, 2,]".
            // "[,]" is still refused, because value() finds nothing to read at the comma.
            if (eat(close, depth))
                break;
            std::optional<QVariant> v = value(depth);
            if (!v)
                return std::nullopt;
            items << *v;
            trailing_comma = eat(u',', depth);
            if (!trailing_comma) {
                if (!eat(close, depth))
                    return std::nullopt;
                break;
            }
        }
        if (!parens)
            return QVariant(items);
        // "(x)" is x itself; "(x,)" and "()" are tuples.
        if (items.size() == 1 && !trailing_comma)
            return items.first();
        return tagged(QStringLiteral("$tuple"), items);
    }

    // What follows the first value decides the kind: a colon makes a dictionary, anything else a
    // set. "{}" is the empty dictionary; the empty set is written "set()" and read by atom.
    std::optional<QVariant> brace(int depth) {
        if (depth > MAX_DEPTH)
            return std::nullopt;
        ++pos_;
        if (eat(u'}', depth))
            return QVariant(QVariantMap{});
        std::optional<QVariant> first = value(depth);
        if (!first)
            return std::nullopt;
        // The first key is not tested for hashability here, as dict_rest tests every key at the
        // head of its loop.
        if (eat(u':', depth))
            return dict_rest(depth, *first);
        // A set: "{1, 2}".
        if (!hashable(*first))
            return std::nullopt;
        QVariantList members{*first};
        while (eat(u',', depth)) {
            // Allows a comma before the closing brace, as in "{1, 2,}".
            if (eat(u'}', depth))
                return set_of(members);
            std::optional<QVariant> v = value(depth);
            if (!v || !hashable(*v))
                return std::nullopt;
            members << *v;
        }
        if (!eat(u'}', depth))
            return std::nullopt;
        return set_of(members);
    }

    // Equal members collapse to the first one, in the order written: "{3, 1, 3}" gives {"$set":
    // [3, 1]}.
    static QVariant set_of(const QVariantList& members) {
        QVariantList unique;
        for (const QVariant& m : members)
            if (!unique.contains(m))
                unique << m;
        return tagged(QStringLiteral("$set"), unique);
    }

    // Starts with the first key read and its colon consumed. Each round reads a value, stores the
    // pair, and then reads the next key with its colon, so the head of the loop always has a key
    // waiting for its value.
    std::optional<QVariant> dict_rest(int depth, QVariant key) {
        QList<std::pair<QVariant, QVariant>> pairs;
        while (true) {
            if (!hashable(key))
                return std::nullopt;
            std::optional<QVariant> v = value(depth);
            if (!v)
                return std::nullopt;
            // A repeated key keeps its last value, in the place it first took.
            bool replaced = false;
            // Keys can be of any hashable kind, so they are compared as QVariants in a list rather
            // than looked up in a QVariantMap, which takes only text keys.
            for (auto& [k, old] : pairs)
                if (k == key) {
                    old = *v;
                    replaced = true;
                }
            if (!replaced)
                pairs.append({key, *v});
            if (!eat(u',', depth)) {
                if (!eat(u'}', depth))
                    return std::nullopt;
                break;
            }
            // A comma may stand before the closing brace, as in "{'a': 1,}".
            if (eat(u'}', depth))
                break;
            std::optional<QVariant> next = value(depth);
            if (!next || !eat(u':', depth))
                return std::nullopt;
            key = *next;
        }
        bool plain = true;
        // One key that is not text, or that begins with "$", moves the whole dictionary to the
        // pair form: "{1: 'a'}" gives {"$map": [[1, "a"]]}. A "$" key in a plain map could be
        // taken for a tag.
        for (const auto& [k, v] : pairs)
            if (k.typeId() != QMetaType::QString || k.toString().startsWith(u'$'))
                plain = false;
        if (plain) {
            QVariantMap m;
            for (const auto& [k, v] : pairs)
                m.insert(k.toString(), v);
            return QVariant(m);
        }
        QVariantList list;
        // The outer QVariant is needed: << with a bare QVariantList would append key and value as
        // two separate elements instead of one pair.
        for (const auto& [k, v] : pairs)
            list << QVariant(QVariantList{k, v});
        return tagged(QStringLiteral("$map"), list);
    }

    // Expects pos_ on the first character of a value that is not a bracket. A letter or underscore
    // begins a word, a quote a string; everything else goes to signed_number, which is also where
    // stray characters are refused.
    std::optional<QVariant> atom(int depth) {
        const QChar c = peek();
        if (c.isLetter() || c == u'_') {
            // A string prefix, or one of the three names the reader knows.
            qsizetype end = pos_;
            while (end < s_.size() && is_name_char(s_[end]))
                ++end;
            const QString word = s_.mid(pos_, end - pos_);
            const QChar after = end < s_.size() ? s_[end] : QChar();
            // The prefix must touch its quote. In "r 'a'" the word r stands alone and is refused
            // below as an unknown name.
            if ((after == u'\'' || after == u'"') && word.size() <= 2) {
                const QString prefix = word.toLower();
                if (prefix == QLatin1String("r") || prefix == QLatin1String("u")) {
                    // Moves onto the quote, where string_part expects to start.
                    pos_ = end;
                    return strings(depth, prefix == QLatin1String("r"));
                }
                // Bytes and formatted strings are no texts the parameters can hold.
                return std::nullopt;
            }
            pos_ = end;
            // The language's reader takes "set()" for the empty set, which has no literal.
            if (word == QLatin1String("set")) {
                // Only the empty call is taken; "set([1])" is refused at the missing closing
                // parenthesis.
                if (!eat(u'(', depth) || !eat(u')', depth))
                    return std::nullopt;
                return set_of({});
            }
            if (word == QLatin1String("True"))
                return QVariant(true);
            if (word == QLatin1String("False"))
                return QVariant(false);
            // This is a filled optional holding a null QVariant, a valid None; nullopt would mean
            // that the text is refused.
            if (word == QLatin1String("None"))
                return QVariant();
            return std::nullopt;
        }
        if (c == u'\'' || c == u'"')
            return strings(depth, false);
        return signed_number(depth);
    }

    // Adjacent strings join into one, as the language reads them.
    std::optional<QVariant> strings(int depth, bool raw) {
        QString out;
        std::optional<QString> part = string_part(raw);
        if (!part)
            return std::nullopt;
        out += *part;
        while (true) {
            // When no further string follows, pos_ returns to the end of the last one and the
            // caller crosses the gap with its own skip.
            const qsizetype save = pos_;
            skip(depth);
            const QChar c = peek();
            bool next_raw = false;
            if ((c == u'r' || c == u'R' || c == u'u' || c == u'U') &&
                (peek(1) == u'\'' || peek(1) == u'"')) {
                // Each part has its own prefix: r'\n' '\n' joins a backslash, the letter n and a
                // real line feed.
                next_raw = c == u'r' || c == u'R';
                ++pos_;
            } else if (c != u'\'' && c != u'"') {
                pos_ = save;
                break;
            }
            part = string_part(next_raw);
            if (!part)
                return std::nullopt;
            out += *part;
        }
        return QVariant(out);
    }

    // Starts on the opening quote and returns with pos_ just past the closing one. A text that
    // ends before the closing quote gives nullopt.
    std::optional<QString> string_part(bool raw) {
        const QChar quote = peek();
        // The third quote tells a triple-quoted string from the empty string '', which has only
        // two.
        const bool triple = peek(1) == quote && peek(2) == quote;
        pos_ += triple ? 3 : 1;
        QString out;
        while (true) {
            if (pos_ >= s_.size())
                return std::nullopt;
            const QChar c = s_[pos_];
            if (c == quote) {
                if (!triple) {
                    ++pos_;
                    return out;
                }
                // Inside a triple-quoted string fewer than three quotes in a row are ordinary
                // text.
                if (peek(1) == quote && peek(2) == quote) {
                    pos_ += 3;
                    return out;
                }
                out += c;
                ++pos_;
                continue;
            }
            // A line end needs triple quotes. One behind a backslash does not get here, because
            // the escape code below takes both characters together.
            if ((c == u'\n' || c == u'\r') && !triple)
                return std::nullopt;
            if (c != u'\\') {
                out += c;
                ++pos_;
                continue;
            }
            if (pos_ + 1 >= s_.size())
                return std::nullopt;
            const QChar e = s_[pos_ + 1];
            if (raw) {
                // A raw string keeps the backslash; it still cannot end on one.
                out += c;
                out += e;
                pos_ += 2;
                continue;
            }
            // Past the backslash and the character after it, so the cases below find any further
            // digits at pos_.
            pos_ += 2;
            switch (e.unicode()) {
            // A backslash at the line's end joins the two lines and adds nothing to the text.
            case '\n':
                break;
            case '\r':
                if (peek() == u'\n')
                    ++pos_;
                break;
            case '\\':
                out += u'\\';
                break;
            case '\'':
                out += u'\'';
                break;
            case '"':
                out += u'"';
                break;
            case 'a':
                out += QChar(7);
                break;
            case 'b':
                out += QChar(8);
                break;
            case 'f':
                out += QChar(12);
                break;
            case 'n':
                out += QChar(10);
                break;
            case 'r':
                out += QChar(13);
                break;
            case 't':
                out += QChar(9);
                break;
            case 'v':
                out += QChar(11);
                break;
            case 'x':
            case 'u':
            case 'U': {
                const int digits = e == u'x' ? 2 : e == u'u' ? 4 : 8;
                if (pos_ + digits > s_.size())
                    return std::nullopt;
                const QString hex = s_.mid(pos_, digits);
                // Checked one by one because toUInt below is not asked whether it succeeded.
                for (const QChar h : hex)
                    if (!((h >= u'0' && h <= u'9') || (h.toLower() >= u'a' && h.toLower() <= u'f')))
                        return std::nullopt;
                const uint code = hex.toUInt(nullptr, 16);
                // Eight digits can go past the last Unicode code point, U+10FFFF; such an escape
                // refuses the text.
                if (code > 0x10FFFF)
                    return std::nullopt;
                pos_ += digits;
                // A code point above U+FFFF becomes a surrogate pair, so one escape can add two
                // QChars.
                out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    uint code = e.unicode() - '0';
                    // At most two more digits, three in all: \101 runs 1, 8, 65 and gives "A", and
                    // in \1018 the 8 is ordinary text.
                    for (int i = 0; i < 2 && peek() >= u'0' && peek() <= u'7'; ++i) {
                        code = code * 8 + (peek().unicode() - '0');
                        ++pos_;
                    }
                    out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                } else {
                    // An unknown escape keeps its backslash, as the language does.
                    out += u'\\';
                    out += e;
                }
            }
        }
    }

    // A number before its final form. value is a qlonglong, a double or an {"$int": digits} map;
    // an imaginary one holds a double until signed_number turns it into a "$complex" map.
    struct Number {
        QVariant value;
        bool imaginary = false;
    };

    // A number with an optional sign, or a real and an imaginary number joined by + or -.
    std::optional<QVariant> signed_number(int depth) {
        std::optional<Number> left = number_with_sign(depth);
        if (!left)
            return std::nullopt;
        // The look for a joining sign may cross white space that belongs to the caller, so the
        // position is kept.
        const qsizetype save = pos_;
        skip(depth);
        const QChar op = peek();
        // The real part must come first. After "2j" a sign is left unread, and the caller then
        // refuses the text.
        if ((op == u'+' || op == u'-') && !left->imaginary) {
            ++pos_;
            skip(depth);
            std::optional<Number> right = unsigned_number();
            // Only an imaginary right side may follow: "3-2j" gives {"$complex": [3.0, -2.0]},
            // while "1+2" is arithmetic and refused. The right side takes no sign of its own, so
            // "1+-2j" is refused as well.
            if (!right || !right->imaginary)
                return std::nullopt;
            const double im = right->value.toDouble() * (op == u'-' ? -1.0 : 1.0);
            return complex(left->value.toDouble(), im);
        }
        pos_ = save;
        if (left->imaginary)
            return complex(0.0, left->value.toDouble());
        return left->value;
    }

    static QVariant complex(double re, double im) {
        return tagged(QStringLiteral("$complex"), QVariantList{re, im});
    }

    // Takes one sign at most, with white space allowed after it: "- 5" is -5, "--5" is refused.
    std::optional<Number> number_with_sign(int depth) {
        int sign = 1;
        const QChar c = peek();
        if (c == u'+' || c == u'-') {
            sign = c == u'-' ? -1 : 1;
            ++pos_;
            skip(depth);
        }
        std::optional<Number> n = unsigned_number();
        if (!n)
            return std::nullopt;
        if (sign < 0)
            n->value = negate(n->value);
        return n;
    }

    // Covers the three forms a number can have here: double, qlonglong and the digits of a long
    // number.
    static QVariant negate(const QVariant& v) {
        if (v.typeId() == QMetaType::Double)
            return -v.toDouble();
        if (v.typeId() == QMetaType::LongLong) {
            const qlonglong n = v.toLongLong();
            if (n == std::numeric_limits<qlonglong>::min())
                return tagged(QStringLiteral("$int"), QStringLiteral("9223372036854775808"));
            return -n;
        }
        // A whole number past 64 bits, as digits.
        const QString digits = v.toMap().value(QStringLiteral("$int")).toString();
        // The one long number whose negative fits: 9223372036854775808 is 2^63, one more than the
        // largest qlonglong, but -2^63 is the smallest, so it turns back into a plain whole
        // number.
        if (digits == QLatin1String("9223372036854775808"))
            return std::numeric_limits<qlonglong>::min();
        return tagged(QStringLiteral("$int"), QString(QLatin1Char('-') + digits));
    }

    // Reads a number in three steps: a prefixed whole number, or else digits with optional
    // fraction and exponent, then a closing j. It gives nullopt when there is no number at pos_ or
    // the number runs into other characters.
    std::optional<Number> unsigned_number() {
        // Collects digits and drops single underscores between them: "1_000" gives "1000".
        // last_underscore begins as true, so a leading underscore is not taken. At "1__0" or "1_"
        // it stops in front of the underscore, and the check after the number refuses the text.
        auto digits_of = [this](auto is_digit) {
            QString out;
            bool last_underscore = true;
            while (pos_ < s_.size()) {
                const QChar c = s_[pos_];
                if (is_digit(c)) {
                    out += c;
                    last_underscore = false;
                } else if (c == u'_' && !last_underscore && pos_ + 1 < s_.size() &&
                           is_digit(s_[pos_ + 1])) {
                    last_underscore = true;
                } else {
                    break;
                }
                ++pos_;
            }
            return out;
        };
        auto dec = [](QChar c) { return c >= u'0' && c <= u'9'; };
        if (peek() == u'0' && (peek(1) == u'x' || peek(1) == u'X' || peek(1) == u'o' ||
                               peek(1) == u'O' || peek(1) == u'b' || peek(1) == u'B')) {
            const QChar base_char = peek(1).toLower();
            pos_ += 2;
            // One underscore may follow the prefix, as in "0x_ff".
            if (peek() == u'_')
                ++pos_;
            const int base = base_char == u'x' ? 16 : base_char == u'o' ? 8 : 2;
            // 99 is above every base, so a character that is no digit ends the run.
            const QString d = digits_of([base](QChar c) {
                const int v = c.isDigit() ? c.digitValue()
                              : (c.toLower() >= u'a' && c.toLower() <= u'f')
                                  ? c.toLower().unicode() - 'a' + 10
                                  : 99;
                return v < base;
            });
            // Refuses a bare "0x", and also "0b12", where the run stops after the 1 and the 2 is
            // left touching it.
            if (d.isEmpty() || (pos_ < s_.size() && is_name_char(s_[pos_])))
                return std::nullopt;
            return Number{whole(d, base)};
        }
        const QString int_part = digits_of(dec);
        QString frac_part;
        bool has_dot = false;
        if (peek() == u'.') {
            // The dot alone makes a float: "5." is 5.0, not the whole number 5.
            has_dot = true;
            ++pos_;
            if (dec(peek()))
                frac_part = digits_of(dec);
        }
        // A lone "." ends here, as does any character that cannot begin a number.
        if (int_part.isEmpty() && frac_part.isEmpty())
            return std::nullopt;
        QString exponent;
        if (peek() == u'e' || peek() == u'E') {
            qsizetype save = pos_;
            ++pos_;
            QString sign;
            if (peek() == u'+' || peek() == u'-') {
                sign = peek();
                ++pos_;
            }
            const QString d = digits_of(dec);
            // An e without digits, as in "1e" or "1e+", is refused, not read as 1 with something
            // left over.
            if (d.isEmpty()) {
                pos_ = save;
                return std::nullopt;
            }
            exponent = QLatin1Char('e') + sign + d;
        }
        bool imaginary = false;
        if (peek() == u'j' || peek() == u'J') {
            imaginary = true;
            ++pos_;
        }
        // Refuses numbers that run on, such as "12ab" or "1.2.3".
        if (pos_ < s_.size() && (is_name_char(s_[pos_]) || s_[pos_] == u'.'))
            return std::nullopt;
        // Whole numbers have neither dot, exponent nor j, so "1e3" is the double 1000.0. The rule
        // on leading zeros applies to them alone: "007.5" is read as 7.5.
        if (!has_dot && exponent.isEmpty() && !imaginary) {
            // "007" is refused; "0" and "00" are whole numbers.
            if (int_part.size() > 1 && int_part.startsWith(u'0') &&
                int_part != QString(int_part.size(), u'0'))
                return std::nullopt;
            return Number{whole(int_part, 10)};
        }
        const QString text = (int_part.isEmpty() ? QStringLiteral("0") : int_part) +
                             QLatin1Char('.') +
                             (frac_part.isEmpty() ? QStringLiteral("0") : frac_part) + exponent;
        bool ok = false;
        double d = text.toDouble(&ok);
        if (!ok) {
            // Overflow reads as infinity, as the language reads it.
            d = std::strtod(text.toLatin1().constData(), nullptr);
        }
        return Number{d, imaginary};
    }

    // Takes digits without sign, prefix or underscores. The result is a qlonglong when it fits and
    // an {"$int": digits} map in base ten otherwise.
    static QVariant whole(const QString& digits, int base) {
        bool ok = false;
        const qulonglong n = digits.toULongLong(&ok, base);
        // Values from 2^63 up to 2^64 - 1 still convert to qulonglong but do not fit a qlonglong,
        // so they go on to the digits too.
        if (ok && n <= qulonglong(std::numeric_limits<qlonglong>::max()))
            return qlonglong(n);
        // Past 64 bits the digits travel in base ten.
        QList<int> dec{0};
        // dec holds the decimal digits, lowest first, and each incoming digit multiplies the whole
        // by base and adds itself. With "ff" in base 16 the list goes from [0] to [5, 1], which is
        // 15, and then to [5, 5, 2], which is 255.
        for (const QChar c : digits) {
            int carry = c.isDigit() ? c.digitValue() : c.toLower().unicode() - 'a' + 10;
            for (int& d : dec) {
                const int v = d * base + carry;
                d = v % 10;
                carry = v / 10;
            }
            // What is left of the carry becomes new high digits. Leading zeros in the input leave
            // no carry and so add none.
            while (carry) {
                dec << carry % 10;
                carry /= 10;
            }
        }
        QString out;
        // Read from the back, since the lowest digit stands first.
        for (qsizetype i = dec.size() - 1; i >= 0; --i)
            out += QChar(u'0' + dec[i]);
        return tagged(QStringLiteral("$int"), out);
    }
};

} // namespace

// The reader accepts any literal; the narrowing to a dictionary happens here, on the finished
// value.
std::optional<QVariantMap> read_params_literal(const QString& text) {
    const std::optional<QVariant> v = LiteralReader(text).read();
    if (!v || v->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap m = v->toMap();
    // A tuple, set, complex number or long number is a map too, but no dictionary.
    if (m.size() == 1) {
        // "$map" is not in this list because it does stand for a dictionary. A dictionary written
        // with a key such as "$set" arrives as "$map" as well, so these tags can only come from
        // the other kinds.
        const QString tag = m.firstKey();
        if (tag == QLatin1String("$tuple") || tag == QLatin1String("$set") ||
            tag == QLatin1String("$complex") || tag == QLatin1String("$int"))
            return std::nullopt;
    }
    return m;
}

} // namespace quorvancore
