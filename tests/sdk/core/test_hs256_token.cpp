// SPDX-License-Identifier: GPL-3.0-or-later
// HS256 tokens against published vectors (the JWS example of RFC 7515 A.1, HMAC-SHA256 case 2
// of RFC 4231) and the tokens that must be refused.
#include "sdk/core/hs256_token.h"
#include "support/qvn_test_core.h"

#include <QJsonDocument>
#include <QTest>

using namespace quorvancore;

namespace {

// RFC 7515 A.1: the key (a JWK "k"), the exact signing input and the signature.
const QByteArray A1_KEY = QByteArray::fromBase64(
    "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow",
    QByteArray::Base64UrlEncoding);
// The signature covers these encoded bytes, so header and claims are kept as text. Rebuilding them
// from JSON could change spacing or key order and with it the signing input.
const QByteArray A1_HEADER = "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9";
const QByteArray A1_CLAIMS = "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFt"
                             "cGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
const QByteArray A1_SIGNATURE = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const QByteArray A1_TOKEN = A1_HEADER + '.' + A1_CLAIMS + '.' + A1_SIGNATURE;
// The expiry held in the published claims. Tests pass times around it as the current time, so they
// don't depend on the real clock.
constexpr qint64 A1_EXP = 1300819380;

// Encodes a token part as JWS wants it: the URL alphabet and no '=' padding.
QByteArray b64url(const QByteArray& text) {
    return text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// Checks signing alone against known answers, then verify on a good token and on a table of bad
// ones, then the exact form encode produces. Many refusal rows sign their odd header or claims
// again with the right key, so that a wrong signature can't be what gets them refused.
class TestHs256Token : public QObject {
    Q_OBJECT

private slots:
    void published_signatures_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("signing_input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("RFC 7515 A.1") << A1_KEY << (A1_HEADER + '.' + A1_CLAIMS) << A1_SIGNATURE;
        // 5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843 in Base64url.
        QTest::newRow("RFC 4231 case 2")
            << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
            << QByteArray("W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM");
    }
    void published_signatures() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, signing_input);
        QFETCH(QByteArray, expected);
        // signature() takes the signing input first and the key second, the reverse of the table's
        // columns, and returns Base64url text, not raw bytes.
        QCOMPARE(hs256_token::signature(signing_input, key), expected);
    }

