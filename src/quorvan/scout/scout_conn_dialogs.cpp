// SPDX-License-Identifier: GPL-3.0-or-later
#include "scout/scout_conn_dialogs.h"

#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "sdk/cloud/api_base.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/sources/defined_conn.h"

#include "ui_form_scout_relational_conn_dialog.h"
#include "ui_form_scout_s3_conn_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

namespace quorvan::scout {

namespace {

const QString PLEASE_SELECT = QStringLiteral("Please select");

void set_conn_icon(QLabel* label, quorvancore::QVNConn conn_type) {
    try {
        if (const std::optional<QIcon> icon = icons_glbl().get_icon_by_conn_type(conn_type))
            label->setPixmap(icon->pixmap(32, 32));
        else
            label->clear();
    } catch (const quorvancore::Error&) {
        // The icon store is not set up (no main window yet): the header shows no icon.
        label->clear();
    }
}

} // namespace

ScoutConnDialogBase::ScoutConnDialogBase(QWidget* parent, const ScoutConnDialogOptions& options)
    : QVNDialog(parent), initial_conn(options.initial_conn), edit_mode(options.edit_mode) {}

void ScoutConnDialogBase::setup_common_(QComboBox* region_combo, QLineEdit* conn_name_line_edit,
                                        QCheckBox* readonly_check,
                                        QLineEdit* conn_tree_path_line_edit,
                                        const QString& default_name,
                                        const CloudRegionPtr& initial_region) {
    region_combo_ = region_combo;
    conn_name_line_edit_ = conn_name_line_edit;
    readonly_check_ = readonly_check;
    conn_tree_path_line_edit_ = conn_tree_path_line_edit;
    region_combo->addItem(PLEASE_SELECT);
    const CloudRegionPtr wanted = initial_conn ? initial_conn->region() : initial_region;
    for (const quorvancore::K8sRegionPtr& region : quorvancore::CloudRegions::get_k8s_regions()) {
        region_combo->addItem(region->long_name(), QVariant::fromValue(CloudRegionPtr(region)));
        if (wanted && wanted->hash_key() == region->hash_key())
            region_combo->setCurrentIndex(region_combo->count() - 1);
    }
    conn_name_line_edit->setText(default_name);
    conn_name_line_edit->setPlaceholderText(default_name);
    if (initial_conn) {
        conn_name_line_edit->setText(initial_conn->name() +
                                     (edit_mode ? QString() : QStringLiteral(" copy")));
        conn_tree_path_line_edit->setText(initial_conn->tree_path());
        readonly_check->setChecked(!initial_conn->can_write());
        region_combo->setEnabled(false);
    }
}

QString ScoutConnDialogBase::get_conn_name() const {
    return conn_name_line_edit_->text().trimmed();
}

CloudRegionPtr ScoutConnDialogBase::get_selected_region() const {
    return region_combo_->currentData().value<CloudRegionPtr>();
}

std::optional<QString> ScoutConnDialogBase::get_tree_path() const {
    const QString path = conn_tree_path_line_edit_->text().trimmed();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

bool ScoutConnDialogBase::is_read_only() const {
    return readonly_check_->isChecked();
}

bool ScoutConnDialogBase::check_common_() {
    if (get_conn_name().isEmpty()) {
        alert_box.warning(QStringLiteral("Please enter a name for the connection"));
        return false;
    }
    return true;
}

ScoutS3ConnDialog::ScoutS3ConnDialog(QWidget* parent, const ScoutConnDialogOptions& options)
    : ScoutConnDialogBase(parent, options),
      ui(std::make_unique<Ui::Form_scout_s3_conn_dialog_base>()) {
    ui->setupUi(this);
    set_conn_icon(ui->conn_img_label, quorvancore::QVNConn::S3);
    setup_common_(ui->region_combo, ui->conn_name_line_edit, ui->readonly_check,
                  ui->conn_tree_path_line_edit, QStringLiteral("Sample S3 Connection"),
                  options.initial_region);
    if (initial_conn && initial_conn->conn_conf()) {
        if (const auto* s3 = initial_conn->conn_conf()->as<quorvancore::S3ConnConf>()) {
            ui->aws_access_key_edit->setText(s3->aws_access_key_id);
            ui->aws_secret_key_edit->setText(s3->aws_secret_access_key);
            ui->endpoint_url_line_edit->setText(s3->endpoint_url);
            if (!s3->s3_bucket.isEmpty()) {
                ui->bucket_combo->addItem(s3->s3_bucket);
                ui->bucket_combo->setCurrentText(s3->s3_bucket);
            }
            ui->default_prefix_line_edit->setText(s3->default_prefix.value_or(QString()));
        }
    }
    // Testing a connection goes through a worker of the region, which this dialog cannot pick
    // yet.
    ui->test_connection_button->setEnabled(false);
    ui->test_connection_button->setToolTip(QStringLiteral("Testing is not there yet"));
    connect(ui->button_box, &QDialogButtonBox::accepted, this, &ScoutS3ConnDialog::on_ok_);
    connect(ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ScoutS3ConnDialog::~ScoutS3ConnDialog() = default;

ConnConfPtr ScoutS3ConnDialog::get_conn_conf() {
    quorvancore::S3ConnConfInit init;
    init.aws_access_key_id = ui->aws_access_key_edit->text().trimmed();
    init.aws_secret_access_key = ui->aws_secret_key_edit->text();
    init.s3_bucket = ui->bucket_combo->currentText().trimmed();
    QString prefix = ui->default_prefix_line_edit->text().trimmed();
    if (!prefix.isEmpty()) {
        if (!prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        init.default_prefix = prefix;
    }
    auto conf = std::make_shared<quorvancore::S3ConnConf>(init);
    const QString endpoint = ui->endpoint_url_line_edit->text().trimmed();
    if (!endpoint.isEmpty())
        conf->endpoint_url = endpoint;
    return conf;
}

void ScoutS3ConnDialog::on_ok_() {
    if (!check_common_())
        return;
    const struct {
        QString value;
        QString what;
    } required[] = {
        {ui->aws_access_key_edit->text().trimmed(), QStringLiteral("an access key ID")},
        {ui->aws_secret_key_edit->text(), QStringLiteral("a secret access key")},
        {ui->bucket_combo->currentText().trimmed(), QStringLiteral("a bucket")},
    };
    for (const auto& r : required) {
        if (r.value.isEmpty()) {
            alert_box.warning(QStringLiteral("Please enter ") + r.what);
            return;
        }
    }
    accept();
}

namespace {

// The settings a relational kind is reached with; the password is typed masked.
QStringList relational_fields(quorvancore::QVNConn kind) {
    if (kind == quorvancore::QVNConn::SQLITE)
        return {QStringLiteral("file_path")};
    return {QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("database"),
            QStringLiteral("username"), QStringLiteral("password")};
}

} // namespace

ScoutRelationalConnDialog::ScoutRelationalConnDialog(QWidget* parent,
                                                     quorvancore::QVNConn conn_type_,
                                                     const ScoutConnDialogOptions& options)
    : ScoutConnDialogBase(parent, options), conn_type(conn_type_),
      ui(std::make_unique<Ui::Form_scout_relational_conn_dialog_base>()) {
    ui->setupUi(this);
    set_conn_icon(ui->conn_img_label, conn_type);
    ui->conn_title_label->setText(quorvancore::QVNConnNames::get_name(conn_type) +
                                  QStringLiteral(" Connection"));
    setup_common_(ui->region_combo, ui->conn_name_line_edit, ui->readonly_check,
                  ui->conn_tree_path_line_edit,
                  QStringLiteral("Sample ") + quorvancore::QVNConnNames::get_name(conn_type) +
                      QStringLiteral(" Connection"),
                  options.initial_region);
    const auto* initial = initial_conn && initial_conn->conn_conf()
                              ? initial_conn->conn_conf()->as<quorvancore::RelationalConnConf>()
                              : nullptr;
    int row = 4;
    for (const QString& field : relational_fields(conn_type)) {
        auto* label = new QLabel(field + QLatin1Char(':'), this);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(field + QStringLiteral("_line_edit"));
        if (field == QLatin1String("password"))
            edit->setEchoMode(QLineEdit::Password);
        if (initial)
            edit->setText(initial->fields.value(field).toString());
        ui->gridLayout->addWidget(label, row, 0);
        ui->gridLayout->addWidget(edit, row, 1);
        field_edits.insert(field, edit);
        ++row;
    }
    auto* button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    button_box->setObjectName(QStringLiteral("button_box"));
    ui->gridLayout->addWidget(button_box, row, 1);
    connect(button_box, &QDialogButtonBox::accepted, this, &ScoutRelationalConnDialog::on_ok_);
    connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ScoutRelationalConnDialog::~ScoutRelationalConnDialog() = default;

ConnConfPtr ScoutRelationalConnDialog::get_conn_conf() {
    auto conf = std::make_shared<quorvancore::RelationalConnConf>(conn_type);
    for (auto it = field_edits.cbegin(); it != field_edits.cend(); ++it) {
        const QString value = it.key() == QLatin1String("password") ? it.value()->text()
                                                                    : it.value()->text().trimmed();
        if (it.key() == QLatin1String("port") && !value.isEmpty()) {
            bool ok = false;
            const int port = value.toInt(&ok);
            if (!ok || port <= 0 || port > 65535) {
                alert_box.error(QStringLiteral("The port must be a number from 1 to 65535"),
                                {.user_error = true});
                return nullptr;
            }
            conf->fields.insert(it.key(), port);
            continue;
        }
        if (!value.isEmpty())
            conf->fields.insert(it.key(), value);
    }
    if (conn_type == quorvancore::QVNConn::SQLITE &&
        !conf->fields.contains(QStringLiteral("file_path"))) {
        alert_box.error(QStringLiteral("Please enter the path of the database file"),
                        {.user_error = true});
        return nullptr;
    }
    return conf;
}

void ScoutRelationalConnDialog::on_ok_() {
    if (!check_common_() || !get_conn_conf())
        return;
    accept();
}

} // namespace quorvan::scout
