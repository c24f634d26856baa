// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a frame: construction, widgets, size, the welcome entry, the start-up tasks,
// closing and the clean-up at exit.
#include "mainwin/main_frame.h"

#include "browser/browser_tab_setup.h"
#include "charts/chart_tab_setup.h"
#include "cloud/fleet_tab_setup.h"
#include "code/script_tab_setup.h"
#include "feedback/alert_box.h"
#include "feedback/icon_store.h"
#include "feedback/link_opener.h"
#include "feedback/notifier.h"
#include "foundation/app_prefs.h"
#include "foundation/app_status.h"
#include "foundation/boot_sequence.h"
#include "foundation/job_manager.h"
#include "mainwin/autosave_runs.h"
#include "mainwin/start_marks.h"
#include "mainwin/ui_form_welcome_widget.h"
#include "mainwin/welcome_holder.h"
#include "platform/log_manager.h"
#include "platform/shared.h"
#include "scout/scout_tab_setup.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/cloud/webs_client.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"
#include "sdk/engine/engine.h"
#include "sdk/net/tcp_tunnel.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/ws/wsm.h"
#include "settings/preference_setup.h"
#include "tabs/tab_keeper.h"
#include "transfer/file_shuttle_setup.h"
#include "widgets/common_widgets_statusbar.h"
#include "worksheet/worksheet_page.h"
#include "worksheet/worksheet_tabs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace quorvan {

log_manager::Logger& MainWin::logger() {
    return log_manager::get_logger(log_manager::Log::MAIN_WIN);
}
AppStatus& MainWin::app_status() {
    return app_status_glbl();
}
quorvancore::CoreConf& MainWin::core_conf() {
    return quorvancore::core_conf_glbl();
}
AppPrefs& MainWin::app_prefs() {
    return app_prefs_glbl();
}
IconStore& MainWin::icons() {
    return icons_glbl();
}
ThreadCoordinator& MainWin::_thread_coordinator() {
    return thread_coordinator_glbl();
}

MainWin::MainWin(BootSequence* boot_sequence_, const QStringList& qt_open_file_requests_)
    : QMainWindow(nullptr) {
    logger().debug(QStringLiteral("Initializing Main Window"));
    boot_sequence = boot_sequence_;
    app = boot_sequence ? boot_sequence->app
                        : qobject_cast<QApplication*>(QCoreApplication::instance());
    skip_welcome_screen = app_prefs().user_settings__skip_welcome_screen();
    qt_open_file_requests = qt_open_file_requests_;
    // A file given at launch waits for the engine: its start begins now, on its own thread,
    // instead of after the first paint.
    if (_has_initial_files_requested())
        quorvancore::Engine::instance().start_in_background();
    icons().is_dark_mode = is_dark_mode();
    icons().reset_icons();
    start_mark("window-palette");
    thread_manager_ = std::make_unique<ThreadManager>();
    _create_widgets();
    start_mark("window-widgets");
    app_status().set_main_win(this, {.window = this,
                                     .toolbar = toolbar_,
                                     .menubar = menubar_,
                                     .statusbar = statusbar_,
                                     .tab_holder = tab_holder_,
                                     .tab_host = this,
                                     .is_dark_mode = is_dark_mode(),
                                     .active_wsm_list = [this] {
                                         return tab_keeper_ ? tab_keeper_->get_active_wsm_list()
                                                            : WorksheetManagerList();
                                     }});
    // The bar hides its messages on the deadlines of the state it reports to.
    statusbar_->app_status = &app_status();
    notifier_glbl().set_main_win(this);
    install_error_box(qt_exception_hook());
    toolbar_actions_._toolbar_action_list.clear();
    _create_actions_menus();
    _register_signals_shortcuts();
    start_mark("window-menus");
    cloud_fleet_mgr_ = nullptr;
    tab_keeper_ = new TabKeeper(*this, this);
    // Each tab kind registers its openers once; the keeper includes none of them.
    setup_worksheet(*tab_keeper_, *this);
    setup_scout(*tab_keeper_, *this);
    setup_fleet(*tab_keeper_, *this);
    setup_browser(*tab_keeper_, *this);
    setup_charts(*tab_keeper_, *this);
    setup_script(*tab_keeper_, *this);
    setup_file_shuttle(*tab_keeper_, *this);
    setup_settings(*tab_keeper_, *this);
    start_mark("window-tabs");
    // A new page is recorded as soon as it is shown, before its first autosave.
    autosave_refresh_ = connect(tab_holder_, &QTabWidget::currentChanged, this, [this] {
        if (AutosaveRuns* runs = autosave_runs())
            runs->refresh();
    });
    // A page names its autosave in the record before it writes it.
    app_status().signals_->connect_to_on_worksheet_autosave_due(
        [this] {
            if (AutosaveRuns* runs = autosave_runs())
                runs->refresh();
        },
        this);
    _connect_events();
    _cosmetics();
    _enable_entry_count = 0;
}

