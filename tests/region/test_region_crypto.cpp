// SPDX-License-Identifier: GPL-3.0-or-later
// The region's password hashes, one-time codes and signed tokens against published vectors and
// the tamperings a hostile caller would try.
#include "region/region_crypto.h"
#include "support/qvn_test_core.h"

#include <QJsonDocument>
#include <QTest>

using quorvancore::RegionCrypto;

class TestRegionCrypto : public QObject {
    Q_OBJECT

private slots:
    void base32_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("f") << QByteArray("f") << "MY";
        QTest::newRow("foob") << QByteArray("foob") << "MZXW6YQ";
        QTest::newRow("foobar") << QByteArray("foobar") << "MZXW6YTBOI";
    }
    void base32() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(RegionCrypto::base32_encode(bytes), text);
        QCOMPARE(RegionCrypto::base32_decode(text), bytes);
        QCOMPARE(RegionCrypto::base32_decode(text.toLower()), bytes);
    }

    // RFC 6238 appendix B (SHA-1 key), cut to six digits.
    void totp_vectors_data() {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("code");
        QTest::newRow("59") << qint64(59) << "287082";
        QTest::newRow("1111111109") << qint64(1111111109) << "081804";
        QTest::newRow("1234567890") << qint64(1234567890) << "005924";
        QTest::newRow("20000000000") << qint64(20000000000) << "353130";
    }
    void totp_vectors() {
        QFETCH(qint64, time);
        QFETCH(QString, code);
        QCOMPARE(RegionCrypto::totp_code("12345678901234567890", time), code);
        const QString secret = RegionCrypto::base32_encode("12345678901234567890");
        QVERIFY(RegionCrypto::verify_totp(secret, code, time));
        QVERIFY(RegionCrypto::verify_totp(secret, code, time + 30)); // one step of drift
        QVERIFY(!RegionCrypto::verify_totp(secret, code, time + 95));
    }

    void totp_refuses_malformed_codes() {
        const QString secret = RegionCrypto::new_totp_secret();
        const qint64 now = 1700000000;
        const QString good = RegionCrypto::totp_code(RegionCrypto::base32_decode(secret), now);
        QVERIFY(RegionCrypto::verify_totp(secret, good, now));
        for (const QString& bad : QStringList{QString(), QStringLiteral("12345"),
                                              good + QLatin1Char('0'), QStringLiteral("abcdef")})
            QVERIFY2(!RegionCrypto::verify_totp(secret, bad, now), qPrintable(bad));
        QVERIFY(!RegionCrypto::verify_totp(QStringLiteral("not base32!"), good, now));
    }

    // RFC 7914 section 11: PBKDF2-HMAC-SHA256("passwd", "salt", 1, 64), first 32 bytes.
    void pbkdf2_vector() {
        const QByteArray key =
            QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
        const QString stored = QStringLiteral("pbkdf2_sha256$1$%1$%2")
                                   .arg(QString::fromLatin1(QByteArray("salt").toBase64()),
                                        QString::fromLatin1(key.toBase64()));
        QVERIFY(RegionCrypto::verify_password(QStringLiteral("passwd"), stored));
        QVERIFY(!RegionCrypto::verify_password(QStringLiteral("passwe"), stored));
    }

    void password_hashes() {
        const QString a = RegionCrypto::hash_password(QStringLiteral("s3cret"), 50);
        const QString b = RegionCrypto::hash_password(QStringLiteral("s3cret"), 50);
        QVERIFY(a != b); // salted
        QVERIFY(a.startsWith(QLatin1String("pbkdf2_sha256$50$")));
        QVERIFY(!a.contains(QLatin1String("s3cret")));
        QVERIFY(RegionCrypto::verify_password(QStringLiteral("s3cret"), a));
        QVERIFY(!RegionCrypto::verify_password(QStringLiteral("S3cret"), a));
        for (const QString& broken :
             QStringList{QString(), QStringLiteral("pbkdf2_sha256$x$a$b"),
                         QStringLiteral("md5$1$a$b"), QStringLiteral("pbkdf2_sha256$0$a$b")})
            QVERIFY(!RegionCrypto::verify_password(QStringLiteral("s3cret"), broken));
    }

    // Argon2id strings made by the reference implementation (the first is its published
    // example), stored in the region's form: the scheme's name first, without a leading "$".
    void argon2id_vectors_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");
        const QString published = QStringLiteral("argon2id$v=19$m=65536,t=2,p=4$c29tZXNhbHQ$GpZ3sK/"
                                                 "oH9p7VIiV56G/64Zo/8GaUw434IimaPqxwCo");
        const QString small =
            QStringLiteral("argon2id$v=19$m=1024,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$4six/"
                           "hemX/mDfTPfJitrmU0gxyljZwMVsB816NQuYcU");
        QTest::newRow("published") << published << "password" << true;
        QTest::newRow("published, other password") << published << "passwore" << false;
        QTest::newRow("one lane") << small << "correct horse 1" << true;
        QTest::newRow("one lane, other password") << small << "correct horse 2" << false;
        QTest::newRow("hash changed")
            << QString(small).replace("4six", "5six") << "correct horse 1" << false;
        QTest::newRow("cost changed")
            << QString(small).replace("t=2", "t=3") << "correct horse 1" << false;
        QTest::newRow("with libsodium's leading $") << "$" + small << "correct horse 1" << false;
        QTest::newRow("cut") << small.left(40) << "correct horse 1" << false;
    }
    void argon2id_vectors() {
        QFETCH(QString, stored);
        QFETCH(QString, password);
        QFETCH(bool, valid);
        QCOMPARE(RegionCrypto::verify_password(password, stored), valid);
    }

    // New hashes are Argon2id at the cost asked; a hash of another scheme or cost is made
    // again once it verified.
    void argon2id_hashes() {
        const RegionCrypto::PasswordCost cost{.passes = 1, .memory_kib = 64};
        const QString a = RegionCrypto::hash_password(QStringLiteral("s3cret"), cost);
        const QString b = RegionCrypto::hash_password(QStringLiteral("s3cret"), cost);
        QVERIFY(a != b); // salted
        QVERIFY2(a.startsWith(QLatin1String("argon2id$v=19$m=64,t=1,p=1$")), qPrintable(a));
        QVERIFY(!a.contains(QLatin1String("s3cret")));
        QVERIFY(RegionCrypto::verify_password(QStringLiteral("s3cret"), a));
        QVERIFY(!RegionCrypto::verify_password(QStringLiteral("S3cret"), a));
        QVERIFY(!RegionCrypto::needs_rehash(a, cost));
        QVERIFY(RegionCrypto::needs_rehash(a, {.passes = 2, .memory_kib = 64}));
        QVERIFY(RegionCrypto::needs_rehash(a, {.passes = 1, .memory_kib = 128}));
        const QString old = RegionCrypto::hash_password(QStringLiteral("s3cret"), 50);
        QVERIFY(RegionCrypto::verify_password(QStringLiteral("s3cret"), old));
        QVERIFY(RegionCrypto::needs_rehash(old, cost));
    }

    void jwt_data() {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<bool>("valid");
        QTest::newRow("as signed") << "" << true;
        QTest::newRow("other key") << "key" << false;
        QTest::newRow("claims changed") << "claims" << false;
        QTest::newRow("signature cut") << "cut" << false;
        QTest::newRow("alg none") << "none" << false;
        QTest::newRow("expired") << "expired" << false;
        QTest::newRow("not three parts") << "parts" << false;
    }
    void jwt() {
        QFETCH(QString, tamper);
        QFETCH(bool, valid);
        const QByteArray key(32, 'k');
        const qint64 now = 1700000000;
        QJsonObject claims{{"sub", "1"}, {"kind", "access"}, {"exp", double(now + 900)}};
        if (tamper == QLatin1String("expired"))
            claims["exp"] = double(now - 1);
        QString token = RegionCrypto::sign_jwt(claims, tamper == "key" ? QByteArray(32, 'x') : key);
        QStringList parts = token.split(QLatin1Char('.'));
        const auto b64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
        if (tamper == QLatin1String("claims")) {
            claims["sub"] = "2";
            parts[1] = QString::fromLatin1(
                QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(b64));
        } else if (tamper == QLatin1String("cut")) {
            parts[2].chop(2);
        } else if (tamper == QLatin1String("none")) {
            parts[0] = QString::fromLatin1(QByteArray(R"({"alg":"none"})").toBase64(b64));
            parts[2].clear();
        } else if (tamper == QLatin1String("parts")) {
            parts.removeLast();
        }
        token = parts.join(QLatin1Char('.'));
        const auto verified = RegionCrypto::verify_jwt(token, key, now);
        QCOMPARE(verified.has_value(), valid);
        if (valid)
            QCOMPARE(verified->value("sub").toString(), QStringLiteral("1"));
    }
};

QVN_TEST_CORE_MAIN(TestRegionCrypto)
#include "test_region_crypto.moc"
