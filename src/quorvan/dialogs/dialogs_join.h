// SPDX-License-Identifier: GPL-3.0-or-later
// The join dialog: the key column of the current (left) worksheet and of another open (right)
// worksheet, the join style, the overlap suffix and the summary option, with notes on which data
// of the right worksheet the join will read.
#pragma once

#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Form_join_dialog;
}

namespace quorvan {

class JoinDialog : public QVNDialog {
    Q_OBJECT

public:
    static inline const QString PLEASE_SELECT = QStringLiteral("Please Select");
    static inline const QString JOIN_HELP_URL = QStringLiteral("https://quorvan.ai/help/join");

    // Throws TypeError for a null worksheet manager in `wsm_list`.
    JoinDialog(QWidget* parent, const QString& tab_name,
               const QList<quorvancore::WorksheetManagerPtr>& wsm_list,
               const std::optional<QString>& selected_col_name = std::nullopt);
    ~JoinDialog() override;

    // A tab name of 20 or more characters shows as its first 20 and "..".
    static QString display_name(const QString& tab_name);

    bool advanced_options_on() const;

    // The choices the join command reads after OK. A column or worksheet is none while
    // "Please Select" is current.
    QString join_technique() const; // left, right, inner, outer or cross
    std::optional<QString> left_column() const;
    std::optional<QString> right_column() const;
    std::optional<QString> right_tab_name() const;
    QString suffix() const;
    bool add_summary() const;

    void _on_advanced_button();
    void _on_help_button();

    QList<quorvancore::WorksheetManagerPtr> wsm_list;
    QString tab_name;
    QString tab_name_to_display;
    bool left_wsm_is_on_node = false;
    // Opens the help page; the system's web browser unless replaced.
    std::function<void(const QUrl&)> open_url;

private:
    friend struct JoinDialogProbe;

    void on_left_column_changed_();
    void on_right_worksheet_changed_();

    std::unique_ptr<Ui::Form_join_dialog> ui;
};

} // namespace quorvan
