// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/dialogs_about.h"

#include "dialogs/ui_form_aboutdialog.h"
#include "platform/shared.h"

#include <QPixmap>

namespace quorvan {

// Fills the generated form with the scaled product picture and a title line put together by the
// static header_text, which needs no dialog and can be called on its own.
AboutDialog::AboutDialog(QWidget* parent)
    : QVNDialog(parent), ui(std::make_unique<Ui::Form_about_dialog>()) {
    ui->setupUi(this);
    ui->header_img_label->setPixmap(
        QPixmap(QStringLiteral(":/rc/img/quorvan_app.png"))
            .scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->header_label->setText(header_text());
    // Comes after the title is set, because its length varies with the version and the build date.
    adjustSize();
}

AboutDialog::~AboutDialog() = default;

QString AboutDialog::header_text() {
    const QString build_date = shared::AppDef::BUILD_DATE();
    // The placeholder word stands for an unknown date and drops the whole "(Build ...)" part.
    const QString build_text = build_date == QStringLiteral("_unknown_build_date_")
                                   ? QString()
                                   : QStringLiteral("(Build ") + build_date + QLatin1Char(')');
    // Without a build date the line keeps its trailing blank.
    return QStringLiteral("Quorvan Lumara v") + shared::AppDef::APP_VERSION + QLatin1Char(' ') +
           build_text;
}

} // namespace quorvan