MainWin::~MainWin() {
    // Every job is a child of the window. One still running when the window goes without the
    // shutdown clean-up (a test, an embedding caller) leaves the tree and runs to its end;
    // destroying it mid-run would free what it is working with.
    _thread_coordinator().release_running_threads(this);
    app_status().clear_main_win(this);
    // The tab area goes after the members, and may still report a tab change on its way.
    disconnect(autosave_refresh_);
    if (autosave_runs_)
        autosave_runs_->end_run();
}

void MainWin::_create_widgets() {
    logger().debug(QStringLiteral("Creating Widgets"));
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    main_size_policy = QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    main_size_policy.setHorizontalStretch(0);
    main_size_policy.setVerticalStretch(0);
    main_size_policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(main_size_policy);
    setWindowTitle(QStringLiteral("Quorvan Lumara"));
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);

    statusbar_ = new QVNStatusBar(this);
    statusbar_->setObjectName(QStringLiteral("statusbar"));
    statusbar_font = QFont();
    statusbar_font.setBold(true);
    statusbar_font.setWeight(QFont::Bold);
    statusbar_->setFont(statusbar_font);
    statusbar_->setAutoFillBackground(false);
    if (!skip_welcome_screen)
        statusbar_->hide();
    setStatusBar(statusbar_);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("main_toolbar"));
    toolbar_->setMouseTracking(false);
    toolbar_->setAutoFillBackground(false);
    toolbar_->setMovable(false);
    toolbar_->setIconSize(
        QSize(shared::AppDef::TOOLBAR_ICON_SIZE, shared::AppDef::TOOLBAR_ICON_SIZE));
    if (!skip_welcome_screen)
        toolbar_->hide();
    addToolBar(Qt::TopToolBarArea, toolbar_);

    menubar_ = new QMenuBar(this);
    menubar_->setObjectName(QStringLiteral("menubar"));
    menubar_->setGeometry(0, 0, 720, 22);
    if (!skip_welcome_screen)
        menubar_->hide();
    setMenuBar(menubar_);

    start_mark("window-bars");
    if (!skip_welcome_screen)
        central_stacked_widget_ = new QStackedWidget;

    central_widget_ = new QWidget(this);
    central_widget_->setObjectName(QStringLiteral("central_widget"));
    central_widget_h_layout = new QHBoxLayout(central_widget_);
    central_widget_h_layout->setSpacing(0);
    central_widget_h_layout->setObjectName(QStringLiteral("central_widget_h_layout"));
    central_widget_h_layout->setContentsMargins(0, 0, 0, 0);

    tab_holder_ = new QTabWidget(central_widget_);
    tab_holder_->setObjectName(QStringLiteral("tab_holder"));
    tab_holder_->setTabPosition(QTabWidget::South);
    tab_holder_->setDocumentMode(true);
    tab_holder_->tabBar()->installEventFilter(this);
    tab_holder_->tabBar()->setProperty("previous_index", -1);
    if (!skip_welcome_screen)
        tab_holder_->hide();
    central_widget_h_layout->addWidget(tab_holder_);

    if (skip_welcome_screen) {
        setCentralWidget(central_widget_);
        return;
    }
    // Until the user enters, the tab area belongs to the window but stands in no layout.
    central_widget_->hide();
    welcome_holder_widget_ = new WelcomeHolderWidget(this, is_dark_mode());
    start_mark("window-welcome");
    welcome_holder_widget_->setObjectName(QStringLiteral("welcome_holder_widget"));
    central_stacked_widget_->addWidget(welcome_holder_widget_);
    central_stacked_widget_->setCurrentWidget(welcome_holder_widget_);
    setCentralWidget(central_stacked_widget_);
}

