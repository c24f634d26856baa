// SPDX-License-Identifier: GPL-3.0-or-later
// The Application Log command: the tail of the application's log in a read-only viewer, which
// can save the text shown as a UTF-8 ".log" file.
#include "mainwin/main_frame.h"

#include "feedback/alert_box.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/util.h"
#include "widgets/common_widgets_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvan {

namespace {

// The read-only viewer; Save closes it as accepted and records that it was used.
class AppLogViewer : public QVNDialog {
public:
    AppLogViewer(QWidget* parent, const QString& text, const QString& title) : QVNDialog(parent) {
        setObjectName(QStringLiteral("app_log_viewer"));
        setWindowTitle(title);
        auto* layout = new QVBoxLayout(this);
        auto* view = new QPlainTextEdit(this);
        view->setObjectName(QStringLiteral("log_text"));
        view->setReadOnly(true);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        view->setPlainText(text);
        layout->addWidget(view);
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
        connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, this, [this] {
            save_clicked_ = true;
            accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        resize(900, 600);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        view->moveCursor(QTextCursor::End);
    }
    // True once the viewer was closed with Save.
    bool save_clicked() const { return save_clicked_; }

private:
    bool save_clicked_ = false;
};

} // namespace

QString MainWin::build_log_view_text(const QString& content, int max_chars,
                                     const QString& log_path) {
    if (content.size() <= max_chars)
        return content;
    return QStringLiteral("Truncated top of log, displaying bottom ") +
           QString::number(max_chars / 1024) +
           QStringLiteral(" KBytes only.\nYou can view entire log file (") +
           QString::number(content.size() / 1024) + QStringLiteral(" KBytes) located in ") +
           log_path + QStringLiteral("\n\n... ") + content.right(max_chars);
}

void MainWin::_on_app_log() {
    const QString log_path = core_conf().log_path();
    QString logs;
    {
        QFile file(log_path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            throw quorvancore::SystemError(QStringLiteral("Could not read the application log ") +
                                           log_path + QStringLiteral(": ") + file.errorString());
        logs = build_log_view_text(QString::fromUtf8(file.readAll()),
                                   shared::AppDef::APP_LOG_TO_VIEW_MAX_BYTES, log_path);
    }
    AppLogViewer viewer(this, logs, QStringLiteral("Quorvan Lumara Log"));
    viewer.exec();
    if (!viewer.save_clicked())
        return;
    logger().debug(QStringLiteral("Save Clicked"));
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Log File (*.log)")});
    dialog.selectNameFilter(QStringLiteral("Log File (*.log)"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (const QString& path : dialog.selectedFiles()) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(logs.toUtf8()) < 0)
            throw quorvancore::SystemError(QStringLiteral("Could not write ") + path +
                                           QStringLiteral(": ") + out.errorString());
        out.close();
        try {
            quorvancore::OSHelper::open_file(path);
            AlertBox(this).information(QStringLiteral("App logs saved to : ") + path +
                                       QStringLiteral("\n\nOpening file."));
        } catch (...) {
            // The file is written; not being able to show it is no failure of the command.
        }
    }
}

} // namespace quorvan