    void published_token_is_read() {
        // One second before the expiry is still in time; the first refusal row uses the expiry
        // itself.
        const auto claims = hs256_token::verify(A1_TOKEN, A1_KEY, A1_EXP - 1);
        QVERIFY(claims);
        QCOMPARE(claims->value("iss").toString(), QStringLiteral("joe"));
        QCOMPARE(claims->value("http://example.com/is_root").toBool(), true);
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<qint64>("now");
        const qint64 before = A1_EXP - 1;
        const QByteArray none_header = b64url(R"({"alg":"none"})");
        // The published claims are decoded, changed from true to false and encoded again in the
        // tampered row, which keeps the old signature.
        const QByteArray true_claims =
            QByteArray::fromBase64(A1_CLAIMS, QByteArray::Base64UrlEncoding);
        QByteArray false_claims = true_claims;
        false_claims.replace("true", "false");
        // The expiry is exclusive: a token is already refused when now equals exp.
        QTest::newRow("at its expiry") << A1_TOKEN << A1_KEY << A1_EXP;
        QTest::newRow("after its expiry") << A1_TOKEN << A1_KEY << A1_EXP + 3600;
        QTest::newRow("wrong key") << A1_TOKEN << QByteArray(64, 'k') << before;
        QTest::newRow("no key") << A1_TOKEN << QByteArray() << before;
        QTest::newRow("alg none, no signature")
            << (none_header + '.' + A1_CLAIMS + '.') << A1_KEY << before;
        // Even a MAC that holds does not make "none" a signed token.
        QTest::newRow("alg none, signed")
            << (none_header + '.' + A1_CLAIMS + '.' +
                hs256_token::signature(none_header + '.' + A1_CLAIMS, A1_KEY))
            << A1_KEY << before;
        // The signature is a matching HMAC-SHA256 over this very header, so only the algorithm
        // name can cause the refusal.
        QTest::newRow("alg HS512")
            << (b64url(R"({"alg":"HS512"})") + '.' + A1_CLAIMS + '.' +
                hs256_token::signature(b64url(R"({"alg":"HS512"})") + '.' + A1_CLAIMS, A1_KEY))
            << A1_KEY << before;
        QTest::newRow("tampered payload")
            << (A1_HEADER + '.' + b64url(false_claims) + '.' + A1_SIGNATURE) << A1_KEY << before;
        // The signature has 43 characters. Keeping 42 and adding '*' leaves the length right and
        // puts one character outside the alphabet.
        QTest::newRow("bad base64 in the signature")
            << (A1_HEADER + '.' + A1_CLAIMS + '.' + A1_SIGNATURE.left(42) + '*') << A1_KEY
            << before;
        // The signature contains both '-' and '_'. Written as '+' and '/' they stand for the same
        // bytes, so a verifier that accepted either alphabet would let this through.
        QTest::newRow("standard base64 in the signature")
            << (A1_HEADER + '.' + A1_CLAIMS + '.' +
                QByteArray(A1_SIGNATURE).replace('-', '+').replace('_', '/'))
            << A1_KEY << before;
        QTest::newRow("bad base64 in the claims")
            << (A1_HEADER + '.' + A1_CLAIMS.left(10) + '!' + A1_CLAIMS.mid(10) + '.' + A1_SIGNATURE)
            << A1_KEY << before;
        QTest::newRow("two parts") << (A1_HEADER + '.' + A1_CLAIMS) << A1_KEY << before;
        QTest::newRow("four parts") << (A1_TOKEN + '.' + A1_SIGNATURE) << A1_KEY << before;
        // Signed with the right key, so the missing exp alone must be enough: a token without an
        // expiry is not taken as one that lasts forever.
        QTest::newRow("no expiry")
            << hs256_token::encode({{"iss", "joe"}}, A1_KEY) << A1_KEY << before;
        // An exp holding the right digits as a string is not converted to a number.
        QTest::newRow("expiry as text")
            << hs256_token::encode({{"exp", QString::number(A1_EXP)}}, A1_KEY) << A1_KEY << before;
        // The payload is valid JSON with a matching signature, but an array can't be returned as
        // claims.
        QTest::newRow("claims not an object")
            << (A1_HEADER + '.' + b64url("[1]") + '.' +
                hs256_token::signature(A1_HEADER + '.' + b64url("[1]"), A1_KEY))
            << A1_KEY << before;
        // Expiry and key are in order here; it is the 8000-character pad that takes the token over
        // the accepted length.
        QTest::newRow("too long") << hs256_token::encode(
                                         {{"exp", double(A1_EXP)}, {"pad", QString(8000, 'x')}},
                                         A1_KEY)
                                  << A1_KEY << before;
    }
    void refused() {
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, key);
        QFETCH(qint64, now);
        QVERIFY(!hs256_token::verify(token, key, now));
    }

    // What peers and stored tokens rely on: the header's exact form, the claims as given.
    void encoded_tokens_keep_their_form() {
        // JSON numbers are doubles, and an integer of this size is held exactly, so the comparison
        // at the end can be strict.
        const QJsonObject claims{{"sub", "7"}, {"instance_id", "w-1"}, {"exp", double(A1_EXP)}};
        const QByteArray token = hs256_token::encode(claims, A1_KEY);
        const QList<QByteArray> parts = token.split('.');
        QCOMPARE(parts.size(), 3);
        // Compares the decoded header byte for byte, so key order and the absence of spaces are
        // fixed too.
        QCOMPARE(QByteArray::fromBase64(parts[0], QByteArray::Base64UrlEncoding),
                 QByteArray(R"({"alg":"HS256","typ":"JWT"})"));
        QVERIFY(!parts[2].contains('='));
        // Equality with the whole object shows that verify neither drops nor adds claims.
        QCOMPARE(hs256_token::verify(token, A1_KEY, A1_EXP - 1), claims);
    }

    void equal_constant_time_data() {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("abc") << QByteArray("abc") << true;
        QTest::newRow("empty") << QByteArray() << QByteArray() << true;
        // Together with the next row this shows that a difference at either end is found; the
        // prefix row adds unequal lengths.
        QTest::newRow("last byte") << QByteArray("abc") << QByteArray("abd") << false;
        QTest::newRow("first byte") << QByteArray("abc") << QByteArray("bbc") << false;
        QTest::newRow("prefix") << QByteArray("abc") << QByteArray("ab") << false;
    }
    void equal_constant_time() {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QCOMPARE(hs256_token::equal_constant_time(a, b), equal);
    }
};

QVN_TEST_CORE_MAIN(TestHs256Token)
#include "test_hs256_token.moc"