void MainWin::_cosmetics() {
    logger().debug(QStringLiteral("Applying cosmetics"));
    _main_win_default_size();
    central_widget_->setContentsMargins(0, 0, 0, 0);
    tab_holder_->setContentsMargins(0, 0, 0, 0);
    statusbar_->setStyleSheet(QStringLiteral("padding: 2px;"));
    toolbar_->toggleViewAction()->setVisible(false);
}

void MainWin::_main_win_default_size() {
    try {
        QScreen* win_screen = screen();
        if (!win_screen)
            throw quorvancore::SystemError(QStringLiteral("The window has no screen"));
        const QRect geometry = win_screen->geometry();
        const int screen_width = geometry.width();
        const int screen_height = geometry.height();
        int width = shared::AppDef::MAIN_WIN_DEF_WIDTH;
        int height = shared::AppDef::MAIN_WIN_DEF_HEIGHT;
        if (screen_width * 0.9 < width)
            width = static_cast<int>(screen_width * 0.9);
        if (screen_height * 0.8 < height)
            height = static_cast<int>(screen_height * 0.8);
        resize(width, height);
        // A third of the free height above the window, two thirds below.
        move(static_cast<int>((screen_width - width) / 2.0),
             static_cast<int>((screen_height - height) / 3.0));
    } catch (...) {
        logger().error(QStringLiteral("Can't resize main window"), {.exc_info = true});
    }
}

AutosaveRuns* MainWin::autosave_runs() {
    if (!autosave_runs_made_) {
        autosave_runs_made_ = true;
        autosave_runs_ = std::make_unique<AutosaveRuns>([this] {
            QList<AutosaveRuns::Worksheet> out;
            if (!tab_keeper_)
                return out;
            for (const auto& tab : tab_keeper_->tab_list()) {
                auto* page = qobject_cast<WorksheetPage*>(tab.get());
                if (!page || !page->wsm)
                    continue;
                AutosaveRuns::Worksheet w{.process_uuid = page->wsm->process_uuid()};
                // Outside the autosave folder it lies beside the worksheet's file.
                const QFileInfo path(page->autosave_path());
                if (path.absolutePath() !=
                    QFileInfo(quorvancore::CoreDef::AUTOSAVE_PATH()).absoluteFilePath())
                    w.beside_path = path.absoluteFilePath();
                if (const auto node = page->wsm->node())
                    w.worker = AutosaveWorker{
                        .instance_id = node->instance_id(),
                        .region_key = node->region() ? node->region()->hash_key() : QString(),
                        .name = node->name(),
                        .process_id =
                            page->wsm->webs_client() ? page->wsm->webs_client()->process_id() : 0,
                        .process_uuid = w.process_uuid};
                out << w;
            }
            return out;
        });
    }
    return autosave_runs_.get();
}

bool MainWin::event(QEvent* event) {
    if (event->type() == QEvent::Paint && !engine_start_posted_) {
        engine_start_posted_ = true;
        // The interpreter and pandas load once the window has painted: they neither slow the
        // first paint nor keep a first worksheet waiting long. A call before waits for them.
        // The run's autosave record (a lock and a synced file) waits as well: no worksheet can
        // autosave before the window shows, and a tab change makes it at once if need be. The
        // engine goes first: the synced write can take tens of milliseconds on a busy disk.
        QTimer::singleShot(0, this, [this] {
            quorvancore::Engine::instance().start_in_background();
            autosave_runs();
        });
    }
    return QMainWindow::event(event);
}

