// SPDX-License-Identifier: GPL-3.0-or-later
// The welcome page shown in place of the tab area until the user enters the application: the
// generated welcome form in the look of the colour scheme in force when it was built.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class Form_welcome_widget;
}

namespace quorvan {

class WelcomeHolderWidget : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeHolderWidget(QWidget* parent, bool is_dark_mode = false);
    ~WelcomeHolderWidget() override;

    // Larger, lighter fonts for the column titles, descriptions, loading label and button.
    void adjust_fonts();

    // The style sheets of the two schemes, exactly as the page sets them.
    static QString title_image(bool is_dark_mode);
    static QString background_style_sheet(bool is_dark_mode);
    static QString button_style_sheet(bool is_dark_mode);

    // The application is ready: the loading label gives way to the entry button.
    void show_entry();

    // The scheme the page was built for; never updated.
    const bool is_dark_mode;

Q_SIGNALS:
    // The entry button was clicked.
    void explore_clicked();

private:
    friend struct WelcomeHolderWidgetProbe;

    const std::unique_ptr<Ui::Form_welcome_widget> ui;
};

} // namespace quorvan
