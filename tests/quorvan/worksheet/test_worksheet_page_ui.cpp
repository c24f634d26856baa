// SPDX-License-Identifier: GPL-3.0-or-later
// The worksheet tab's widget tree on its own: the activity pane over a real worksheet manager
// (views, lines, comments, texts from shared worksheets), the page's splitter tree, and the
// toolbar group with the mini histogram's filter proposals.
// Reads and drives its widget tree's own members through support/worksheet_page_probe.h, and
// the activity pane's forms through the probes below.
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/worksheet_page_probe.h"

#include "feedback/icon_store.h"
#include "foundation/app_status.h"
#include "platform/shared.h"
#include "sdk/core/core_conf.h"
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "sdk/ws/ws.h"
#include "sdk/ws/wsm.h"
#include "widgets/common_widgets_minihist.h"
#include "worksheet/run_progress_strip.h"
#include "worksheet/ui_form_ws_colab_activity_widget.h"
#include "worksheet/ui_form_ws_colab_inbound_msg_widget.h"
#include "worksheet/ui_form_ws_colab_outbound_msg_widget.h"
#include "worksheet/ui_form_ws_colab_widget.h"
#include "worksheet/worksheet_page_ui.h"

#include <QAbstractBarSeries>
#include <QChart>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimeZone>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

using namespace quorvan;
using namespace quorvancore;
using UiProbe = WorksheetPageUIProbe;

namespace quorvan {

// The forms of the activity pane and of another user's line.
struct WSColabWidgetProbe {
    // Hands out the pane's own form by reference, so tests type into its editor, press its button
    // and read its scroll area. The reference is good only as long as the pane lives.
    static Ui::Form_ws_colab_widget& form(WSColabWidget& pane) { return *pane.ui; }
};
// The same way in for a line written by another user. The name label is reached through it because
// the other kinds of line have no such label.
struct WSColabInboundMsgWidgetProbe {
    static Ui::Form_ws_colab_inbound_msg_widget& form(WSColabInboundMsgWidget& line) {
        return *line.ui;
    }
};

} // namespace quorvan

// Registers the enum as a meta type, since the "task" column of pane_views_data is stored and
// fetched back through Qt's type system.
Q_DECLARE_METATYPE(quorvan::ColabTask)

