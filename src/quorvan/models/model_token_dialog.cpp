// SPDX-License-Identifier: GPL-3.0-or-later
#include "models/model_token_dialog.h"

#include "sdk/cloud/api_model_config.h"
#include "sdk/cloud/k8s_console_client.h"
#include "sdk/cloud/model_host_client.h"
#include "sdk/core/core_def.h"

#include "ui_form_model_token_dialog.h"

#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

namespace quorvan {

using namespace quorvancore;

namespace {

// The model's inputs with their kinds from its signature, else its input names alone.
QList<std::pair<QString, QString>> inputs_of(const ModelConfig& conf) {
    // The signature is JSON whose "inputs" value is itself a string of JSON, so it is parsed
    // twice. Text that does not parse gives an empty array rather than an error, and the fallback
    // below takes over.
    QList<std::pair<QString, QString>> out;
    const QJsonObject signature =
        QJsonDocument::fromJson(conf.model_signature_json.toUtf8()).object();
    const QJsonArray inputs =
        QJsonDocument::fromJson(signature.value(QStringLiteral("inputs")).toString().toUtf8())
            .array();
    for (const QJsonValue& v : inputs) {
        const QString name = v.toObject().value(QStringLiteral("name")).toString();
        if (!name.isEmpty())
            out.append({name, v.toObject().value(QStringLiteral("type")).toString()});
    }
    // Reached when the signature is missing, unreadable or has no named input. The empty kind
    // makes example_rows() write 0 for these names.
    if (out.isEmpty())
        for (const QString& name : conf.input_columns)
            out.append({name, QString()});
    return out;
}

// Whole minutes are written as minutes and the rest as seconds: 3600 gives "60 minutes", 60 gives
// "1 minute", 90 gives "90 seconds".
QString lifetime_text(qint64 seconds) {
    if (seconds % 60 == 0)
        return seconds == 60 ? QStringLiteral("1 minute")
                             : QStringLiteral("%1 minutes").arg(seconds / 60);
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

} // namespace

ModelTokenThread::ModelTokenThread(QObject* parent, K8sRegionPtr region_,
                                   const ModelMeta& model_meta_,
                                   const ModelVersionInfo& version_info_)
    : QVNThread(parent, QString(), QStringLiteral("Could not get a model token")),
      region(std::move(region_)), model_meta(model_meta_), version_info(version_info_) {
    // Tests the member, because the parameter was moved from in the initialiser list. The clients
    // are made only after the test, so the console client gets a region that is not null.
    if (!region)
        throw TypeError(QStringLiteral("A model token comes only from a region"));
    console_client_ = std::make_unique<K8sConsoleClient>(region);
    model_host_client_ = std::make_unique<ModelHostClient>();
}

ModelTokenThread::~ModelTokenThread() = default;

// Gets the token first, then the model's inputs. Only the token request sets the job's outcome; a
// failed inputs request leaves inputs_ empty and the job still succeeds.
void ModelTokenThread::_run() {
    // The false asks for a token to predict with, where the upload job passes true. The lifetime
    // comes back through expires_in_.
    auto [result, token] =
        console_client_->get_model_token(model_meta.model_id, false, &expires_in_);
    set_op_result(result);
    if (!result.success())
        return;
    // A successful answer without a token is an error of its own, and the throw also keeps *token_
    // below from reading an empty optional.
    if (!token)
        throw ValueError(QStringLiteral("The region issued no token for model ") + model_meta.name);
    token_ = token;
    // The inputs only shape the example row: a model host that does not say leaves it empty.
    const ModelConfigResult config = model_host_client_->get_model_config(
        region->k8s_config()->host_url(), {.token = *token_,
                                           .prefix = model_meta.model_prefix.prefix,
                                           .model_name = model_meta.name,
                                           .version_info = version_info});
    if (config.op_result.success() && config.model_conf)
        inputs_ = inputs_of(*config.model_conf);
}

// Drops the token and the inputs, so a reader must copy what it needs first, as token_received_()
// does.
void ModelTokenThread::purge_payload() {
    token_.reset();
    inputs_.clear();
}

ModelTokenDialog::ModelTokenDialog(QWidget* parent, K8sRegionPtr region,
                                   const ModelMeta& model_meta,
                                   const ModelVersionInfo& version_info, const QString& url,
                                   const QString& message)
    : QVNDialog(parent), region_(std::move(region)), model_meta_(model_meta),
      version_info_(version_info), url_(url), ui(std::make_unique<Ui::model_token_dialog>()) {
    ui->setupUi(this);
    ui->message_label->setText(message);
    ui->url_edit->setText(url_);
    ui->url_edit->setCursorPosition(0);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->new_token_button, &QPushButton::clicked, this, [this] { request_token_(); });
    connect(ui->copy_token_button, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(ui->token_edit->text()); });
    connect(ui->copy_curl_button, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(ui->curl_edit->toPlainText()); });
    // Fixes the width at 720 and takes the height from the form's own hint, after the message has
    // been set.
    resize(720, sizeHint().height());
    // Comes last, because the request changes buttons and labels that setupUi() must have made.
    request_token_();
}

