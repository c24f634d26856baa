// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/csv/csv_number.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quorvancore::csvnative {

namespace {

inline bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Every power of ten a double holds, each the nearest double to its value.
struct Powers {
    double e[309];
    Powers() {
        // Literals are rounded once by the compiler; repeated multiplication would not be.
        static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        for (int i = 0; i < 23; ++i)
            e[i] = exact[i];
        char buf[8];
        for (int i = 23; i < 309; ++i) {
            buf[0] = '1';
            buf[1] = 'e';
            int k = i, pos = 2;
            char rev[4];
            int m = 0;
            while (k) {
                rev[m++] = static_cast<char>('0' + k % 10);
                k /= 10;
            }
            while (m)
                buf[pos++] = rev[--m];
            buf[pos] = 0;
            e[i] = std::strtod(buf, nullptr); // correctly rounded, as the literal would be
        }
    }
};

const Powers& powers() {
    static const Powers p;
    return p;
}

} // namespace

IntResult parse_int(const char* s, size_t n, int64_t* out) {
    const char* p = s;
    const char* end = s + n;
    while (p < end && space(*p))
        ++p;
    bool neg = false;
    if (p < end && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        ++p;
    }
    if (p == end || !digit(*p))
        return IntResult::NotInt;
    int digits = 0;
    int64_t v = 0;
    while (p < end && digit(*p)) {
        if (++digits < 19)
            v = v * 10 + (*p - '0');
        ++p;
    }
    while (p < end && space(*p))
        ++p;
    if (p != end)
        return IntResult::NotInt;
    if (digits >= 19)
        return IntResult::TooWide;
    *out = neg ? -v : v;
    return (digits > 15 || (neg && v == 0)) ? IntResult::Long : IntResult::Ok;
}

bool parse_float(const char* s, size_t n, char decimal, double* out, bool* range) {
    *range = false;
    const char* p = s;
    const char* end = s + n;
    const int max_digits = 17;
    while (p < end && space(*p))
        ++p;
    bool neg = false;
    if (p < end && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        ++p;
    }
    // The digits go into the double one by one, times ten plus the digit. Up to 15 digits every
    // step is exact, so they are summed as an integer (a shorter chain of work) and turned into
    // the same double; the 16th and 17th are added to the double as pandas adds them.
    double number = 0.;
    uint64_t whole = 0;
    int exponent = 0, num_digits = 0, num_decimals = 0;
    auto add_digit = [&](int d) {
        if (num_digits < 15) {
            whole = whole * 10 + static_cast<uint64_t>(d);
        } else {
            if (num_digits == 15)
                number = static_cast<double>(whole);
            number = number * 10. + d;
        }
        ++num_digits;
    };
    while (p < end && digit(*p)) {
        if (num_digits < max_digits)
            add_digit(*p - '0');
        else
            ++exponent;
        ++p;
    }
    if (p < end && *p == decimal) {
        ++p;
        while (num_digits < max_digits && p < end && digit(*p)) {
            add_digit(*p - '0');
            ++p;
            ++num_decimals;
        }
        if (num_digits >= max_digits)
            while (p < end && digit(*p))
                ++p;
        exponent -= num_decimals;
    }
    if (num_digits == 0)
        return false;
    if (num_digits <= 15)
        number = static_cast<double>(whole);
    if (neg)
        number = -number;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* mark = p;
        ++p;
        bool eneg = false;
        if (p < end && (*p == '-' || *p == '+')) {
            eneg = *p == '-';
            ++p;
        }
        long long k = 0;
        int ed = 0;
        while (ed < max_digits && p < end && digit(*p)) {
            k = k * 10 + (*p - '0');
            ++ed;
            ++p;
        }
        if (k > 9999) {
            *range = true; // an exponent this wide is nowhere near a double
            return false;
        }
        if (ed == 0)
            p = mark; // an "e" without digits is not part of the number
        else
            exponent += static_cast<int>(eneg ? -k : k);
    }
    const double* e = powers().e;
    if (exponent > 308) {
        *range = true;
        return false;
    } else if (exponent > 0) {
        number *= e[exponent];
    } else if (exponent < -308) {
        if (exponent < -616) {
            number = 0.;
        } else {
            number /= e[-308 - exponent];
            number /= e[308];
        }
    } else {
        number /= e[-exponent];
    }
    if (std::isinf(number)) {
        *range = true;
        return false;
    }
    while (p < end && space(*p))
        ++p;
    if (p != end)
        return false;
    *out = number;
    return true;
}

} // namespace quorvancore::csvnative
