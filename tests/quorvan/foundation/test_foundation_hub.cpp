// SPDX-License-Identifier: GPL-3.0-or-later
// The event hub and the application state before any window exists: what each emitter
// delivers, that receivers get the sender's own objects, the queued delivery of the one signal
// sent from a job thread, and the types the emitters refuse.
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "sdk/core/core_def.h"
#include "support/qvn_test_gui.h"

#include <QTest>

#include <atomic>
#include <concepts>
#include <thread>

using namespace quorvan;

namespace {

// What the compiler lets a caller pass: the hub's type checks.
template <class... A>
concept CanRename = requires(EventHub& h, A... a) {
    h.on_rename_tab(a...);
};
template <class... A>
concept CanSettings = requires(EventHub& h, A... a) {
    h.on_settings(a...);
};
template <class... A>
concept CanApplyCode = requires(EventHub& h, A... a) {
    h.on_apply_code(a...);
};
template <class... A>
concept CanOpenPlot = requires(EventHub& h, A... a) {
    h.on_open_plot(a...);
};

static_assert(CanRename<int, QString>);
static_assert(!CanRename<QString, QString>, "a text is no tab id");
static_assert(!CanRename<int>, "the new name is required");
static_assert(CanSettings<> && CanSettings<QString> && CanSettings<QString, QString>);
static_assert(!CanSettings<std::nullopt_t>, "an absent text is refused");
static_assert(CanApplyCode<int, int, QString, bool, QString, bool>);
static_assert(!CanApplyCode<int, int, QString, bool, std::nullopt_t, bool>);
static_assert(!CanApplyCode<QString, int, QString, bool, QString, bool>);
static_assert(CanOpenPlot<HubCloudNodePtr> && !CanOpenPlot<HubCloudNodePtr, int>,
              "no further positional value");

} // namespace

class TestFoundationHub : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void state_before_any_window();
    void emitters_deliver_their_defaults();
    void receivers_get_the_senders_objects();
    void handler_connected_twice_runs_twice();
    void handler_dies_with_its_receiver();
    void replace_from_job_thread_is_queued_to_gui_thread();
    void empty_handler_is_refused();
};

void TestFoundationHub::state_before_any_window() {
    AppStatus& status = app_status_glbl();
    QVERIFY(status.signals_);
    QCOMPARE(status.signals_->thread(), QThread::currentThread());
    QVERIFY(!status.main_frame && !status.toolbar && !status.statusbar && !status.tab_holder);
    QVERIFY(!status.tcp_tunnel_manager);
    QVERIFY(!status.is_dark_mode);
    QCOMPARE(status.last_used_folder, quorvancore::CoreDef::WORKING_DIR());
    QVERIFY(status.get_active_wsm_list().isEmpty());
    int help = 0;
    status.signals_->connect_to_on_open_help([&help] { ++help; });
    status.signals_->on_open_help();
    QCOMPARE(help, 1);
}

void TestFoundationHub::emitters_deliver_their_defaults() {
    EventHub hub;
    QObject page;
    QStringList got;
    hub.connect_to_on_settings([&](const QString& a, const QString& b) { got = {a, b}; });
    hub.on_settings();
    QCOMPARE(got, (QStringList{QString(), QString()}));
    hub.on_settings(QStringLiteral("cfg"));
    QCOMPARE(got, (QStringList{QStringLiteral("cfg"), QString()}));

    QVariantList layers{1};
    QString title = QStringLiteral("unset");
    hub.connect_to_on_create_chart_tab([&](QObject* p, const QVariantList& l, const QString& t) {
        QCOMPARE(p, &page);
        layers = l;
        title = t;
    });
    hub.on_create_chart_tab(&page);
    QVERIFY(layers.isEmpty());
    QCOMPARE(title, QString());
    hub.on_create_chart_tab(&page, std::nullopt, QStringLiteral("T"));
    QVERIFY(layers.isEmpty());

    hub.connect_to_on_create_script_tab([&](QObject*, const QString& mode, const QString& code) {
        got = {mode, code};
    });
    hub.on_create_script_tab(&page);
    QCOMPARE(got, (QStringList{QStringLiteral("python"), QString()}));

    bool deleted = true;
    hub.connect_to_on_open_worksheet_page([&](const QString& path, const QString& name, bool del) {
        got = {path, name};
        deleted = del;
    });
    hub.on_open_worksheet_page(QStringLiteral("/data/a.csv"));
    QCOMPARE(got, (QStringList{QStringLiteral("/data/a.csv"), QString()}));
    QVERIFY(!deleted);

    int delay = -1;
    bool region_null = false, node_null = false;
    hub.connect_to_on_open_ext_svc_web_page([&](const QString& svc, const QString& tab,
                                                const HubK8sRegionPtr& region,
                                                const HubCloudNodePtr& node, const QString& url,
                                                const QString& suffix, const QString& tip, int d) {
        got = {svc, tab, url, suffix, tip};
        region_null = !region;
        node_null = !node;
        delay = d;
    });
    hub.on_open_ext_svc_web_page(QStringLiteral("jupyter_lab"), QStringLiteral("W1 notebook"));
    QCOMPARE(got, (QStringList{QStringLiteral("jupyter_lab"), QStringLiteral("W1 notebook"),
                               QString(), QString(), QString()}));
    QVERIFY(region_null && node_null);
    QCOMPARE(delay, 0);
    hub.on_open_ext_svc_web_page(QStringLiteral("mlflow"), QStringLiteral("t"),
                                 {.url_suffix = QStringLiteral("#/runs"), .delay_open_sec = 3});
    QCOMPARE(got[3], QStringLiteral("#/runs"));
    QCOMPARE(delay, 3);
}

