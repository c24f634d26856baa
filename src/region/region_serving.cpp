// SPDX-License-Identifier: GPL-3.0-or-later
#include "region/region_serving.h"

#include "region/region_sandbox.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/prctl.h>

namespace quorvancore {

namespace {

RegionError unavailable(const QString& message) {
    return RegionError(503, QStringLiteral("serving_unavailable"), message,
                       {QStringLiteral("serving_unavailable")});
}

RegionError bad_model(const QString& message) {
    return RegionError(422, QStringLiteral("bad_model"), message, {QStringLiteral("bad_model")});
}

} // namespace

RegionServing::RegionServing(RegionStore& store, QString worker_program, QObject* parent)
    : QObject(parent), store_(store), worker_program_(std::move(worker_program)) {}

RegionServing::~RegionServing() {
    stop_all();
}

QString RegionServing::model_file_sha256(const QString& folder) {
    const QFileInfo info(folder + QStringLiteral("/model.joblib"));
    if (folder.isEmpty() || !info.isFile() || info.isSymLink())
        return {};
    QFile file(info.filePath());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

QString RegionServing::log_path(qint64 version_id) const {
    return store_.data_dir() + QStringLiteral("/serving/%1.log").arg(version_id);
}

QString RegionServing::end_text(QProcess* process) const {
    if (!process)
        return QStringLiteral("it was stopped");
    if (RegionSandbox::killed(*process))
        return QStringLiteral("it crashed or was killed");
    return QStringLiteral("exit code %1").arg(process->exitCode());
}

RegionServing::Child& RegionServing::start(qint64 version_id, const QString& folder,
                                           const QString& sha256, const QString& label) {
    stop(version_id);
    Child& child = children_[version_id];
    child = Child{};
    child.sha256 = sha256;
    QDir().mkpath(store_.data_dir() + QStringLiteral("/serving"));
    auto* process = new QProcess(this);
    child.process = process;
    // A child never outlives the region, even one killed without a chance to clean up.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    connect(process, &QProcess::readyReadStandardError, this, [this, process, version_id] {
        QFile log(log_path(version_id));
        const QByteArray text = process->readAllStandardError();
        if (log.size() < (16 << 20) && log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(text);
    });
    connect(process, &QProcess::finished, this, [this, process, version_id] {
        process->deleteLater();
        const auto it = children_.find(version_id);
        if (it == children_.end() || it->process != process || it->stopping)
            return;
        it->ended = end_text(process);
    });
    const QString refused =
        RegionSandbox::start(*process,
                             {.region_dir = store_.data_dir(),
                              .readable = {folder},
                              .bounds = RegionSandbox::bounds_of(store_, {})},
                             worker_program_,
                             {QStringLiteral("--serve-model"), QStringLiteral("--model-dir"),
                              folder, QStringLiteral("--model-sha256"), sha256});
    if (!refused.isEmpty()) {
        stop(version_id);
        throw unavailable(refused);
    }
    if (!process->waitForStarted(STOP_WAIT_MSEC)) {
        const QString why = process->errorString();
        stop(version_id);
        throw unavailable(
            QStringLiteral("The model server of %1 could not be started: %2").arg(label, why));
    }
    const std::optional<QByteArray> first = read_line(child, LOAD_WAIT_MSEC);
    const QJsonObject hello = first ? QJsonDocument::fromJson(*first).object() : QJsonObject();
    if (hello.value(QStringLiteral("ready")).toBool())
        return child;
    const QString error = hello.value(QStringLiteral("error")).toString();
    const QString ended = end_text(process);
    stop(version_id);
    if (!error.isEmpty())
        throw bad_model(QStringLiteral("The model %1 could not be loaded: %2").arg(label, error));
    throw unavailable(
        QStringLiteral("The model server of %1 did not start (%2)").arg(label, ended));
}

std::optional<QByteArray> RegionServing::read_line(Child& child, int wait_msec) {
    QDeadlineTimer deadline(wait_msec);
    while (child.process) {
        child.output += child.process->readAllStandardOutput();
        const qsizetype end = child.output.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = child.output.left(end);
            child.output.remove(0, end + 1);
            return line;
        }
        if (child.process->state() != QProcess::Running) {
            // What it wrote just before it ended still counts.
            child.output += child.process->readAllStandardOutput();
            const qsizetype last = child.output.indexOf('\n');
            if (last < 0)
                return std::nullopt;
            const QByteArray line = child.output.left(last);
            child.output.remove(0, last + 1);
            return line;
        }
        if (child.output.size() > MAX_ANSWER_LINE || deadline.hasExpired())
            return std::nullopt;
        child.process->waitForReadyRead(
            static_cast<int>(qMin<qint64>(deadline.remainingTime(), 1000)));
    }
    return std::nullopt;
}