void MainWin::resizeEvent(QResizeEvent* event) {
    if (statusbar_)
        statusbar_->clear_messages_and_hide();
    QMainWindow::resizeEvent(event);
}

// --- welcome entry ---------------------------------------------------------------------------

void MainWin::enable_entry_when_ready() {
    if (skip_welcome_screen) {
        _on_welcome_explore();
        return;
    }
    const bool ready = !QCoreApplication::startingUp() && isVisible();
    if (_enable_entry_count > 10 || ready) {
        _enable_entry();
        return;
    }
    logger().debug(QStringLiteral("Main window still loading"));
    ++_enable_entry_count;
    QTimer::singleShot(1000, this, &MainWin::enable_entry_when_ready);
}

void MainWin::_enable_entry() {
    if (!welcome_holder_widget_)
        return;
    welcome_holder_widget_->show_entry();
}

void MainWin::_on_welcome_explore() {
    if (!skip_welcome_screen)
        logger().debug(QStringLiteral("Exiting welcome screen"));
    start_up_tasks();
    if (!skip_welcome_screen)
        turn_welcome_screen_off();
}

void MainWin::turn_welcome_screen_off() {
    tab_holder_->setVisible(true);
    toolbar_->setVisible(true);
    menubar_->setVisible(true);
    if (central_stacked_widget_) {
        if (central_stacked_widget_->indexOf(central_widget_) < 0)
            central_stacked_widget_->addWidget(central_widget_);
        central_widget_->show();
        central_stacked_widget_->setCurrentWidget(central_widget_);
        if (welcome_holder_widget_ && central_stacked_widget_->indexOf(welcome_holder_widget_) >= 0)
            central_stacked_widget_->removeWidget(welcome_holder_widget_);
    }
}

void MainWin::_on_welcome() {}

void MainWin::_on_welcome_title() {
    open_link(QUrl(HOME_PAGE_URL));
}

// --- start-up tasks --------------------------------------------------------------------------

void MainWin::start_up_tasks() {
    if (start_up_tasks_done)
        return;
    // Set first: a failing step must not make the tasks run a second time.
    start_up_tasks_done = true;
    logger().debug(QStringLiteral("Main win start-up tasks beginning"));
    create_cloud_fleet_mgr();
    _on_explore2();
    _delayed_start_tasks_async_non_blocking();
    _delayed_start_tasks_sync_blocking();
}

void MainWin::add_tab_tool_bar(QToolBar* tool_bar) {
    addToolBar(tool_bar);
}

void MainWin::remove_tab_tool_bar(QToolBar* tool_bar) {
    removeToolBar(tool_bar);
}

void MainWin::create_cloud_fleet_mgr() {
    if (const auto& create = cloud_fleet_mgr_hooks().create_singleton)
        cloud_fleet_mgr_ = create(this);
    // Until a worker manager is installed there is nothing to hand over; the explorer and the
    // other start-up tasks still run.
    if (!cloud_fleet_mgr_) {
        logger().info(QStringLiteral("No worker manager is installed; workers are not available"));
        return;
    }
    tab_keeper_->assign_cloud_fleet_mgr();
}

void MainWin::_delayed_start_tasks_async_non_blocking() {}

void MainWin::_delayed_start_tasks_sync_blocking() {
    _open_initial_files_startup_blocking();
    offer_lost_autosaves_startup_blocking_();
    QTimer::singleShot(3000, this, &MainWin::_ask_to_show_tutorial_startup_blocking);
}

bool MainWin::tutorial_opt_out_still_recent(const QDateTime& opted_out, const QDateTime& now) {
    const qint64 secs = opted_out.secsTo(now);
    constexpr qint64 day = 24 * 3600;
    // Whole days, rounded down also below zero (a clock set back).
    const qint64 days = secs >= 0 ? secs / day : -((-secs + day - 1) / day);
    return days <= shared::AppDef::ASK_TO_SHOW_TUTORIALS_IN_DAYS;
}