void TestFoundationHub::receivers_get_the_senders_objects() {
    EventHub hub;
    QObject tab;
    QObject* received = nullptr;
    hub.connect_to_on_close_tab([&](QObject* t) { received = t; });
    hub.on_close_tab(&tab);
    QCOMPARE(received, &tab);

    const HubStepList steps{nullptr, nullptr};
    HubStepList got_steps;
    hub.connect_on_replace_worksheet_page([&](int, const HubCloudNodePtr&, const HubConnConfPtr&,
                                              const HubEngConfPtr&, const HubSampleOptionsPtr&,
                                              const HubStepList& s, bool) { got_steps = s; });
    hub.on_replace_worksheet_page(4, nullptr, nullptr, nullptr, nullptr, steps);
    QCOMPARE(got_steps.size(), 2);

    QStringList hidden{QStringLiteral("x")};
    hub.connect_to_on_main_frame_toggle_actions([&](const QStringList& a) { hidden = a; });
    hub.on_main_frame_toggle_actions({});
    QVERIFY(hidden.isEmpty());
}

void TestFoundationHub::handler_connected_twice_runs_twice() {
    EventHub hub;
    QList<int> ids;
    const auto handler = [&](int id, const QString&) { ids << id; };
    hub.connect_to_on_rename_tab(handler);
    hub.connect_to_on_rename_tab(handler);
    hub.on_rename_tab(99, QStringLiteral("no such tab"));
    QCOMPARE(ids, (QList<int>{99, 99}));
}

void TestFoundationHub::handler_dies_with_its_receiver() {
    EventHub hub;
    int calls = 0;
    auto receiver = std::make_unique<QObject>();
    hub.connect_to_on_display_tab([&calls](int) { ++calls; }, receiver.get());
    hub.on_display_tab(1);
    receiver.reset();
    hub.on_display_tab(2);
    QCOMPARE(calls, 1);
}

void TestFoundationHub::replace_from_job_thread_is_queued_to_gui_thread() {
    EventHub hub;
    QObject receiver; // lives on the GUI thread
    std::atomic<bool> emitter_returned{false};
    bool returned_before_handler = false;
    QThread* handler_thread = nullptr;
    int tab_id = 0;
    hub.connect_on_replace_worksheet_page(
        [&](int id, const HubCloudNodePtr&, const HubConnConfPtr&, const HubEngConfPtr&,
            const HubSampleOptionsPtr&, const HubStepList&, bool replicate) {
            returned_before_handler = emitter_returned;
            handler_thread = QThread::currentThread();
            tab_id = replicate ? -id : id;
        },
        &receiver);
    std::thread job([&] {
        hub.on_replace_worksheet_page(7, nullptr, nullptr, nullptr, nullptr, {}, true);
        emitter_returned = true;
    });
    job.join();
    QCOMPARE(tab_id, 0); // nothing ran on the job thread
    QTRY_COMPARE(tab_id, -7);
    QVERIFY(returned_before_handler);
    QCOMPARE(handler_thread, QThread::currentThread());
}

void TestFoundationHub::empty_handler_is_refused() {
    EventHub hub;
    QVERIFY_THROWS_EXCEPTION(quorvancore::TypeError, hub.connect_to_on_open_tutorial({}));
    hub.on_open_tutorial(); // nothing connected: nothing happens
}

QVN_TEST_CORE_MAIN(TestFoundationHub)
#include "test_foundation_hub.moc"