RegionReply RegionServing::predict(const QVariantMap& version, const QString& label,
                                   const QByteArray& body, const QByteArray& content_encoding) {
    const qint64 version_id = version.value(QStringLiteral("id")).toLongLong();
    if (version.value(QStringLiteral("published")).toInt() == 0)
        throw RegionError(409, QStringLiteral("not_published"),
                          QStringLiteral("The model %1 is not published").arg(label),
                          {QStringLiteral("not_published")});
    const QString artefact = version.value(QStringLiteral("artefact_dir")).toString();
    if (artefact.isEmpty())
        throw RegionError(409, QStringLiteral("not_uploaded"),
                          QStringLiteral("No files were uploaded for the model %1").arg(label),
                          {QStringLiteral("not_uploaded")});
    const QString sha256 = version.value(QStringLiteral("artefact_sha256")).toString();
    if (sha256.isEmpty())
        throw bad_model(
            QStringLiteral("The model %1 had no model.joblib when it was published").arg(label));
    if (body.size() > MAX_PREDICT_BODY)
        throw RegionError(
            400, QStringLiteral("body_too_large"),
            QStringLiteral("The request body is larger than %1 bytes").arg(MAX_PREDICT_BODY));

    QByteArray line;
    if (content_encoding.trimmed().compare("lz4", Qt::CaseInsensitive) == 0) {
        line = QJsonDocument(
                   QJsonObject{{QStringLiteral("lz4_b64"), QString::fromLatin1(body.toBase64())}})
                   .toJson(QJsonDocument::Compact);
    } else if (!content_encoding.trimmed().isEmpty() &&
               content_encoding.trimmed().compare("identity", Qt::CaseInsensitive) != 0) {
        throw RegionError(400, QStringLiteral("bad_request"),
                          QStringLiteral("Predict requests are JSON or lz4, not %1")
                              .arg(QString::fromLatin1(content_encoding.left(40))));
    } else {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError)
            throw RegionError(400, QStringLiteral("bad_json"),
                              QStringLiteral("The request body is not valid JSON: ") +
                                  error.errorString());
        line = doc.toJson(QJsonDocument::Compact);
    }

    auto it = children_.find(version_id);
    if (it != children_.end() && !it->ended.isEmpty()) {
        const QString ended = it->ended;
        children_.erase(it);
        throw unavailable(
            QStringLiteral("The model server of %1 ended (%2); the next request starts it again")
                .arg(label, ended));
    }
    Child* child = nullptr;
    if (it != children_.end() && it->process && it->process->state() == QProcess::Running &&
        it->sha256 == sha256)
        child = &it.value();
    else
        child = &start(version_id, store_.data_dir() + QLatin1Char('/') + artefact, sha256, label);

    child->process->write(line + '\n');
    const std::optional<QByteArray> answer_line = read_line(*child, PREDICT_WAIT_MSEC);
    if (!answer_line) {
        const bool timed_out = child->process && child->process->state() == QProcess::Running;
        const QString ended = end_text(child->process);
        stop(version_id);
        if (timed_out)
            throw unavailable(QStringLiteral("The model server of %1 did not answer within %2 s")
                                  .arg(label)
                                  .arg(PREDICT_WAIT_MSEC / 1000));
        throw unavailable(
            QStringLiteral("The model server of %1 ended (%2); the next request starts it again")
                .arg(label, ended));
    }
    const QJsonObject answer = QJsonDocument::fromJson(*answer_line).object();
    if (answer.value(QStringLiteral("predictions")).isArray())
        return RegionReply::json(QJsonObject{
            {QStringLiteral("predictions"), answer.value(QStringLiteral("predictions"))}});
    const QString error = answer.value(QStringLiteral("error")).toString();
    if (!error.isEmpty())
        throw RegionError(400, QStringLiteral("bad_request"), error, {QStringLiteral("bad_input")});
    stop(version_id);
    throw unavailable(
        QStringLiteral("The model server of %1 gave an answer the region cannot read").arg(label));
}

void RegionServing::stop(qint64 version_id) {
    const auto it = children_.find(version_id);
    if (it == children_.end())
        return;
    it->stopping = true;
    QPointer<QProcess> process = it->process;
    children_.erase(it);
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        // Its input closed, the server ends by itself; a stuck one is killed.
        process->closeWriteChannel();
        if (!process->waitForFinished(STOP_WAIT_MSEC)) {
            process->kill();
            process->waitForFinished(STOP_WAIT_MSEC);
        }
    }
    if (process)
        process->deleteLater();
}

void RegionServing::stop_all() {
    const QList<qint64> ids = children_.keys();
    for (const qint64 id : ids)
        stop(id);
}

} // namespace quorvancore