void MainWin::_ask_to_show_tutorial_startup_blocking() {
    if (const auto opted_out = app_prefs().last_check_dates__tutorial())
        if (tutorial_opt_out_still_recent(*opted_out, QDateTime::currentDateTime()))
            return;
    AlertBox box(this);
    const auto reply = box.question(
        QStringLiteral("Would you like to view a quick tutorial to learn how to use Quorvan "
                       "Lumara?\n"),
        {.title = QStringLiteral("Tutorial"),
         .additional_question = QStringLiteral("Do not ask again"),
         .buttons = AlertBox::Yes | AlertBox::No,
         .default_button = AlertBox::Yes,
         .custom_pixmap_resource = QStringLiteral(":/rc/img/other/tutorial.png")});
    if (reply == AlertBox::Yes) {
        app_status().signals_->on_open_tutorial();
        return;
    }
    if (box.additional_question_reply())
        app_prefs().set_last_check_dates__tutorial(QDateTime::currentDateTime());
}

void MainWin::offer_lost_autosaves_startup_blocking_() {
    if (!autosave_runs())
        return;
    const QList<LostAutosave> lost = autosave_runs_->find_lost();
    if (lost.isEmpty())
        return;
    QStringList lines;
    for (const LostAutosave& a : lost)
        lines << QStringLiteral("%1 (%2)").arg(a.ws_name,
                                               QLocale().toString(a.saved, QLocale::ShortFormat));
    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Recover Worksheets"));
    box.setText(QStringLiteral("Quorvan Lumara did not close properly. The unsaved work of these "
                               "worksheets was kept:\n\n") +
                lines.join(QLatin1Char('\n')));
    box.setInformativeText(
        QStringLiteral(
            "Reopen opens them with their steps (kept in %1), Later asks again at the next start, "
            "Discard deletes the kept work.")
            .arg(QDir::toNativeSeparators(AutosaveRuns::recovered_dir())));
    QPushButton* reopen = box.addButton(QStringLiteral("Reopen"), QMessageBox::AcceptRole);
    QPushButton* later = box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    QPushButton* discard = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    box.setDefaultButton(reopen);
    box.setEscapeButton(later);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == discard) {
        autosave_runs_->settle(AutosaveRuns::Answer::DISCARD);
        return;
    }
    if (clicked != reopen) {
        autosave_runs_->settle(AutosaveRuns::Answer::LATER);
        return;
    }
    for (const LostAutosave& kept : autosave_runs_->settle(AutosaveRuns::Answer::REOPEN))
        reopen_recovered_(kept);
}

void MainWin::_on_help() {
    app_status().signals_->on_open_help();
}

void MainWin::_on_tutorial() {
    app_status().signals_->on_open_tutorial();
}

// --- closing and shutdown --------------------------------------------------------------------

void MainWin::closeEvent(QCloseEvent* event) {
    if (tab_keeper_->can_safely_close_tabs())
        event->accept();
    else
        event->ignore();
}

QList<int> MainWin::processes_to_end_at_shutdown(const quorvancore::CloudNode& node) {
    if (!node.ready())
        return {};
    return node.process_id_list();
}

void MainWin::run_shutdown_cleanup_tasks() {
    if (shutdown_cleanup_done)
        return;
    shutdown_cleanup_done = true;
    // From here the run counts as ended cleanly: its autosaves are not offered at the next start.
    if (autosave_runs_)
        autosave_runs_->end_run();
    auto& tunnels = app_status().tcp_tunnel_manager;
    // The manager ends only processes_to_end_at_shutdown() of each worker; other desktops'
    // work on a shared worker goes on.
    if (cloud_fleet_mgr_)
        if (const auto& clean_up = cloud_fleet_mgr_hooks().clean_up_workers_for_all_regions)
            clean_up(cloud_fleet_mgr_);
    if (tunnels)
        tunnels->disconnect_all_tcp_tunnels();
    // Workers and tunnel peers get a moment to see the ends before the jobs are stopped.
    QThread::msleep(1000);
    _thread_coordinator().kill_running_threads();
}

