// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_about.h"

#include "platform/shared.h"
#include "ui_form_aboutdialog.h"

#include <QPixmap>

namespace quorvan {

AboutDialog::AboutDialog(QWidget* parent)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_about_dialog>()) {
    ui->setupUi(this);
    ui->header_img_label->setPixmap(
        QPixmap(QStringLiteral(":/rc/img/quorvan_app.png"))
            .scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->header_label->setText(header_text());
    adjustSize();
}

AboutDialog::~AboutDialog() = default;

QString AboutDialog::header_text() {
    QString title = QStringLiteral("Quorvan Lumara v") + shared::AppDef::APP_VERSION;
    if (shared::AppDef::BUILD_DATE() != QStringLiteral("_unknown_build_date_"))
        title += QStringLiteral(" (Build ") + shared::AppDef::BUILD_DATE() + QLatin1Char(')');
    return title;
}

} // namespace quorvan
