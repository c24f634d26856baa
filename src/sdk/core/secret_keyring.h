// SPDX-License-Identifier: GPL-3.0-or-later
// The system keyring (a Secret Service on the session bus) through QtKeychain. Its jobs only
// run asynchronously, so they run on a thread of this object's own with an event loop, and each
// call waits there with a bound; no nested event loop runs on the caller's thread.
#pragma once

#include <QString>

#include <memory>

class QObject;
class QThread;

namespace quorvancore {

class SecretKeyring {
public:
    enum class Outcome { Done, NotFound, Failed };

    // The keyring when one answers a first read within a few seconds; null otherwise (no
    // session bus, no Secret Service on it, no application object yet, or built without
    // QtKeychain).
    static std::unique_ptr<SecretKeyring> open(const QString& service);
    ~SecretKeyring();
    SecretKeyring(const SecretKeyring&) = delete;
    SecretKeyring& operator=(const SecretKeyring&) = delete;

    Outcome read(const QString& key, QString* value);
    Outcome write(const QString& key, const QString& value);
    Outcome remove(const QString& key);

private:
    explicit SecretKeyring(const QString& service);
    enum class Kind { Read, Write, Remove };
    Outcome run(Kind kind, const QString& key, const QString& value, QString* out);

    QString service_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
};

} // namespace quorvancore
