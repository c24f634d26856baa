// SPDX-License-Identifier: GPL-3.0-or-later
// The box a deployed model's caller needs: its address, a model token to copy with the time it
// runs out, a button for a new one, and a curl line with both that works as pasted.
#pragma once

#include "foundation/job_manager.h"
#include "foundation/qvn_thread.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/api_k8s_catalogue.h"
#include "sdk/cloud/cloud_def.h"
#include "widgets/common_widgets_dialog.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace Ui {
class model_token_dialog;
} // namespace Ui

namespace quorvancore {
class K8sConsoleClient;
class ModelHostClient;
} // namespace quorvancore

namespace quorvan {

// Asks the region for a model token to predict with, and the model's inputs for an example
// row; the token lives in the job only until the box took it.
class ModelTokenThread : public QVNThread {
    Q_OBJECT
public:
    // Throws TypeError when `region` is null.
    ModelTokenThread(QObject* parent, quorvancore::K8sRegionPtr region,
                     const quorvancore::ModelMeta& model_meta,
                     const quorvancore::ModelVersionInfo& version_info);
    ~ModelTokenThread() override;

    const std::optional<QString>& token() const { return token_; }
    qint64 expires_in() const { return expires_in_; }
    // The model's inputs as (name, dtype text); empty when the model host did not say.
    const QList<std::pair<QString, QString>>& inputs() const { return inputs_; }
    void purge_payload() override;

    const quorvancore::K8sRegionPtr region;
    const quorvancore::ModelMeta model_meta;
    const quorvancore::ModelVersionInfo version_info;

protected:
    void _run() override;

private:
    std::unique_ptr<quorvancore::K8sConsoleClient> console_client_;
    std::unique_ptr<quorvancore::ModelHostClient> model_host_client_;
    std::optional<QString> token_;
    qint64 expires_in_ = 0;
    QList<std::pair<QString, QString>> inputs_;
};

class ModelTokenDialog : public QVNDialog {
    Q_OBJECT
public:
    // `message` heads the box; a token is asked for at once.
    ModelTokenDialog(QWidget* parent, quorvancore::K8sRegionPtr region,
                     const quorvancore::ModelMeta& model_meta,
                     const quorvancore::ModelVersionInfo& version_info, const QString& url,
                     const QString& message);
    ~ModelTokenDialog() override;

    // The line that posts `rows_json` to `url` with `token`, every word quoted for a POSIX shell.
    static QString curl_line(const QString& url, const QString& token, const QString& rows_json);
    // One row of the inputs with a neutral value of each one's kind (0 for a number or an
    // unnamed kind, false for a flag, "" for anything else), as JSON.
    static QString example_rows(const QList<std::pair<QString, QString>>& inputs);

private:
    friend struct ModelTokenDialogProbe;

    void request_token_();
    void token_received_(ModelTokenThread& job);

    const quorvancore::K8sRegionPtr region_;
    const quorvancore::ModelMeta model_meta_;
    const quorvancore::ModelVersionInfo version_info_;
    const QString url_;
    ThreadManager thread_manager_;
    std::unique_ptr<Ui::model_token_dialog> ui;
};

} // namespace quorvan
