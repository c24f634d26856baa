// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwin/main_frame.h"

#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "foundation/job_manager.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "sdk/tcp_tunnel.h"
#include "tabs/tab_keeper.h"
#include "widgets/common_widgets_statusbar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdio>

namespace quorvan {

log_manager::Logger& MainWin::logger() { return log_manager::get_logger(log_manager::Log::MAIN_WIN); }

bool MainWin::palette_is_dark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

MainWin::MainWin(BootSequence* boot_sequence_, const QStringList& qt_open_file_requests_)
    : QMainWindow(nullptr), boot_sequence(boot_sequence_),
      qt_open_file_requests(qt_open_file_requests_) {
    logger().debug(QStringLiteral("Initializing Main Window"));
    thread_manager = std::make_unique<ThreadManager>();
    create_widgets_();
    app_status_glbl().set_main_win(this);
    tab_keeper = new TabKeeper(this);
}

MainWin::~MainWin() = default;

void MainWin::create_widgets_() {
    setWindowTitle(QStringLiteral("Quorvan"));
    resize(shared::AppDef::MAIN_WIN_DEF_WIDTH, shared::AppDef::MAIN_WIN_DEF_HEIGHT);

    toolbar = addToolBar(QStringLiteral("Main toolbar"));
    toolbar->setObjectName(QStringLiteral("main_toolbar"));
    toolbar->setIconSize(QSize(shared::AppDef::TOOLBAR_ICON_SIZE, shared::AppDef::TOOLBAR_ICON_SIZE));
    menubar = menuBar();
    statusbar = new QVNStatusBar(this);
    setStatusBar(statusbar);

    tab_holder = new QTabWidget;
    tab_holder->setObjectName(QStringLiteral("tab_holder"));
    tab_holder->setTabPosition(QTabWidget::South);
    tab_holder->setDocumentMode(true);
    central_working_widget = new QWidget;
    auto* working_layout = new QVBoxLayout(central_working_widget);
    working_layout->setContentsMargins(0, 0, 0, 0);
    working_layout->addWidget(tab_holder);

    welcome_widget = new QWidget;
    welcome_widget->setObjectName(QStringLiteral("welcome_widget"));
    auto* welcome_layout = new QVBoxLayout(welcome_widget);
    auto* title = new QLabel(QStringLiteral("Welcome to Quorvan"));
    QFont title_font = title->font();
    title_font.setPointSizeF(title_font.pointSizeF() * 1.8);
    title->setFont(title_font);
    title->setAlignment(Qt::AlignCenter);
    starting_up_label = new QLabel(QStringLiteral("Starting up..."));
    starting_up_label->setAlignment(Qt::AlignCenter);
    start_exploring_button = new QPushButton(QStringLiteral("Start Exploring"));
    start_exploring_button->setObjectName(QStringLiteral("start_exploring_button"));
    start_exploring_button->setMinimumWidth(180);
    start_exploring_button->hide();
    connect(start_exploring_button, &QPushButton::clicked, this, &MainWin::start_exploring);
    welcome_layout->addStretch(2);
    welcome_layout->addWidget(title);
    welcome_layout->addSpacing(24);
    welcome_layout->addWidget(starting_up_label);
    welcome_layout->addWidget(start_exploring_button, 0, Qt::AlignHCenter);
    welcome_layout->addStretch(3);

    central_stack = new QStackedWidget;
    central_stack->addWidget(welcome_widget);
    setCentralWidget(central_stack);

    // The working view's parts appear when the welcome page goes.
    const bool skip = app_prefs_glbl().user_settings__skip_welcome_screen();
    tab_holder->setVisible(skip);
    toolbar->setVisible(skip);
    menubar->setVisible(skip);
    statusbar->setVisible(skip);
}

bool MainWin::is_dark_mode() const {
    try {
        QApplication* app = boot_sequence ? boot_sequence->app : nullptr;
        if (!app)
            throw quorvancore::SystemError(QStringLiteral("no application object"));
        return palette_is_dark(app->palette());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not detect dark mode. %s\n", e.what());
        return false;
    }
}

void MainWin::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        app_status_glbl().is_dark_mode = is_dark_mode();
    QMainWindow::changeEvent(event);
}

void MainWin::keyPressEvent(QKeyEvent* event) {
    AppStatus& status = app_status_glbl();
    status.shift_pressed = event->key() == Qt::Key_Shift;
    if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Meta)
        status.ctl_pressed = true;
    QMainWindow::keyPressEvent(event);
}

void MainWin::keyReleaseEvent(QKeyEvent* event) {
    AppStatus& status = app_status_glbl();
    if (event->key() == Qt::Key_Shift)
        status.shift_pressed = false;
    if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Meta)
        status.ctl_pressed = false;
    QMainWindow::keyReleaseEvent(event);
}

void MainWin::enable_entry_when_ready() {
    if (app_prefs_glbl().user_settings__skip_welcome_screen()) {
        start_exploring();
        return;
    }
    if ((QCoreApplication::startingUp() || !isVisible()) && entry_recheck_count <= 10) {
        logger().debug(QStringLiteral("Main window still loading"));
        ++entry_recheck_count;
        QTimer::singleShot(1000, this, &MainWin::enable_entry_when_ready);
        return;
    }
    if (!welcome_widget)
        return; // the user has already left the welcome page
    starting_up_label->hide();
    start_exploring_button->show();
}

void MainWin::start_exploring() { turn_welcome_screen_off(); }

void MainWin::turn_welcome_screen_off() {
    tab_holder->setVisible(true);
    toolbar->setVisible(true);
    menubar->setVisible(true);
    if (central_stack) {
        if (central_stack->indexOf(central_working_widget) < 0)
            central_stack->addWidget(central_working_widget);
        central_stack->setCurrentWidget(central_working_widget);
        if (welcome_widget && central_stack->indexOf(welcome_widget) >= 0) {
            central_stack->removeWidget(welcome_widget);
            welcome_widget->deleteLater();
            welcome_widget = nullptr;
            starting_up_label = nullptr;
            start_exploring_button = nullptr;
        }
    }
}

void MainWin::print_top_memory_trace() {
    if (!shared::AppDef::TRACE_MEMORY()) {
        std::printf("Memory trace not enabled\n");
        std::fflush(stdout);
        return;
    }
    std::printf("%s", BootSequence::memory_trace_report(10).toUtf8().constData());
    std::fflush(stdout);
}

void MainWin::run_shutdown_cleanup_tasks() {
    if (auto& tunnels = app_status_glbl().tcp_tunnel_manager)
        tunnels->disconnect_all_tcp_tunnels();
    // Gives the closed tunnels' peers and the workers a moment before jobs are stopped.
    QThread::msleep(1000);
    thread_coordinator_glbl().kill_running_threads();
}

void MainWin::closeEvent(QCloseEvent* event) {
    if (tab_keeper && !tab_keeper->can_safely_close_tabs()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace quorvan