namespace {

// Has to differ from the name me() returns. The pane picks its line widget by comparing the writer
// with the current user, so an equal name would turn the expected inbound lines into outbound
// ones.
const QString kOther = QStringLiteral("ana.lind");

// Builds the time in UTC, so the clock reading in the expected strings does not depend on the zone
// of the machine running the tests.
QDateTime at(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// A record of the system kind. The default time is the one line_times expects as "05 Jan 23, Thu
// 17:04:09"; passing std::nullopt gives a record without any time.
ActivityLog sys_line(const QString& text, ActivityState state = ActivityState::INFO,
                     std::optional<QDateTime> time = at(2023, 1, 5, 17, 4, 9)) {
    ActivityLog a;
    a.is_sys_log = true;
    a.activity_state = state;
    a.activity_text = text;
    a.log_time = time;
    return a;
}

// A record of the comment kind. The writer is optional: me() leads to an outbound line, any other
// name to an inbound one, and std::nullopt to an inbound line by "unknown user".
ActivityLog comment(const QString& text, std::optional<QString> user,
                    std::optional<QDateTime> time = at(2023, 1, 5, 17, 4, 9)) {
    ActivityLog a;
    a.is_comment = true;
    a.activity_text = text;
    a.activity_username = std::move(user);
    a.log_time = time;
    return a;
}

// Asks the configuration on each call instead of keeping a copy, so the name matches the one the
// pane compares against at that moment.
QString me() {
    return core_conf_glbl().current_username();
}

// System lines, comments by the user and by another user, an error line and a record that is
// neither kind.
QList<ActivityLog> trail() {
    // The order counts, because tests address lines by position: system lines sit at 0, 2 and 4,
    // comments at 1, 3 and 5. The copy tests rely on "Sorted by rides" being at index 2, and the
    // fourth entry is the only one by the user. Moving or adding a record means adjusting those
    // indexes and the expected lists in pane_views_data.
    return {sys_line(QStringLiteral("Loaded rides.csv: 3 rows")),
            comment(QStringLiteral("Zone n looks short"), kOther),
            sys_line(QStringLiteral("Sorted by rides")),
            comment(QStringLiteral("Added the missing rows"), me()),
            sys_line(QStringLiteral("Column 'fare' not found"), ActivityState::ERROR),
            comment(QStringLiteral("Thanks, checking the fares"), kOther)};
}

// Gives each caller a manager of its own whose worksheet log is exactly these records, so nothing
// added in one test shows up in another. An empty list gives a worksheet with an empty trail.
std::shared_ptr<WorksheetManager> manager_with(const QList<ActivityLog>& records) {
    auto wsm = std::make_shared<WorksheetManager>();
    wsm->ws()->set_activity_log_list(records);
    return wsm;
}

QStringList class_names(const WSColabWidget& pane) {
    QStringList out;
    // The meta object reports the name with its namespace, and the last section after "::" is
    // kept: "quorvan::WSColabActivityWidget" becomes "WSColabActivityWidget", the form used in the
    // expected lists.
    for (QWidget* line : pane.widgets)
        out << QString::fromLatin1(line->metaObject()->className())
                   .section(QStringLiteral("::"), -1);
    return out;
}

// What a label shows, markup rendered the way the label renders it.
QString shown_text(const QLabel* label) {
    // Follows QLabel's own rule: plain text is literal, and automatic text is literal unless Qt
    // takes it for markup. Only the remaining cases go through a document, so escaped markup comes
    // back as the characters a user would see.
    if (label->textFormat() == Qt::PlainText ||
        (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// The main window's parts the page reaches through the application state.
struct MainParts {
    // Must stay the first member. The toolbar and the tab widget below take its address as their
    // parent while they are initialised, and members are initialised in the order of declaration.
    QMainWindow window;
    QToolBar* toolbar = new QToolBar(&window);
    QTabWidget* tabs = new QTabWidget(&window);
    MainParts() {
        // Both parts are handed to the window before they are registered globally, so a page built
        // afterwards finds them already in place. No status bar is registered, which
        // main_window_parts_required depends on.
        window.addToolBar(toolbar);
        window.setCentralWidget(tabs);
        app_status_glbl().toolbar = toolbar;
        app_status_glbl().tab_holder = tabs;
    }
    // Runs before the members are destroyed, so the global state stops pointing at the toolbar and
    // tabs before the window deletes them. It also leaves the next test without registered parts,
    // as main_window_parts_required needs at its start.
    ~MainParts() {
        app_status_glbl().toolbar = nullptr;
        app_status_glbl().tab_holder = nullptr;
    }
    // A copy would share the raw pointers, and its destructor would unregister the parts while the
    // first object still uses them.
    Q_DISABLE_COPY_MOVE(MainParts)
};

// A page widget on the main window's tab holder with its tree.
struct Page {
    // Declared first so that the toolbar and tab holder are registered before the constructor body
    // builds the page tree, which asserts without them.
    MainParts parts;
    QWidget* page = new QWidget;
    int comments = 0;
    WorksheetPageUI* ui = nullptr;
    explicit Page(int tab_id = 12) {
        // Adding the page to the tab widget passes its ownership on, so the page goes away with
        // the window and Page needs no destructor of its own.
        parts.tabs->addTab(page, QStringLiteral("rides"));
        // The callback keeps the address of this Page, so the object has to stay where it was
        // built. The uncopyable MainParts member already rules out copies and moves.
        ui = new WorksheetPageUI(page, tab_id, [this] { ++comments; });
    }
    MiniHistChartView* view() const { return ui->mini_hist->mini_hist_chart_view; }
    QList<QAction*> group_on_toolbar() const {
        QList<QAction*> out;
        // Walks the toolbar's actions rather than the group's members, so the result keeps the
        // order on the toolbar and holds only what is really there. An empty list means the group
        // has been taken off.
        for (QAction* a : parts.toolbar->actions())
            if (a == UiProbe::toolbar_spacer_action(*ui) || a == ui->mini_hist_action ||
                a == UiProbe::toolbar_spacer_right_most_action(*ui))
                out << a;
        return out;
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name, which then runs once per row. Each test builds its own widgets; what they
// share is global state such as the registered parts, the icon store and the colour scheme, so a
// test has to leave that as it found it.
class TestWorksheetPageUi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so the shared icon store is reset before any form or page
    // is built.
    void initTestCase() { icons_glbl().reset_icons(); }

    // --- The forms -----------------------------------------------------------------------

    void pane_form_layout() {
        // The form is set up on a bare widget, without the pane class, so the checks cover the
        // layout and its texts alone.
        QWidget host;
        Ui::Form_ws_colab_widget form;
        form.setupUi(&host);
        QCOMPARE(host.objectName(), QStringLiteral("ws_colab_widget"));
        QVERIFY(host.windowTitle().isEmpty());
        QCOMPARE(form.verticalLayout->count(), 2);
        QCOMPARE(form.verticalLayout->itemAt(0)->widget(), form.scroll_area);
        QCOMPARE(form.verticalLayout->itemAt(1)->widget(), form.comment_container_widget);
        QCOMPARE(form.scroll_area_vl->count(), 0);
        QCOMPARE(form.scroll_area->widget(), form.scroll_area_widget_contents);
        QCOMPARE(form.scroll_area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(form.msg_text_edit->toPlainText().isEmpty());
        QCOMPARE(form.msg_text_edit->placeholderText(),
                 QStringLiteral("You can add your comments here..."));
        QCOMPARE(form.add_msg_tool_button->shortcut(), QKeySequence(QStringLiteral("Ctrl+Return")));
        form.retranslateUi(&host);
        QCOMPARE(form.add_msg_tool_button->toolTip(),
                 QStringLiteral("Add your comment to activity trail. \nHint: You can press Ctrl "
                                "(Cmd for macOS) + Enter to quickly add."));
        // Only the list grows with the pane; the editor stays at most 120 high.
        host.resize(411, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Heights are read only after the window is exposed, when the layout has been applied.
        // Before that they would be the widgets' initial sizes and useless as a base for the
        // comparison.
        const int editor = form.msg_text_edit->height();
        const int list = form.scroll_area->height();
        host.resize(411, 1200);
        QTRY_COMPARE(host.height(), 1200);
        // The window grows from 800 to 1200, and all 400 pixels have to go to the list. The check
        // is retried because the new size reaches the nested layouts through events.
        QTRY_COMPARE(form.scroll_area->height(), list + 400);
        QCOMPARE(form.msg_text_edit->height(), editor);
        QVERIFY(editor <= 120);
    }

    void line_forms_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("root_name");
        QTest::addColumn<QStringList>("row_items"); // date row, then content row
        // Spacers tell which side a bubble leans to. Inbound has its spacer after content_label
        // and so sits on the left, outbound has it before and sits on the right, and a system line
        // has none in that row and takes the full width on offer.
        QTest::newRow("activity") << "activity"
                                  << "ws_colab_activity_widget"
                                  << QStringList{"spacer", "date_time_label", "content_label"};
        QTest::newRow("inbound") << "inbound"
                                 << "ws_colab_inbound_msg_widget"
                                 << QStringList{"username_label", "spacer", "date_time_label",
                                                "content_label", "spacer"};
        QTest::newRow("outbound") << "outbound"
                                  << "ws_colab_outbound_msg_widget"
                                  << QStringList{"spacer", "date_time_label", "spacer",
                                                 "content_label"};
    }
    void line_forms() {
        QFETCH(QString, kind);
        QFETCH(QString, root_name);
        QFETCH(QStringList, row_items);
        QWidget host;
        QHBoxLayout* date_row = nullptr;
        QHBoxLayout* content_row = nullptr;
        QLabel* date = nullptr;
        // All three forms are declared, but only the one named by the row is set up. The members
        // of the other two hold no usable pointers, so everything after the branches goes through
        // date, date_row and content_row.
        Ui::Form_ws_colab_activity_widget activity;
        Ui::Form_ws_colab_inbound_msg_widget inbound;
        Ui::Form_ws_colab_outbound_msg_widget outbound;
        if (kind == QLatin1String("activity")) {
            activity.setupUi(&host);
            QCOMPARE(activity.verticalLayout->count(), 3);
            // A system line has an extra spacer above its date row, which is why its layout counts
            // three items where the two comment forms count two.
            QVERIFY(activity.verticalLayout->itemAt(0)->spacerItem());
            date_row = activity.date_container_widget_h_layout;
            content_row = activity.content_container_widget_h_layout;
            date = activity.date_time_label;
            QCOMPARE(activity.content_label->text(), QStringLiteral("test"));
        } else if (kind == QLatin1String("inbound")) {
            inbound.setupUi(&host);
            QCOMPARE(inbound.verticalLayout->count(), 2);
            date_row = inbound.date_container_widget_h_layout;
            content_row = inbound.comment_container_widget_h_layout;
            date = inbound.date_time_label;
            QCOMPARE(inbound.content_label->textFormat(), Qt::PlainText);
            // No bottom margin of the style under the other user's bubble.
            QCOMPARE(content_row->contentsMargins().bottom(), 0);
        } else {
            outbound.setupUi(&host);
            QCOMPARE(outbound.verticalLayout->count(), 2);
            date_row = outbound.date_container_widget_h_layout;
            content_row = outbound.comment_container_widget_h_layout;
            date = outbound.date_time_label;
            QCOMPARE(outbound.content_label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(host.objectName(), root_name);
        QVERIFY(host.windowTitle().isEmpty());
        QCOMPARE(date->text(), QStringLiteral("2022-09-29 08:23:27"));
        QStringList items;
        // Flattens both rows into one list, date row first, with layout gaps written as "spacer"
        // and widgets as their object names. For the outbound form that yields spacer,
        // date_time_label, spacer, content_label.
        for (QHBoxLayout* row : {date_row, content_row})
            for (int i = 0; i < row->count(); ++i)
                items << (row->itemAt(i)->spacerItem() ? QStringLiteral("spacer")
                                                       : row->itemAt(i)->widget()->objectName());
        QCOMPARE(items, row_items);
    }

    // --- The activity pane ---------------------------------------------------------------

    void pane_views_data() {
        QTest::addColumn<ColabTask>("task");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("classes");
        // The six texts of trail() in order, followed by the extra record pane_views appends. The
        // order is part of the check: the pane lists records as they stand in the log.
        const QStringList all_texts{
            "Loaded rides.csv: 3 rows",   "Zone n looks short",      "Sorted by rides",
            "Added the missing rows",     "Column 'fare' not found", "Thanks, checking the fares",
            "Neither a comment nor a log"};
        // The last class shows the fallback: a record that is neither a comment nor a system line
        // is still drawn with the system line's widget when everything is listed.
        QTest::newRow("all") << ColabTask::VIEW_ALL << all_texts
                             << QStringList{"WSColabActivityWidget", "WSColabInboundMsgWidget",
                                            "WSColabActivityWidget", "WSColabOutboundMsgWidget",
                                            "WSColabActivityWidget", "WSColabInboundMsgWidget",
                                            "WSColabActivityWidget"};
        QTest::newRow("comments") << ColabTask::VIEW_COMMENTS
                                  << QStringList{"Zone n looks short", "Added the missing rows",
                                                 "Thanks, checking the fares"}
                                  << QStringList{"WSColabInboundMsgWidget",
                                                 "WSColabOutboundMsgWidget",
                                                 "WSColabInboundMsgWidget"};
        // Each system line is listed whatever its state, so the error line appears here as well as
        // in the errors view.
        QTest::newRow("system lines")
            << ColabTask::VIEW_SYS_ALL_ACTIVITY
            << QStringList{"Loaded rides.csv: 3 rows", "Sorted by rides", "Column 'fare' not found"}
            << QStringList(3, QStringLiteral("WSColabActivityWidget"));
        // The erring record that is no system line stays out.
        QTest::newRow("errors") << ColabTask::VIEW_SYS_ERR_ACTIVITY
                                << QStringList{"Column 'fare' not found"}
                                << QStringList{"WSColabActivityWidget"};
    }
    void pane_views() {
        QFETCH(ColabTask, task);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, classes);
        QList<ActivityLog> records = trail();
        // Neither kind flag is set, while the state is ERROR. That makes the errors view prove
        // that it tests for a system line as well as for the state; a filter on the state alone
        // would return two lines instead of one.
        ActivityLog neither;
        neither.activity_text = QStringLiteral("Neither a comment nor a log");
        neither.activity_state = ActivityState::ERROR;
        records << neither;
        WSColabWidget pane(nullptr, {});
        // Constructing the pane lists nothing. Lines appear only once initialize has a manager to
        // read from.
        QVERIFY(pane.widgets.isEmpty());
        pane.initialize(manager_with(records), task);
        QCOMPARE(pane.entry_texts(), texts);
        QCOMPARE(class_names(pane), classes);
        // A refresh without a view keeps the view.
        pane.initialize(pane.wsm);
        // The second call passed no view, so the pane has to reuse the one it remembers. Falling
        // back to a default would show the whole trail in the three narrower rows.
        QCOMPARE(pane.task, task);
        QCOMPARE(pane.entry_texts(), texts);
    }

    void empty_trail_gives_empty_pane() {
        WSColabWidget pane(nullptr, {});
        // One pane goes through all the views in turn, so an empty result is also checked after a
        // switch of view, each time with a fresh manager.
        for (ColabTask task :
             {ColabTask::VIEW_ALL, ColabTask::VIEW_COMMENTS, ColabTask::VIEW_SYS_ALL_ACTIVITY,
              ColabTask::VIEW_SYS_ERR_ACTIVITY}) {
            pane.initialize(manager_with({}), task);
            QVERIFY(pane.widgets.isEmpty());
        }
    }

    void refreshes_replace_every_line() {
        WSColabWidget pane(nullptr, {});
        // Small on purpose: six lines do not fit into 200 pixels together with the editor, so the
        // scroll bar gets a range for the last check.
        pane.resize(300, 200);
        pane.show();
        const auto wsm = manager_with(trail());
        pane.initialize(wsm);
        // A guarded pointer that turns null when the widget is destroyed, which lets the test see
        // that the old line is gone and not merely hidden or taken off the list.
        QPointer<QWidget> first = pane.widgets.first();
        for (int i = 0; i < 5; ++i)
            pane.initialize(wsm);
        // The test runs no event loop of its own between the refreshes and this check, so old
        // lines have to be destroyed within initialize. Leaving them to a deferred delete would
        // fail here.
        QVERIFY(!first);
        QCOMPARE(pane.widgets.size(), trail().size());
        // Only direct children are counted, since every line has labels and containers of its own.
        // The pane's list, the children and the layout items must agree; a leftover in just one of
        // them means a refresh did not clean up fully.
        const QList<QWidget*> shown =
            WSColabWidgetProbe::form(pane).scroll_area_widget_contents->findChildren<QWidget*>(
                QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(shown.size(), trail().size());
        QCOMPARE(WSColabWidgetProbe::form(pane).scroll_area_vl->count(), trail().size());
        // The newest line is in view, the list being taller than the pane.
        QScrollBar* bar = WSColabWidgetProbe::form(pane).scroll_area->verticalScrollBar();
        // The range is worked out only after the layout has settled, hence the wait. Without it,
        // value and maximum could both be 0 and the next comparison would prove nothing.
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void names_and_texts_shown_as_typed_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("user");
        // If this were rendered as markup, the label would read "Open now". As plain text it has
        // to show every tag, so the two outcomes cannot be confused.
        const QString link =
            QStringLiteral("<a href=\"http://example.invalid/x\">Open</a> <b>now</b>");
        QTest::newRow("other's comment") << "comment" << link << QStringLiteral("<i>eve</i>");
        QTest::newRow("other's name with a link")
            << "comment" << QStringLiteral("hello")
            << QStringLiteral("<a href=\"http://example.invalid\">admin</a>");
        // The user column stays empty because the test takes me() as the writer for this kind.
        QTest::newRow("own comment") << "own" << link << QString();
    }
    void names_and_texts_shown_as_typed() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, user);
        WSColabWidget pane(nullptr, {});
        ActivityLog record =
            kind == QLatin1String("own") ? comment(text, me()) : comment(text, user);
        pane.initialize(manager_with({record}));
        QCOMPARE(pane.widgets.size(), 1);
        QLabel* content = WSColabWidget::content_label(pane.widgets.first());
        QCOMPARE(content->textFormat(), Qt::PlainText);
        QCOMPARE(shown_text(content), text);
        // Only an inbound line names its writer, so the own comment ends here with its content
        // checked.
        if (auto* inbound = qobject_cast<WSColabInboundMsgWidget*>(pane.widgets.first())) {
            QLabel* name = WSColabInboundMsgWidgetProbe::form(*inbound).username_label;
            // The name sits inside the label's own markup and therefore has to be escaped. For the
            // writer "<i>eve</i>" the rendered label must read exactly that; unescaped it would
            // read "eve".
            QCOMPARE(shown_text(name), user);
            // The frame's bold stays markup.
            QVERIFY(name->text().contains(QStringLiteral("font-weight:700")));
        }
    }

    // A system line is no comment: its label renders markup and opens its links.
    void system_line_renders_links() {
        WSColabWidget pane(nullptr, {});
        pane.initialize(manager_with({sys_line(QStringLiteral(
            "Deployed at <a href=\"http://example.invalid/x\">the model page</a>"))}));
        QCOMPARE(pane.widgets.size(), 1);
        QLabel* content = WSColabWidget::content_label(pane.widgets.first());
        // Automatic format lets the anchor be recognised as markup, in contrast to the plain text
        // set on comments. shown_text then renders it and only the link's words remain.
        QCOMPARE(content->textFormat(), Qt::AutoText);
        QVERIFY(content->openExternalLinks());
        QCOMPARE(shown_text(content), QStringLiteral("Deployed at the model page"));
    }

    void unknown_writer() {
        WSColabWidget pane(nullptr, {});
        pane.initialize(manager_with({comment(QStringLiteral("who?"), std::nullopt)}));
        // value(0) gives a null pointer for an empty list and the cast passes null on, so a
        // missing line fails the next check instead of crashing the run.
        auto* line = qobject_cast<WSColabInboundMsgWidget*>(pane.widgets.value(0));
        QVERIFY(line);
        QCOMPARE(shown_text(WSColabInboundMsgWidgetProbe::form(*line).username_label),
                 QStringLiteral("unknown user"));
    }

    void line_times_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("has_time");
        QTest::addColumn<QString>("shown");
        // Three kinds with and without a time make six rows. A record without a time keeps its
        // date label, but the label must be empty rather than show the form's sample date.
        for (const char* kind : {"sys", "comment", "own"}) {
            QTest::addRow("%s with a time", kind)
                << kind << true << QStringLiteral("05 Jan 23, Thu 17:04:09");
            QTest::addRow("%s without a time", kind) << kind << false << QString();
        }
    }
    void line_times() {
        QFETCH(QString, kind);
        QFETCH(bool, has_time);
        QFETCH(QString, shown);
        const std::optional<QDateTime> time =
            has_time ? std::optional(at(2023, 1, 5, 17, 4, 9)) : std::nullopt;
        const QString text = QStringLiteral("x");
        ActivityLog record = kind == QLatin1String("sys")
                                 ? sys_line(text, ActivityState::INFO, time)
                             : kind == QLatin1String("own") ? comment(text, me(), time)
                                                            : comment(text, kOther, time);
        WSColabWidget pane(nullptr, {});
        pane.initialize(manager_with({record}));
        // Looked up by object name, because all three kinds of line call their date label the same
        // and no probe per kind is needed.
        QLabel* date = pane.widgets.value(0)->findChild<QLabel*>(QStringLiteral("date_time_label"));
        QVERIFY(date);
        QCOMPARE(date->text(), shown);
    }

    void date_pattern() {
        QCOMPARE(format_activity_time(at(2022, 9, 29, 8, 23, 27)),
                 QStringLiteral("29 Sep 22, Thu 08:23:27"));
        // The clock reading is kept, whatever zone the time carries.
        QCOMPARE(format_activity_time(
                     QDateTime(QDate(2023, 1, 5), QTime(17, 4, 9), QTimeZone(9 * 3600))),
                 QStringLiteral("05 Jan 23, Thu 17:04:09"));
    }

    void line_colours_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("sheet");
        // The pieces begin with a blank because they are joined behind other rules and the whole
        // sheet is compared as one string. The order is background, then the red text colour for
        // errors, then radius and padding; reordering the rules in the widget breaks the
        // comparison even if the look stays the same.
        const QString r10 = QStringLiteral(" border-radius: 10px; padding: 5px 5px 5px 5px;");
        const QString r5 = QStringLiteral(" border-radius: 5px; padding: 2px 2px 2px 2px;");
        const QString red = QStringLiteral(" color: rgb(255, 72, 59);");
        QTest::newRow("light own") << false << "own"
                                   << "background-color: rgb(217, 253, 211);" + r10;
        QTest::newRow("dark own") << true << "own"
                                  << "background-color: rgb(70, 115, 36);" + r10;
        QTest::newRow("light other") << false << "comment"
                                     << "background-color: white;" + r10;
        QTest::newRow("dark other") << true << "comment"
                                    << "background-color: rgb(88, 88, 102);" + r10;
        QTest::newRow("light sys") << false << "sys"
                                   << "background-color: lightgray;" + r5;
        QTest::newRow("dark sys") << true << "sys"
                                  << "background-color: rgb(36, 36, 36);" + r5;
        // An error keeps the background of an ordinary system line in the same scheme and differs
        // only by the red text.
        QTest::newRow("light error") << false << "err"
                                     << "background-color: lightgray;" + red + r5;
        QTest::newRow("dark error") << true << "err"
                                    << "background-color: rgb(36, 36, 36);" + red + r5;
    }
    void line_colours() {
        QFETCH(bool, dark);
        QFETCH(QString, kind);
        QFETCH(QString, sheet);
        const QString text = QStringLiteral("x");
        ActivityLog record = kind == QLatin1String("sys")   ? sys_line(text)
                             : kind == QLatin1String("err") ? sys_line(text, ActivityState::ERROR)
                             : kind == QLatin1String("own") ? comment(text, me())
                                                            : comment(text, kOther);
        // Has to come before the pane, since the lines get their style sheet while initialize
        // builds them.
        qvn_test::SchemeScope scheme(dark);
        WSColabWidget pane(nullptr, {});
        pane.initialize(manager_with({record}));
        QCOMPARE(WSColabWidget::content_label(pane.widgets.value(0))->styleSheet(), sheet);
    }

    void adding_a_comment_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("by_shortcut");
        QTest::addColumn<bool>("added");
        QTest::newRow("click") << "Rides look right" << false << true;
        QTest::newRow("ctrl+return") << "Rides look right" << true << true;
        QTest::newRow("line breaks kept") << "first\nsecond" << false << true;
        // Empty text is the only input refused, whichever way the button is pressed. Compare
        // blank_comment_is_added_unchanged, where blanks alone do count as a comment.
        QTest::newRow("empty, click") << "" << false << false;
        QTest::newRow("empty, ctrl+return") << "" << true << false;
    }
    void adding_a_comment() {
        QFETCH(QString, typed);
        QFETCH(bool, by_shortcut);
        QFETCH(bool, added);
        const auto wsm = manager_with({sys_line(QStringLiteral("Loaded rides.csv: 3 rows"))});
        int calls = 0;
        // Declared before it is created because the callback captures the variable by reference.
        // The callback runs only after a comment is added, by which time the pointer is set.
        WSColabWidget* pane = nullptr;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The owner refreshes the pane from its callback, as the page does.
        pane = new WSColabWidget(&window, [&] {
            ++calls;
            // The pane starts in the system view and the callback asks for everything. The later
            // check of pane->task can therefore tell that the refresh came from the callback, and
            // the new comment would not be listed in the starting view.
            pane->initialize(wsm, ColabTask::VIEW_ALL);
        });
        layout->addWidget(pane);
        pane->initialize(wsm, ColabTask::VIEW_SYS_ALL_ACTIVITY);
        window.resize(400, 400);
        window.show();
        window.activateWindow();
        // A shortcut fires only in the active window, so the key press has to wait for activation.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        WSColabWidgetProbe::form(*pane).msg_text_edit->setFocus();
        WSColabWidgetProbe::form(*pane).msg_text_edit->setPlainText(typed);
        // Counts presses of the button whether or not a comment results, which gives the rows with
        // empty text something to wait for before checking that nothing changed.
        QSignalSpy clicked(WSColabWidgetProbe::form(*pane).add_msg_tool_button,
                           &QToolButton::clicked);
        // The key is sent to the window and not to the editor, so it passes through Qt's shortcut
        // handling as real input does. Sent straight to the button it would not test the shortcut.
        if (by_shortcut)
            QTest::keyClick(window.windowHandle(), Qt::Key_Return, Qt::ControlModifier);
        else
            QTest::mouseClick(WSColabWidgetProbe::form(*pane).add_msg_tool_button, Qt::LeftButton);
        // The shortcut presses the button and lets it go a moment later.
        QTRY_COMPARE(clicked.size(), 1);

        const QList<ActivityLog> list = wsm->ws()->activity_log_list();
        // The log starts with one system line, so an added comment makes two entries and a refused
        // one leaves one. The callback count follows the same rule: one call for an addition, none
        // for a refusal.
        QCOMPARE(list.size(), added ? 2 : 1);
        QCOMPARE(calls, added ? 1 : 0);
        if (!added)
            return;
        QVERIFY(list.last().is_comment);
        QCOMPARE(list.last().activity_text, typed);
        QVERIFY(list.last().belongs_to(me()));
        QVERIFY(WSColabWidgetProbe::form(*pane).msg_text_edit->toPlainText().isEmpty());
        // The refresh lists the new comment as the user's own, in the view of everything.
        QCOMPARE(pane->task, ColabTask::VIEW_ALL);
        QCOMPARE(pane->entry_texts().last(), typed);
        QVERIFY(qobject_cast<WSColabOutboundMsgWidget*>(pane->widgets.last()));
    }

    // A comment of blanks and line feeds is a comment: added as typed, the editor emptied, the
    // owner told once.
    void blank_comment_is_added_unchanged() {
        // Trimming the text before the test for emptiness would refuse this input, and trimming it
        // before storing would change it. Both would fail the checks below.
        const auto wsm = manager_with({});
        int calls = 0;
        WSColabWidget pane(nullptr, [&] { ++calls; });
        pane.initialize(wsm);
        WSColabWidgetProbe::form(pane).msg_text_edit->setPlainText(QStringLiteral("  \n "));
        QTest::mouseClick(WSColabWidgetProbe::form(pane).add_msg_tool_button, Qt::LeftButton);
        QCOMPARE(WSColabWidgetProbe::form(pane).msg_text_edit->toPlainText(), QString());
        QCOMPARE(calls, 1);
        const QList<ActivityLog> log = wsm->ws()->activity_log_list();
        QCOMPARE(log.size(), 1);
        QVERIFY(log.first().is_comment);
        QCOMPARE(log.first().activity_text, QStringLiteral("  \n "));
    }

    // A comment that cannot be added (no worksheet behind the pane) stays for the user and the
    // owner hears nothing.
    void refused_comment_keeps_the_text() {
        int calls = 0;
        WSColabWidget pane(nullptr, [&] { ++calls; });
        WSColabWidgetProbe::form(pane).msg_text_edit->setPlainText(QStringLiteral("kept"));
        // The pane was never given a manager, so adding asserts. The handler is called directly
        // rather than through a click, because an exception must not travel through Qt's event
        // delivery.
        QVERIFY_THROWS_EXCEPTION(AssertionError, pane._on_add_msg_button_clicked());
        // Holds only if the editor is cleared after the comment has been added. Clearing first
        // would lose the user's text when the addition throws.
        QCOMPARE(WSColabWidgetProbe::form(pane).msg_text_edit->toPlainText(),
                 QStringLiteral("kept"));
        QCOMPARE(calls, 0);
    }

    void copy_reads_only_shown_lines() {
        WSColabWidget pane(nullptr, {});
        pane.show();
        const auto wsm = manager_with(trail());
        pane.initialize(wsm);
        // With nothing selected the result is an empty optional and not an empty string, so a
        // caller can tell that there is nothing to copy.
        QVERIFY(!pane.selected_text());
        QLabel* label = WSColabWidget::content_label(pane.widgets.at(2));
        // Selects the first six characters of the line at index 2, "Sorted by rides", which gives
        // "Sorted".
        label->setSelection(0, 6);
        QCOMPARE(pane.selected_text(), std::optional<QString>(QStringLiteral("Sorted")));
        pane.initialize(wsm);
        // The refresh replaced the lines and the selection went with the old label. The label
        // pointer above is no longer valid from that point on.
        QVERIFY(!pane.selected_text());
    }

    // A line without a text box is reported and passed over; the selection in a later line
    // still reaches the copy.
    void copy_passes_over_a_line_without_text() {
        WSColabWidget pane(nullptr, {});
        pane.show();
        pane.initialize(manager_with(trail()));
        // A plain widget without a content label, put into the list by hand. It is a child of the
        // pane, which therefore deletes it.
        auto* bare = new QWidget(&pane);
        pane.widgets.insert(0, bare);
        qvn_test::LogCapture log;
        // The inserted widget moves every line one place down, so "Sorted by rides", at index 2 in
        // trail(), is now at 3. It lies behind the bare widget, which shows that the search goes
        // on after the report.
        WSColabWidget::content_label(pane.widgets.at(3))->setSelection(0, 6);
        QCOMPARE(pane.selected_text(), std::optional<QString>(QStringLiteral("Sorted")));
        // Comparing the whole list also proves that the bare widget is reported exactly once and
        // that the real lines report nothing.
        QCOMPARE(log.messages(QStringLiteral("ERROR")),
                 QStringList{
                     QStringLiteral("Collaboration widget does not have child ui.content_label")});
    }

    void pane_screenshots_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void pane_screenshots() {
        QFETCH(bool, dark);
        qvn_test::SchemeScope scheme(dark);
        // The trail has each kind of line, an error included, so one picture per scheme covers all
        // the bubble styles along with text in the editor.
        const auto wsm = manager_with(trail());
        WSColabWidget pane(nullptr, {});
        pane.resize(420, 640);
        pane.initialize(wsm);
        WSColabWidgetProbe::form(pane).msg_text_edit->setPlainText(QStringLiteral("A new comment"));
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QVERIFY(qvn_test::screenshot(&pane, dark ? QStringLiteral("activity_pane_dark")
                                                 : QStringLiteral("activity_pane_light")));
    }

    // --- The page's tree -----------------------------------------------------------------

    void page_tree() {
        Page p(12);
        WorksheetPageUI* ui = p.ui;
        // The tab id becomes part of the object names, with an underscore for the table and
        // without one for the busy label. Code that finds these widgets by name depends on the
        // exact spelling.
        QCOMPARE(ui->table_view->objectName(), QStringLiteral("tableView_12"));
        QCOMPARE(ui->tab_is_busy_label->objectName(), QStringLiteral("tab_busy_label12"));
        QCOMPARE(p.page->layout(), UiProbe::main_v_layout(*ui));
        QCOMPARE(UiProbe::main_v_layout(*ui)->count(), 1);
        QCOMPARE(UiProbe::main_v_layout(*ui)->itemAt(0)->widget(), UiProbe::splitter(*ui));
        QCOMPARE(UiProbe::splitter(*ui)->widget(0), UiProbe::left_section_widget(*ui));
        QCOMPARE(UiProbe::splitter(*ui)->widget(1), ui->right_section_widget);
        QCOMPARE(UiProbe::vbox_layout(*ui), UiProbe::left_section_v_layout(*ui));
        QCOMPARE(UiProbe::left_section_v_layout(*ui)->count(), 4);
        // The left side stacks grid, busy label, progress bar and run strip from top to bottom.
        // Items are checked by position, so inserting a widget shifts the indexes that follow.
        QCOMPARE(UiProbe::left_section_v_layout(*ui)->itemAt(0)->widget(), ui->table_view);
        QCOMPARE(UiProbe::left_section_v_layout(*ui)->itemAt(1)->widget(), ui->tab_is_busy_label);
        QCOMPARE(UiProbe::left_section_v_layout(*ui)->itemAt(1)->alignment(), Qt::AlignHCenter);
        QCOMPARE(UiProbe::left_section_v_layout(*ui)->itemAt(2)->widget(), ui->progress_bar);
        QCOMPARE(ui->progress_bar->parentWidget(), UiProbe::left_section_widget(*ui));
        QCOMPARE(UiProbe::left_section_v_layout(*ui)->itemAt(3)->widget(),
                 static_cast<QWidget*>(ui->run_progress));
        // Asks whether the strip would show if its section did. isVisible would be false for
        // everything here, because the window has not been shown yet, and so would prove nothing.
        QVERIFY(!ui->run_progress->isVisibleTo(UiProbe::left_section_widget(*ui)));
        QCOMPARE(UiProbe::left_section_v_layout(*ui)->spacing(), 0);
        QCOMPARE(UiProbe::right_section_v_layout(*ui)->count(), 1);
        QCOMPARE(UiProbe::right_section_v_layout(*ui)->itemAt(0)->widget(), ui->colab_widget);
        // Spare width is shared five to one between the grid side and the activity side.
        QCOMPARE(UiProbe::left_section_widget(*ui)->sizePolicy().horizontalStretch(), 5);
        QCOMPARE(ui->right_section_widget->sizePolicy().horizontalStretch(), 1);
        QCOMPARE(UiProbe::table_view_font(*ui).pointSize(),
                 QFont().pointSize() + shared::AppDef::TBL_VIEW_FONT_SIZE_INCREMENT);
        // Both increments count; the header never goes below what its font needs.
        const QHeaderView* rows = ui->table_view->verticalHeader();
        // The row height is the font size plus the header increment, unless the header's minimum
        // is larger. With a minimum of 24 and a sum of 20, for example, rows would be 24 high.
        QCOMPARE(rows->defaultSectionSize(),
                 qMax(rows->minimumSectionSize(),
                      UiProbe::table_view_font(*ui).pointSize() +
                          shared::AppDef::TBL_VIEW_VERTICAL_HEADER_INCREMENT));
        QCOMPARE(p.parts.tabs->tabBar()->property("previous_index"), QVariant(-1));

        p.parts.window.resize(900, 600);
        p.parts.window.show();
        // From here on the window is on screen, so a widget that is not visible has been hidden on
        // purpose. The page starts with the splitter shown and its grid, labels, bars and right
        // side hidden.
        QVERIFY(QTest::qWaitForWindowExposed(&p.parts.window));
        QVERIFY(UiProbe::splitter(*ui)->isVisible());
        QVERIFY(!ui->table_view->isVisible());
        QVERIFY(!ui->tab_is_busy_label->isVisible());
        QVERIFY(ui->tab_is_busy_label->text().isEmpty());
        QVERIFY(!ui->progress_bar->isVisible());
        QVERIFY(!ui->right_section_widget->isVisible());
        // The tree object itself covers nothing: a press on the grid reaches the grid.
        ui->table_view->show();
        QVERIFY(!ui->isVisible());
        // childAt expects page coordinates, so the point is mapped from the grid's viewport. The
        // deepest child is returned, which may be the viewport or something inside the table, and
        // both are accepted below.
        const QPoint on_grid = ui->table_view->viewport()->mapTo(p.page, QPoint(20, 20));
        QWidget* hit = p.page->childAt(on_grid);
        QVERIFY(hit);
        QVERIFY(hit == ui->table_view->viewport() || ui->table_view->isAncestorOf(hit));
    }

    void splitter_sizes_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QList<int>>("sizes");
        // The first size is the product with its fraction cut off, the second is what remains of
        // the width. 999 * 0.75 = 749.25 gives 749 and 250; 1919 * 0.2 = 383.8 gives 383 and 1536,
        // where rounding would give 384. The two always add up to the screen width.
        QTest::newRow("fraction truncated") << 999 << 0.75 << QList<int>{749, 250};
        QTest::newRow("exact product") << 1000 << 0.2 << QList<int>{200, 800};
        QTest::newRow("just below the next pixel") << 1919 << 0.2 << QList<int>{383, 1536};
    }
    void splitter_sizes() {
        QFETCH(int, screen);
        QFETCH(double, fraction);
        QFETCH(QList<int>, sizes);
        QCOMPARE(UiProbe::initial_splitter_sizes(screen, fraction), sizes);
    }

    void main_window_parts_required() {
        QWidget page;
        // No MainParts exists at this point, so no tab holder or toolbar is registered and
        // building the page tree has to assert.
        QVERIFY_THROWS_EXCEPTION(AssertionError, WorksheetPageUI(&page, 1, {}));
        Page p;
        QCOMPARE(UiProbe::toolbar(*p.ui), p.parts.toolbar);
        QCOMPARE(UiProbe::tab_holder(*p.ui), p.parts.tabs);
        // MainParts registers no status bar, yet the page was built. The status bar is therefore
        // required only when it is asked for.
        QVERIFY_THROWS_EXCEPTION(AssertionError, UiProbe::statusbar(*p.ui));
    }

    // --- The toolbar group ---------------------------------------------------------------

    void proposals_data() {
        QTest::addColumn<QList<double>>("edges");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QString>("low_op");
        QTest::addColumn<double>("low_val");
        QTest::addColumn<QString>("high_op");
        QTest::addColumn<double>("high_val");
        // Edges whose display text is not the number itself.
        const double third = 1.0 / 3.0;
        const QList<double> e5{0.1, third, 20.123456789012, 30000000.5, 4e7 + 1.0 / 7.0};
        // With four bars, an outer bar proposes a split at its inner edge: bar 0 uses edges[1],
        // bar 3 uses edges[3], and the two actions offer the values below it and those from it
        // upwards.
        QTest::newRow("vertical, first bar") << e5 << 0 << "<" << third << ">=" << third;
        QTest::newRow("vertical, last bar") << e5 << 3 << "<" << 30000000.5 << ">=" << 30000000.5;
        // An inner bar offers its own bounds, one per action: bar 1 gives ">=" edges[1] and "<"
        // edges[2].
        QTest::newRow("vertical, inner bar") << e5 << 1 << ">=" << third << "<" << 20.123456789012;
        const QList<double> e3{0.1, third, 0.7};
        // With two bars the proposals are about a single value. The first bar takes edges[0] and
        // offers equal, then unequal; the last bar takes the final edge and offers them the other
        // way round.
        QTest::newRow("horizontal two bars, first") << e3 << 0 << "==" << 0.1 << "!=" << 0.1;
        QTest::newRow("horizontal two bars, last") << e3 << 1 << "!=" << 0.7 << "==" << 0.7;
        const QList<double> e4{0.1, third, 2.0 / 3.0, 1.0};
        // The middle of three bars splits at its upper edge, edges[2], with "at least" as the low
        // action and "below" as the high one.
        QTest::newRow("horizontal three bars, middle")
            << e4 << 1 << ">=" << 2.0 / 3.0 << "<" << 2.0 / 3.0;
        QTest::newRow("horizontal single bar")
            << QList<double>{third, 1.0} << 0 << "==" << third << "!=" << third;
    }
    void proposals() {
        QFETCH(QList<double>, edges);
        QFETCH(int, bar);
        QFETCH(QString, low_op);
        QFETCH(double, low_val);
        QFETCH(QString, high_op);
        QFETCH(double, high_val);
        Page p;
        // Needed before anything else here, since it creates the two filter actions and the popup
        // menu. Until a bar is picked the action shows the neutral text "Filter to show x".
        p.ui->insert_actions();
        QCOMPARE(p.ui->action_filter_hist_show_low->text(), QStringLiteral("Filter to show x"));
        // There is one bar fewer than there are edges, each with a count of 2. Five edges give
        // four bars and a total of 8, which is passed along as the third argument.
        const QList<double> counts(edges.size() - 1, 2.0);
        p.view()->update_chart(counts, edges, 2 * counts.size(), MiniHistViewMode::COLUMN_STAT);
        // Sets the bar by hand where a press would, then calls the handler directly. This tests
        // the choice of proposals without depending on where the bars are drawn;
        // press_on_a_shown_bar covers the real path.
        p.view()->current_series_pos = bar;
        UiProbe::_on_mini_hist_qvn_click_handler(*p.ui);
        QCOMPARE(p.ui->mini_hist_filter_action_low_op, low_op);
        QCOMPARE(p.ui->mini_hist_filter_action_high_op, high_op);
        // The exact edge, not its text read back.
        QVERIFY(p.ui->mini_hist_filter_action_low_val == low_val);
        QVERIFY(p.ui->mini_hist_filter_action_high_val == high_val);
        const NumberFormatUtil f;
        QCOMPARE(p.ui->action_filter_hist_show_low->text(),
                 "Filter to keep " + low_op + " " + f.format_number(low_val));
        QCOMPARE(p.ui->action_filter_hist_show_high->text(),
                 "Filter to keep " + high_op + " " + f.format_number(high_val));
        // The menu may open only after the handler has returned, so the check waits for it. It is
        // hidden again so that no open popup takes the input of a later test.
        QTRY_VERIFY(p.ui->popup_menu_mini_hist->isVisible());
        p.ui->popup_menu_mini_hist->hide();
    }

    // A real press on a bar of the shown histogram reaches the proposals.
    void press_on_a_shown_bar() {
        Page p;
        p.ui->insert_actions();
        p.ui->display_mini_hist();
        p.parts.window.resize(1200, 400);
        p.parts.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.parts.window));
        const QList<double> edges{0, 10, 20, 30, 40};
        p.view()->update_chart({1, 2, 3, 4}, edges, 10, MiniHistViewMode::COLUMN_STAT);
        // Set by hand to put the histogram in the state of one that has been filled, since
        // display_mini_hist leaves the flag false for an unfilled one.
        p.ui->mini_hist->visible_state = true;
        QTRY_VERIFY(p.view()->isVisible() && p.view()->width() > 40);
        // Lets pending layout work finish, because the mapping below is only right once the chart
        // has its final geometry.
        QCoreApplication::processEvents();
        QChart* chart = p.view()->chart();
        // Picks a point in bar 2 at height 1, well inside since that bar has a count of 3. The
        // point then goes from series values to chart, scene and view coordinates, because the
        // press is sent to the viewport.
        const QPointF in_chart = chart->mapToPosition(QPointF(2, 1), p.view()->series);
        const QPoint at_view = p.view()->mapFromScene(chart->mapToScene(in_chart));
        QTest::mousePress(p.view()->viewport(), Qt::LeftButton, {}, at_view);
        QCOMPARE(p.view()->current_series_pos, 2);
        // Bar 2 lies between edges[2] = 20 and edges[3] = 30 and is an inner bar, so the proposals
        // are ">= 20" and "< 30".
        QCOMPARE(p.ui->mini_hist_filter_action_low_op, QStringLiteral(">="));
        QCOMPARE(p.ui->mini_hist_filter_action_low_val, 20.0);
        QCOMPARE(p.ui->mini_hist_filter_action_high_val, 30.0);
        QCOMPARE(p.ui->action_filter_hist_show_high->text(), QStringLiteral("Filter to keep < 30"));
        QTRY_VERIFY(p.ui->popup_menu_mini_hist->isVisible());
        p.ui->popup_menu_mini_hist->hide();
        // The release is sent only after the menu is gone, so the button does not count as held
        // down when the test ends.
        QTest::mouseRelease(p.view()->viewport(), Qt::LeftButton, {}, at_view);
    }

    void press_beside_the_bars_data() {
        QTest::addColumn<QList<double>>("edges");
        QTest::addColumn<int>("bar");
        const QList<double> e5{0, 10, 20, 30, 40};
        // Five edges make four bars with positions 0 to 3, so -1 and 4 are the nearest misses on
        // either side. For the rows with three edges the valid positions are 0 and 1, which makes
        // 2 the first one outside.
        QTest::newRow("vertical, left of the first") << e5 << -1;
        QTest::newRow("vertical, right of the last") << e5 << 4;
        QTest::newRow("vertical, far right") << e5 << 9;
        QTest::newRow("horizontal, above the last") << QList<double>{0, 1, 2} << 2;
        QTest::newRow("horizontal, below the first") << QList<double>{0, 1, 2} << -1;
    }
    void press_beside_the_bars() {
        QFETCH(QList<double>, edges);
        QFETCH(int, bar);
        Page p;
        p.ui->insert_actions();
        const QList<double> counts(edges.size() - 1, 2.0);
        p.view()->update_chart(counts, edges, 2 * counts.size(), MiniHistViewMode::COLUMN_STAT);
        p.view()->current_series_pos = bar;
        UiProbe::_on_mini_hist_qvn_click_handler(*p.ui);
        // A position outside the bars leaves the neutral proposals, ">" 0 and "<" 0, together with
        // the neutral text and no menu. The handler has to check the range before it reads an
        // edge.
        QCOMPARE(p.ui->mini_hist_filter_action_low_op, QStringLiteral(">"));
        QCOMPARE(p.ui->mini_hist_filter_action_low_val, 0.0);
        QCOMPARE(p.ui->mini_hist_filter_action_high_op, QStringLiteral("<"));
        QCOMPARE(p.ui->mini_hist_filter_action_high_val, 0.0);
        QCOMPARE(p.ui->action_filter_hist_show_low->text(), QStringLiteral("Filter to show x"));
        QVERIFY(!p.ui->popup_menu_mini_hist->isVisible());
    }

    void focus_loss_releases_proposals() {
        Page p;
        // Collects the two actions and the menu of every round as guarded pointers, so each round
        // also checks that nothing from earlier rounds has survived.
        QList<QPointer<QObject>> made;
        int widget_actions = -1;
        for (int round = 0; round < 3; ++round) {
            p.ui->insert_actions();
            QCOMPARE(UiProbe::toolbar_mini_hist_actions(*p.ui).size(), 5);
            // The group sits at the toolbar's end, hidden, once.
            const QList<QAction*> all = p.parts.toolbar->actions();
            // The order at the end of the toolbar is left spacer, histogram, rightmost spacer.
            // Comparing the last three entries fixes the position as well as the order.
            QCOMPARE(all.mid(all.size() - 3),
                     (QList<QAction*>{UiProbe::toolbar_spacer_action(*p.ui), p.ui->mini_hist_action,
                                      UiProbe::toolbar_spacer_right_most_action(*p.ui)}));
            QCOMPARE(p.group_on_toolbar().size(), 3);
            for (QAction* a : p.group_on_toolbar())
                QVERIFY(!a->isVisible());
            made << p.ui->action_filter_hist_show_low.data()
                 << p.ui->action_filter_hist_show_high.data() << p.ui->popup_menu_mini_hist.data();
            p.ui->remove_actions();
            QVERIFY(p.group_on_toolbar().isEmpty());
            // The page's own pointers have to be null as soon as remove_actions returns, while the
            // objects themselves may be deleted a little later. That is why the loop below
            // retries.
            QVERIFY(!p.ui->action_filter_hist_show_low);
            QVERIFY(!p.ui->popup_menu_mini_hist);
            for (const QPointer<QObject>& o : made)
                QTRY_VERIFY(!o);
            // Nothing piles up on the toolbar from switch to switch.
            const int count = int(p.parts.toolbar->findChildren<QWidgetAction*>().size());
            if (widget_actions >= 0)
                QCOMPARE(count, widget_actions);
            // The first round only records the count, with -1 standing for none yet. Each later
            // round has to match the one before, so a spacer action left behind by a switch of
            // tabs would show up.
            widget_actions = count;
        }
        // A second insertion without a loss between frees the first pair too.
        p.ui->insert_actions();
        // Watches the first low action while the second insertion replaces it. Inserting has to
        // release the earlier pair itself, and the group must still be on the toolbar only once.
        QPointer<QAction> first = p.ui->action_filter_hist_show_low.data();
        p.ui->insert_actions();
        QTRY_VERIFY(!first);
        QCOMPARE(p.group_on_toolbar().size(), 3);
        // The window closing unregisters its toolbar before the tab loses focus.
        app_status_glbl().toolbar = nullptr;
        // With no toolbar registered there is nothing to take the group off, but the filter
        // actions still have to be released and the call must not assert.
        p.ui->remove_actions();
        QVERIFY(!p.ui->action_filter_hist_show_low);
    }

    void show_and_hide_group() {
        Page p;
        p.ui->insert_actions();
        // Not filled yet: hiding leaves everything as it is.
        p.ui->display_mini_hist();
        // Displaying shows the toolbar actions but does not mark the histogram as filled. Hiding
        // acts only on a filled one, so the actions stay visible after the first hide.
        QVERIFY(!p.ui->mini_hist->visible_state);
        p.ui->hide_mini_hist();
        for (const QPointer<QAction>& a : UiProbe::toolbar_mini_hist_actions(*p.ui))
            QVERIFY(a->isVisible());
        p.ui->mini_hist->visible_state = true;
        // With the flag set, hiding takes effect: it clears the flag and hides every action of the
        // group, so another hide would again do nothing.
        p.ui->hide_mini_hist();
        QVERIFY(!p.ui->mini_hist->visible_state);
        for (const QPointer<QAction>& a : UiProbe::toolbar_mini_hist_actions(*p.ui))
            QVERIFY(!a->isVisible());
    }

    void closing_the_tab_clears_the_toolbar() {
        Page p;
        p.ui->insert_actions();
        QPointer<MiniHist> hist = p.ui->mini_hist.data();
        QPointer<QAction> hist_action = p.ui->mini_hist_action.data();
        // Deletes the tree directly, as a closing tab would, while the toolbar is still
        // registered. The histogram lives on the toolbar and outlasts the page unless the tree
        // removes it. p.ui must not be used after this.
        delete p.ui;
        QVERIFY(!hist);
        QVERIFY(!hist_action);
        QVERIFY(p.parts.toolbar->findChildren<MiniHist*>().isEmpty());
    }
};

// Supplies the program's entry point for the class. The moc include has to follow the class
// definition, because Q_OBJECT is used in a source file and the generated code needs the full
// class.
QVN_TEST_MAIN(TestWorksheetPageUi)
#include "test_worksheet_page_ui.moc"
