// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_crypto.h"

#include "sdk/core/hs256_token.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace quorvancore {

namespace {

constexpr auto B64URL = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
const char BASE32_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

const QLatin1String ARGON2ID("argon2id$");

// libsodium wants its start-up once, from any thread.
bool sodium_ready() {
    // A function-local static is initialised once even when threads race here. sodium_init() gives
    // 1 when the library was already started, so only a negative result is a failure, and that
    // failure then holds for the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

QByteArray RegionCrypto::random_bytes(int bytes) {
    QByteArray out;
    out.resize(bytes);
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return out;
}

QString RegionCrypto::random_token(int bytes) {
    return QString::fromLatin1(random_bytes(bytes).toBase64(B64URL));
}

bool RegionCrypto::equal_constant_time(const QByteArray& a, const QByteArray& b) {
    return hs256_token::equal_constant_time(a, b);
}

QString RegionCrypto::hash_password(const QString& password, int rounds) {
    const QByteArray salt = random_bytes(16);
    // The floor of 1 is applied here and again in the stored text, so verify_password() derives
    // with the same count that made the key.
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), salt, qMax(1, rounds), 32);
    return QStringLiteral("pbkdf2_sha256$%1$%2$%3")
        .arg(qMax(1, rounds))
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

QString RegionCrypto::hash_password(const QString& password, const PasswordCost& cost) {
    if (!sodium_ready())
        throw std::runtime_error("libsodium cannot start");
    const QByteArray utf8 = password.toUtf8();
    // crypto_pwhash_STRBYTES counts the ending zero, so the whole encoded string fits.
    char out[crypto_pwhash_STRBYTES];
    // Costs below libsodium's minimum are raised to it. needs_rehash() must raise them the same
    // way, or a hash made at the floor would be reported as outdated after each login.
    const quint64 passes = qMax<quint64>(crypto_pwhash_OPSLIMIT_MIN, cost.passes);
    // libsodium takes bytes: the default 65536 KiB becomes 67108864.
    const quint64 memory = qMax<quint64>(crypto_pwhash_MEMLIMIT_MIN, cost.memory_kib * 1024);
    if (crypto_pwhash_str_alg(out, utf8.constData(), quint64(utf8.size()), passes,
                              std::size_t(memory), crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("Argon2id could not have its memory");
    // libsodium's string starts with "$"; ours starts with the scheme's name.
    return QString::fromLatin1(out + 1);
}

bool RegionCrypto::needs_rehash(const QString& stored, const PasswordCost& cost) {
    if (!stored.startsWith(ARGON2ID) || !sodium_ready())
        return true;
    // hash_password() dropped the leading "$", and libsodium parses only the full form.
    const QByteArray text = '$' + stored.toLatin1();
    const quint64 passes = qMax<quint64>(crypto_pwhash_OPSLIMIT_MIN, cost.passes);
    const quint64 memory = qMax<quint64>(crypto_pwhash_MEMLIMIT_MIN, cost.memory_kib * 1024);
    // The result is 1 for another cost and -1 for text it cannot parse; both count as a reason to
    // hash again.
    return crypto_pwhash_str_needs_rehash(text.constData(), passes, std::size_t(memory)) != 0;
}

bool RegionCrypto::verify_password(const QString& password, const QString& stored) {
    if (stored.startsWith(ARGON2ID)) {
        const QByteArray text = '$' + stored.toLatin1();
        const QByteArray utf8 = password.toUtf8();
        // The text must fit libsodium's string size together with its ending zero. A library that
        // cannot start makes the password fail here, whereas hash_password() throws.
        return text.size() < crypto_pwhash_STRBYTES && sodium_ready() &&
               crypto_pwhash_str_verify(text.constData(), utf8.constData(), quint64(utf8.size())) ==
                   0;
    }
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2_sha256"))
        return false;
    bool ok = false;
    // The count comes from the stored text, so older hashes still verify after the count for new
    // ones changes.
    const int rounds = parts[1].toInt(&ok);
    if (!ok || rounds < 1)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), salt, rounds, expected.size());
    return equal_constant_time(key, expected);
}

QString RegionCrypto::sha256_hex(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString RegionCrypto::sign_jwt(const QJsonObject& claims, const QByteArray& key) {
    return QString::fromLatin1(hs256_token::encode(claims, key));
}

std::optional<QJsonObject> RegionCrypto::verify_jwt(const QString& token, const QByteArray& key,
                                                    qint64 now_sec) {
    // Checked before the conversion, which makes one byte of each UTF-16 unit, so the limit holds
    // for the bytes too.
    if (token.size() > hs256_token::MAX_TOKEN_BYTES)
        return std::nullopt;
    return hs256_token::verify(token.toLatin1(), key, now_sec);
}

QString RegionCrypto::base32_encode(const QByteArray& bytes) {
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        // Bits already written out may shift off the top. At most 4 wait when a byte arrives, so
        // no more than 12 of the 32 matter.
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(BASE32_ALPHABET[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // The last bits are padded with zeros on the right, and no "=" is added. The byte 0x66 gives
    // 01100 (12, "M"), then 110 becomes 11000 (24, "Y"): "MY".
    if (bits > 0)
        out += QLatin1Char(BASE32_ALPHABET[(buffer << (5 - bits)) & 31]);
    return out;
}

QByteArray RegionCrypto::base32_decode(const QString& text) {
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar ch : text) {
        if (ch == QLatin1Char('=') || ch == QLatin1Char(' '))
            continue;
        // strchr also matches the alphabet's ending zero, and a character outside Latin-1 converts
        // to zero; the second test below refuses it. One bad character empties the whole result,
        // which totp_step() takes as no key.
        const char* pos = std::strchr(BASE32_ALPHABET, ch.toUpper().toLatin1());
        if (!pos || ch.toLatin1() == 0)
            return {};
        buffer = (buffer << 5) | static_cast<quint32>(pos - BASE32_ALPHABET);
        bits += 5;
        // Fewer than 8 bits left at the end are dropped: "MY" holds 10 bits, giving 0x66 and two
        // padding bits.
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

QString RegionCrypto::new_totp_secret() {
    // 20 bytes are 160 bits, exactly 32 Base32 characters with no padding bits.
    return base32_encode(random_bytes(20));
}

QString RegionCrypto::totp_code(const QByteArray& key, qint64 time_sec, int step_sec, int digits) {
    const quint64 counter = static_cast<quint64>(time_sec / step_sec);
    QByteArray message(8, '\0');
    // The counter is written big-endian, lowest byte last, as HOTP requires.
    for (int i = 7, shift = 0; i >= 0; --i, shift += 8)
        message[i] = static_cast<char>((counter >> shift) & 0xff);
    const QByteArray mac = QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1);
    // The offset is 0 to 15, so the four bytes read end at index 18 at most, within SHA-1's 20.
    const int offset = mac[mac.size() - 1] & 0x0f;
    // Clearing the top bit keeps the value within 31 bits.
    const quint32 binary = ((static_cast<unsigned char>(mac[offset]) & 0x7f) << 24) |
                           (static_cast<unsigned char>(mac[offset + 1]) << 16) |
                           (static_cast<unsigned char>(mac[offset + 2]) << 8) |
                           static_cast<unsigned char>(mac[offset + 3]);
    // Holds up to 9 digits; ten would overflow 32 bits. With 6, a remainder of 5924 is padded to
    // "005924".
    quint32 modulo = 1;
    for (int i = 0; i < digits; ++i)
        modulo *= 10;
    return QStringLiteral("%1").arg(binary % modulo, digits, 10, QLatin1Char('0'));
}

bool RegionCrypto::verify_totp(const QString& secret_b32, const QString& code, qint64 now_sec) {
    // The matched step is discarded here; a caller that must refuse a code used twice needs
    // totp_step().
    return totp_step(secret_b32, code, now_sec).has_value();
}

std::optional<qint64> RegionCrypto::totp_step(const QString& secret_b32, const QString& code,
                                              qint64 now_sec) {
    const QByteArray key = base32_decode(secret_b32);
    if (key.isEmpty() || code.size() != 6)
        return std::nullopt;
    std::optional<qint64> step;
    // All three steps are compared without stopping at a match, and the latest match wins. At 59
    // seconds the times tried are 29, 59 and 89, for steps 0, 1 and 2.
    for (int drift = -1; drift <= 1; ++drift)
        if (equal_constant_time(totp_code(key, now_sec + drift * 30).toLatin1(), code.toLatin1()))
            step = now_sec / 30 + drift;
    return step;
}

} // namespace quorvancore
