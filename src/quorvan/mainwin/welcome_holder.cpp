// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwin/welcome_holder.h"

#include "mainwin/ui_form_welcome_widget.h"
#include "sdk/core/util.h"
#include "widgets/common_widgets_animator.h"

#include <QPixmap>

namespace quorvan {

// Builds the page once for the scheme passed in. setupUi() comes first because each later step
// reaches the form's widgets through ui, and is_dark_mode is set in the initialiser list because
// adjust_fonts() reads it.
WelcomeHolderWidget::WelcomeHolderWidget(QWidget* parent, bool is_dark_mode_)
    : QWidget(parent), is_dark_mode(is_dark_mode_),
      ui(std::make_unique<Ui::Form_welcome_widget>()) {
    ui->setupUi(this);
    // The form starts with its loading label; the button stays hidden until show_entry() swaps the
    // two.
    ui->start_exploring_button->setVisible(false);
    adjust_fonts();
    ui->title_label->setPixmap(QPixmap(title_image(is_dark_mode)));
    // The contents' own sheet stands aside while the background's is set: with a descendant
    // holding a sheet of its own, a new sheet polishes the whole tree at once, and the tree is
    // polished again when it is first shown.
    QWidget* contents = ui->welcome_contents_widget;
    // Read before the sheet is cleared, since it is set back below; without that the contents
    // would lose the look the form gave them.
    const QString contents_sheet = contents->styleSheet();
    contents->setStyleSheet(QString());
    ui->welcome_layout_widget->setStyleSheet(background_style_sheet(is_dark_mode));
    contents->setStyleSheet(contents_sheet);
    ui->start_exploring_button->setStyleSheet(button_style_sheet(is_dark_mode));
    connect(ui->start_exploring_button, &QPushButton::clicked, this,
            &WelcomeHolderWidget::explore_clicked);
}

WelcomeHolderWidget::~WelcomeHolderWidget() = default;

// Only swaps visibility, so a repeated call changes nothing.
void WelcomeHolderWidget::show_entry() {
    ui->starting_up_label->hide();
    ui->start_exploring_button->show();
}

QString WelcomeHolderWidget::title_image(bool dark) {
    return dark ? QStringLiteral(":/rc/img/welcome/titleDark.png")
                : QStringLiteral(":/rc/img/welcome/title.png");
}

QString WelcomeHolderWidget::background_style_sheet(bool dark) {
    return dark ? QStringLiteral("QWidget { border-image: url(:/rc/img/welcome/bgDark.png) 0 0 0 0 "
                                 "stretch stretch; }")
                : QStringLiteral("QWidget { border-image: url(:/rc/img/welcome/bg.png) 0 0 0 0 "
                                 "stretch stretch; }");
}

// Both states share one vertical gradient (y runs 0 to 1) and differ only in their two stops: in
// the dark scheme the button goes from #ff5c00 at the top to #f15700 at the bottom.
QString WelcomeHolderWidget::button_style_sheet(bool dark) {
    const QString normal = dark ? QStringLiteral("stop: 0 #ff5c00, stop: 1 #f15700")
                                : QStringLiteral("stop: 0 #ffa776, stop: 1 #ff772b");
    const QString hover = dark ? QStringLiteral("stop: 0 #ff7527, stop: 1 #ff5c00")
                               : QStringLiteral("stop: 0 #fc8c4e, stop: 1 #fc6613");
    const QString gradient =
        QStringLiteral("  background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, ");
    // The gradient text ends inside an open bracket; the stops follow it and the ");" closes it,
    // once for each state.
    return QStringLiteral("\nQPushButton {\n") + gradient + normal +
           QStringLiteral(");\n  border-radius: 14px;\n}\n  QPushButton:hover {\n") + gradient +
           hover + QStringLiteral(");\n}");
}

void WelcomeHolderWidget::adjust_fonts() {
    const bool on_linux = quorvancore::OSHelper::is_linux();
    // Dark mode takes the thinner of the two weights.
    const QFont::Weight weight = is_dark_mode ? QFont::ExtraLight : QFont::Light;
    // Each row holds increments, not final sizes: the column titles get 4 on Linux and 6
    // elsewhere.
    const struct {
        QList<QWidget*> widgets;
        int linux_increment;
        int other_increment;
    } rows[] = {
        {{ui->explore_label_2, ui->analyze_label_2, ui->prepare_label_2, ui->model_label_2,
          ui->deploy_label_2},
         4,
         6},
        {{ui->explore_label_3, ui->analyze_label_3, ui->prepare_label_3, ui->model_label_3,
          ui->deploy_label_3},
         1,
         2},
        {{ui->starting_up_label, ui->start_exploring_button}, 7, 8},
    };
    for (const auto& row : rows)
        for (QWidget* widget : row.widgets)
            FontHelper::change_font_size(
                widget, {.increment_size = on_linux ? row.linux_increment : row.other_increment,
                         .weight = weight});
}

} // namespace quorvan