ModelTokenDialog::~ModelTokenDialog() = default;

// Runs at opening and on each click of New Token. The button stays disabled until the answer
// arrives, so the box has one request under way at a time, and nothing can be copied meanwhile.
void ModelTokenDialog::request_token_() {
    ui->new_token_button->setEnabled(false);
    ui->copy_token_button->setEnabled(false);
    ui->copy_curl_button->setEnabled(false);
    ui->expiry_label->setText(QStringLiteral("Asking the region for a token..."));
    thread_manager_.start(
        std::make_unique<ModelTokenThread>(this, region_, model_meta_, version_info_),
        [this](ModelTokenThread& job) { token_received_(job); });
}

// Enables New Token first, so a failed request can be tried again. The copy buttons come back only
// at the end, once the token and the curl line are both in place.
void ModelTokenDialog::token_received_(ModelTokenThread& job) {
    ui->new_token_button->setEnabled(true);
    if (!job.success() || !job.token()) {
        ui->expiry_label->setText(job.error_msg + QStringLiteral(": ") + job.op_result().msg);
        return;
    }
    const QString token = *job.token();
    ui->token_edit->setText(token);
    ui->token_edit->setCursorPosition(0);
    // A lifetime of 0 is the job's starting value and means that none was given. Otherwise the
    // expiry is counted from now on this computer's clock: 900 shows a time 15 minutes ahead and
    // "15 minutes".
    if (job.expires_in() > 0)
        ui->expiry_label->setText(
            QStringLiteral("Expires at %1 (a token lasts %2); New Token makes another.")
                .arg(QDateTime::currentDateTime()
                         .addSecs(job.expires_in())
                         .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     lifetime_text(job.expires_in())));
    else
        ui->expiry_label->setText(QStringLiteral("The region gave no expiry for this token."));
    ui->curl_edit->setPlainText(curl_line(url_, token, example_rows(job.inputs())));
    ui->copy_token_button->setEnabled(true);
    ui->copy_curl_button->setEnabled(true);
}

QString ModelTokenDialog::curl_line(const QString& url, const QString& token,
                                    const QString& rows_json) {
    // Shell words in single quotes; a quote inside ends the quoting for itself.
    const auto quoted = [](QString text) -> QString {
        // Turns each ' into '\'' : close the quoting, add an escaped quote, open it again. So it's
        // becomes 'it'\''s', which the shell reads as one word.
        text.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
        return QStringLiteral("'") + text + QStringLiteral("'");
    };
    // The three values go in through one arg() call, which fills all places at once. With chained
    // calls, a "%2" inside the token or the address would be taken for a place to fill.
    return QStringLiteral("curl -s -X POST -H %1 -H 'Content-Type: application/json' -d %2 %3")
        .arg(quoted(QStringLiteral("Authorization: Bearer ") + token), quoted(rows_json),
             quoted(url));
}

// Builds one object keyed by input name and wraps it in an array. For example, ("age", "int64"),
// ("vip", "bool") and ("city", "str") give [{"age":0,"city":"","vip":false}]; QJsonObject sorts
// its keys, and a repeated name keeps the last value.
QString ModelTokenDialog::example_rows(const QList<std::pair<QString, QString>>& inputs) {
    QJsonObject row;
    for (const auto& [name, kind] : inputs) {
        // A kind the model does not name is taken for a number, which most inputs are.
        const QString k = kind.toLower();
        // The kind is compared in lower case, so "Int64" and "int64" count alike.
        if (k.startsWith(QLatin1String("bool")))
            row.insert(name, false);
        else if (k.isEmpty() || k.contains(QLatin1String("int")) ||
                 k.contains(QLatin1String("float")))
            row.insert(name, 0);
        else
            row.insert(name, QString());
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray{row}).toJson(QJsonDocument::Compact));
}

} // namespace quorvan