// --- developer tools -------------------------------------------------------------------------

void MainWin::_dev_open() {
    const QString sample = QDir::homePath() + QDir::separator() + QStringLiteral("quorvan") +
                           QDir::separator() + QStringLiteral("samples") + QDir::separator() +
                           QStringLiteral("boston.csv");
    if (!QFileInfo::exists(sample))
        return;
    auto conn_conf = std::make_shared<quorvancore::LocalFileConnConf>(sample);
    auto page = tab_keeper_->create_worksheet_page(
        {.conn_conf = conn_conf, .tab_name = QStringLiteral("boston")});
    if (!page)
        return; // the keeper has told the user why
    page->open();
    tab_keeper_->add_tab(std::unique_ptr<Tab>(std::move(page)));
}

namespace {

// Resident memory of the process grouped by what it maps (a file, "[heap]", "[anon]"), each
// mapping one block; the groups largest first.
struct ResidentGroup {
    QString name;
    qint64 blocks = 0;
    qint64 bytes = 0;
    QString largest_range; // the address range of its largest block
    qint64 largest_bytes = -1;
};

QList<ResidentGroup> resident_groups() {
    QHash<QString, ResidentGroup> groups;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString name;
    QString range;
    // Read until no line comes: a file of /proc tells size 0, so atEnd() holds from the start.
    for (QByteArray raw = smaps.readLine(); !raw.isEmpty(); raw = smaps.readLine()) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() >= 5 && fields[0].contains(QLatin1Char('-')) &&
            !fields[0].endsWith(QLatin1Char(':'))) {
            // A mapping header: "start-end perms offset dev inode [path]".
            range = fields[0];
            name = fields.size() >= 6 ? fields.mid(5).join(QLatin1Char(' '))
                                      : QStringLiteral("[anon]");
            continue;
        }
        if (!line.startsWith(QLatin1String("Rss:")) || fields.size() < 2)
            continue;
        const qint64 bytes = fields[1].toLongLong() * 1024;
        ResidentGroup& g = groups[name];
        g.name = name;
        g.blocks += 1;
        g.bytes += bytes;
        if (bytes > g.largest_bytes) {
            g.largest_bytes = bytes;
            g.largest_range = range;
        }
    }
    QList<ResidentGroup> out = groups.values();
    std::sort(out.begin(), out.end(), [](const ResidentGroup& a, const ResidentGroup& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
    });
    return out;
}

} // namespace

QString MainWin::memory_blocks_line(qint64 blocks, qint64 bytes) {
    return QString::number(blocks) + QStringLiteral(" memory blocks: ") +
           QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KiB");
}

void MainWin::print_top_memory_trace() {
    if (!shared::AppDef::TRACE_MEMORY())
        throw quorvancore::SystemError(QStringLiteral("Memory trace not enabled"));
    const QList<ResidentGroup> groups = resident_groups();
    const auto kib = [](double bytes) { return QString::number(bytes / 1024.0, 'f', 1); };
    QString report = QStringLiteral("[ Top 10 memory consumers ]\n");
    for (qsizetype i = 0; i < groups.size() && i < 10; ++i) {
        const ResidentGroup& g = groups[i];
        report += QStringLiteral("%1: size=%2 KiB, count=%3, average=%4 KiB\n")
                      .arg(g.name, kib(static_cast<double>(g.bytes)))
                      .arg(g.blocks)
                      .arg(kib(static_cast<double>(g.bytes) / static_cast<double>(g.blocks)));
    }
    report += QStringLiteral("[ Top Traceback ]\n");
    if (groups.isEmpty()) {
        report += QStringLiteral("No memory blocks recorded\n");
    } else {
        const ResidentGroup& top = groups.first();
        report += memory_blocks_line(top.blocks, top.bytes) + QLatin1Char('\n');
        // The place of the allocation: what is mapped, and where its largest block lies.
        report += QStringLiteral("  File \"%1\", block %2\n").arg(top.name, top.largest_range);
    }
    std::fputs(report.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace quorvan
