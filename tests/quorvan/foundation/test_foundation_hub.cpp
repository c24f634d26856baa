// SPDX-License-Identifier: GPL-3.0-or-later
// The event hub and the application state before any window exists: what each emitter
// delivers, that receivers get the sender's own objects, the queued delivery of an emit from a
// job thread, and the types the emitters refuse.
#include "foundation/app_status.h"
#include "foundation/event_hub.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/core/core_def.h"
#include "sdk/data/dataframe.h"
#include "sdk/data/steps.h"
#include "sdk/net/file_transfer_mgr.h"
#include "sdk/sources/conn_conf.h"
#include "sdk/sources/sampling.h"
#include "support/qvn_test_core.h"

#include <QTest>

#include <atomic>
#include <concepts>
#include <thread>

using namespace quorvan;

namespace {

// What the compiler lets a caller pass: the hub's type checks.
template <class... A>
concept CanRename = requires(EventHub& h, A... a) {
    // The expression is only checked for validity and never run. An argument list that does not
    // fit makes the concept false instead of stopping the build, which is what lets the assertions
    // below state refusals.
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

// These hold at compile time, so a loosened parameter type breaks the build of this test before
// any case runs.
static_assert(CanRename<int, QString>);
static_assert(!CanRename<QString, QString>, "a text is no tab id");
static_assert(!CanRename<int>, "the new name is required");
// Both texts of on_settings can be left out, from the right: none, one or two arguments all
// compile.
static_assert(CanSettings<> && CanSettings<QString> && CanSettings<QString, QString>);
// Leaving a text out and passing std::nullopt differ: the first selects the default, the second
// does not compile. The layers of on_create_chart_tab do accept std::nullopt, as a later case
// shows.
static_assert(!CanSettings<std::nullopt_t>, "an absent text is refused");
static_assert(CanApplyCode<int, int, QString, bool, QString, bool>);
static_assert(!CanApplyCode<int, int, QString, bool, std::nullopt_t, bool>);
static_assert(!CanApplyCode<QString, int, QString, bool, QString, bool>);
static_assert(CanOpenPlot<HubCloudNodePtr> && !CanOpenPlot<HubCloudNodePtr, int>,
              "no further positional value");

// A value as a handler saw it: plain values as they are, objects by address, so that a copy
// on the way shows.
QVariant seen(const QVariant& v) {
    // Numbers, flags, texts and text lists convert to QVariant by themselves and end up in this
    // overload, so they are compared by value.
    return v;
}
// The address becomes hexadecimal text, which QVariant can compare and a failed check can print.
// Address 0x7f10 gives "object@7f10", and a null pointer gives "object@0".
QVariant seen(const void* object) {
    return QStringLiteral("object@%1").arg(reinterpret_cast<quintptr>(object), 0, 16);
}
// The cast picks the overload for plain addresses; without it the call would choose this same
// function again and never end.
QVariant seen(QObject* object) {
    return seen(static_cast<const void*>(object));
}
// Looks at the object pointed to, not at the shared pointer. Passing the pointer along by copy
// leaves the result unchanged, while a copy of the object itself gives another address.
template <class T> QVariant seen(const std::shared_ptr<T>& object) {
    return seen(static_cast<const void*>(object.get()));
}
// One address per step, in list order, so a lost, added, swapped or cloned step shows. The list
// container itself may be copied on the way without any difference here.
QVariant seen(const HubStepList& steps) {
    QVariantList addresses;
    for (const auto& step : steps)
        addresses << seen(step);
    return addresses;
}

// Starts as "never called": no values, no thread, zero calls. Assigning {} returns it to that
// state between two deliveries.
struct Received {
    QVariantList values;
    QThread* thread = nullptr;
    int calls = 0;
};

// A handler that fits any connector and records what it gets.
auto recorder(Received& got) {
    // The handler holds a reference, so the Received must still exist whenever a delivery can
    // happen. Being generic in number and type of arguments, one lambda serves connectors from
    // zero to eight values.
    return [&got](const auto&... values) {
        // Each call replaces the values of the one before, so they describe the latest delivery,
        // while the counter below covers all of them. An event without arguments leaves an empty
        // list.
        got.values = QVariantList{seen(values)...};
        got.thread = QThread::currentThread();
        ++got.calls;
    };
}

// One event: how to connect the recorder, how to send it, and the values the handler must get.
struct HubEvent {
    // Connecting and sending are kept apart because the test connects once and then sends twice,
    // the second time from another thread.
    std::function<void(EventHub&, Received&)> connect;
    // Runs after the function that built the row has returned, so it may capture that function's
    // locals by value only. Pointers into the test object's records are fine, since those outlive
    // the rows.
    std::function<void(EventHub&)> send;
    // One entry per handler argument, in handler order, written in the form that seen() produces:
    // plain values as such, objects as address texts.
    QVariantList expected;
};

// Real SDK records, so that each carried object has an address of its own.
struct Records {
    QObject tab;
    QObject page;
    // Members are built in the order they are declared, and the node further down takes this
    // region into its description, so the region has to stay above it.
    HubK8sRegionPtr region =
        std::make_shared<quorvancore::K8sRegion>(std::make_shared<quorvancore::K8sConfig>(
            quorvancore::K8sConfigInit{.host_url = QStringLiteral("http://127.0.0.1:9"),
                                       .email = QStringLiteral("ana@example.org")}));
    HubCloudNodePtr node = std::make_shared<quorvancore::CloudNode>(
        quorvancore::CloudNodeDesc{.instance_id = QStringLiteral("i-7"),
                                   .name = QStringLiteral("Worker-7"),
                                   .region = region});
    HubConnConfPtr conn_conf =
        std::make_shared<quorvancore::LocalFileConnConf>(QStringLiteral("/data/a.csv"));
    HubEngConfPtr eng_conf = std::make_shared<quorvancore::EngConf>();
    HubSampleOptionsPtr sample_options = std::make_shared<quorvancore::SampleOptions>();
    // Both steps have the same type and empty parameters, so nothing but their addresses tells
    // them apart. Swapping them or sending one twice would still fail the comparison.
    HubStepList steps{
        std::make_shared<quorvancore::Step>(quorvancore::StepType::SORT, quorvancore::StepParams{}),
        std::make_shared<quorvancore::Step>(quorvancore::StepType::SORT,
                                            quorvancore::StepParams{})};
    HubDataFramePtr df = std::make_shared<quorvancore::DataFrame>();
    HubFileTransferDefPtr transfer = std::make_shared<quorvancore::FileTransferDef>();
};

} // namespace

// Lets the test data table carry a HubEvent as a column value. The macro specialises a Qt
// template, so it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(HubEvent)

class TestFoundationHub : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the slots in the order declared here, so the global state is looked at before
    // the other cases.
    void state_before_any_window();
    // The _data suffix is what ties this to the slot of the same name: Qt Test calls it first to
    // fill the table, then runs that slot once per row.
    void every_emitter_reaches_its_handler_data();
    void every_emitter_reaches_its_handler();
    void emitters_deliver_their_defaults();
    void receivers_get_the_senders_objects();
    void handler_connected_twice_runs_twice();
    void handler_dies_with_its_receiver();
    void replace_from_job_thread_is_queued_to_gui_thread();
    void empty_handler_is_refused();

private:
    // Held by the test object because rows keep pointers to these records and address texts taken
    // from them. Replacing a record after the table is built would make the expected addresses
    // stale.
    Records records_;
};

void TestFoundationHub::state_before_any_window() {
    AppStatus& status = app_status_glbl();
    // A failed QVERIFY leaves the function, so the lines below may dereference signals_ without
    // another check.
    QVERIFY(status.signals_);
    // Thread affinity decides where queued calls run, so the global hub has to belong to the
    // thread that runs this test, the GUI thread.
    QCOMPARE(status.signals_->thread(), QThread::currentThread());
    QVERIFY(!status.main_frame && !status.toolbar && !status.statusbar && !status.tab_holder);
    QVERIFY(!status.tcp_tunnel_manager);
    QVERIFY(!status.is_dark_mode);
    QCOMPARE(status.last_used_folder, quorvancore::CoreDef::WORKING_DIR());
    QVERIFY(status.get_active_wsm_list().isEmpty());
    int help = 0;
    status.signals_->connect_to_on_open_help([&help] { ++help; });
    status.signals_->on_open_help();
    // No event loop has run since the emit, so a count of 1 shows that the handler was called
    // before on_open_help returned.
    QCOMPARE(help, 1);
}

void TestFoundationHub::every_emitter_reaches_its_handler_data() {
    // The column name and type must match the QFETCH in the test slot, which looks the value up by
    // the name "event".
    QTest::addColumn<HubEvent>("event");
    // The lambdas below copy this pointer, not the records, so what they send has the same
    // addresses as the expected values computed here.
    Records* r = &records_;
    const QString url = QStringLiteral("http://127.0.0.1:8/app");
    const QStringList hidden{QStringLiteral("save"), QStringLiteral("rename")};
    const QVariantList layers{QStringLiteral("bar"), 2};

    // With no arguments the expected list is empty, the same as in an untouched Received. For such
    // rows the call count alone proves that the handler ran.
    QTest::newRow("close_current_tab") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_close_current_tab(recorder(g)); },
        [](EventHub& h) { h.on_close_current_tab(); },
        {}};
    QTest::newRow("close_tab") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_close_tab(recorder(g)); },
        [r](EventHub& h) { h.on_close_tab(&r->tab); },
        {seen(&r->tab)}};
    QTest::newRow("display_tab") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_display_tab(recorder(g)); },
        [](EventHub& h) { h.on_display_tab(3); },
        {3}};
    QTest::newRow("remove_tab") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_remove_tab(recorder(g)); },
        [](EventHub& h) { h.on_remove_tab(4); },
        {4}};
    QTest::newRow("main_frame_toggle_toolbar_action_visibility")
        << HubEvent{[](EventHub& h, Received& g) {
                        h.connect_to_on_main_frame_toggle_toolbar_action_visibility(recorder(g));
                    },
                    [](EventHub& h) { h.on_main_frame_toggle_toolbar_action_visibility(false); },
                    {false}};
    QTest::newRow("main_frame_toggle_actions") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_main_frame_toggle_actions(recorder(g)); },
        [hidden](EventHub& h) { h.on_main_frame_toggle_actions(hidden); },
        {hidden}};
    QTest::newRow("file_transfer_request") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_file_transfer_request(recorder(g)); },
        [r](EventHub& h) { h.on_file_transfer_request(r->transfer); },
        {seen(r->transfer)}};
    // The layers count as one argument: the expected list has three entries, and the second is
    // itself a list holding "bar" and 2.
    QTest::newRow("create_chart_tab")
        << HubEvent{[](EventHub& h, Received& g) { h.connect_to_on_create_chart_tab(recorder(g)); },
                    [r, layers](EventHub& h) {
                        h.on_create_chart_tab(&r->page, layers, QStringLiteral("Revenue"));
                    },
                    {seen(&r->page), QVariant(layers), QStringLiteral("Revenue")}};
    QTest::newRow("create_script_tab") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_create_script_tab(recorder(g)); },
        [r](EventHub& h) {
            h.on_create_script_tab(&r->page, QStringLiteral("sql"), QStringLiteral("SELECT 1"));
        },
        {seen(&r->page), QStringLiteral("sql"), QStringLiteral("SELECT 1")}};
    // The two numbers, the two flags and the three texts all differ within their kind where it
    // matters: 5 and 6, true and false. Exchanging two arguments of the same type therefore fails
    // the row.
    QTest::newRow("apply_code") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_apply_code(recorder(g)); },
        [](EventHub& h) {
            h.on_apply_code(5, 6, QStringLiteral("df = df.head()"), true, QStringLiteral("sales"),
                            false);
        },
        {5, 6, QStringLiteral("df = df.head()"), true, QStringLiteral("sales"), false}};
    QTest::newRow("create_profiling_tab") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_create_profiling_tab(recorder(g)); },
        [r](EventHub& h) {
            h.on_create_profiling_tab(r->node, QStringLiteral("Profile A"), QStringLiteral("u-1"));
        },
        {seen(r->node), QStringLiteral("Profile A"), QStringLiteral("u-1")}};
    QTest::newRow("display_in_memory_conn") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_display_in_memory_conn(recorder(g)); },
        [r](EventHub& h) {
            h.on_display_in_memory_conn(r->df, QStringLiteral("Frame 1"), QStringLiteral("log"));
        },
        {seen(r->df), QStringLiteral("Frame 1"), QStringLiteral("log")}};
    QTest::newRow("open_web_page")
        << HubEvent{[](EventHub& h, Received& g) { h.connect_to_on_open_web_page(recorder(g)); },
                    [url](EventHub& h) { h.on_open_web_page(QStringLiteral("Docs"), url); },
                    {QStringLiteral("Docs"), url}};
    QTest::newRow("open_app_web_page") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_open_app_web_page(recorder(g)); },
        [r, url](EventHub& h) { h.on_open_app_web_page(QStringLiteral("App"), url, r->region); },
        {QStringLiteral("App"), url, seen(r->region)}};
    QTest::newRow("open_plot") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_open_plot(recorder(g)); },
        [r](EventHub& h) { h.on_open_plot(r->node); },
        {seen(r->node)}};
    QTest::newRow("open_help") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_open_help(recorder(g)); },
        [](EventHub& h) { h.on_open_help(); },
        {}};
    QTest::newRow("open_tutorial")
        << HubEvent{[](EventHub& h, Received& g) { h.connect_to_on_open_tutorial(recorder(g)); },
                    [](EventHub& h) { h.on_open_tutorial(); },
                    {}};
    // The options travel as one struct but reach the handler as six separate arguments after the
    // two texts, eight in all. The delay of 2 is delivered as a plain number; the test expects the
    // call itself at once.
    QTest::newRow("open_ext_svc_web_page") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_open_ext_svc_web_page(recorder(g)); },
        [r, url](EventHub& h) {
            h.on_open_ext_svc_web_page(QStringLiteral("mlflow"), QStringLiteral("W7 MLflow"),
                                       {.k8s_region = r->region,
                                        .node = r->node,
                                        .service_url = url,
                                        .url_suffix = QStringLiteral("#/runs"),
                                        .tool_tip = QStringLiteral("Tracking"),
                                        .delay_open_sec = 2});
        },
        {QStringLiteral("mlflow"), QStringLiteral("W7 MLflow"), seen(r->region), seen(r->node), url,
         QStringLiteral("#/runs"), QStringLiteral("Tracking"), 2}};
    QTest::newRow("open_worksheet_page") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_open_worksheet_page(recorder(g)); },
        [](EventHub& h) {
            h.on_open_worksheet_page(QStringLiteral("/data/a.csv"), QStringLiteral("Sales"), true);
        },
        {QStringLiteral("/data/a.csv"), QStringLiteral("Sales"), true}};
    QTest::newRow("open_fleet_tab_requested") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_open_fleet_tab_requested(recorder(g)); },
        [](EventHub& h) { h.on_open_fleet_tab_requested(true); },
        {true}};
    // Seven values are expected, with the step list nested as a single entry of two addresses. The
    // connector's name has no "to", unlike the others.
    QTest::newRow("replace_worksheet_page") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_on_replace_worksheet_page(recorder(g)); },
        [r](EventHub& h) {
            h.on_replace_worksheet_page(8, r->node, r->conn_conf, r->eng_conf, r->sample_options,
                                        r->steps, true);
        },
        {8, seen(r->node), seen(r->conn_conf), seen(r->eng_conf), seen(r->sample_options),
         seen(r->steps), true}};
    QTest::newRow("replace_worksheet_page_finished")
        << HubEvent{[](EventHub& h, Received& g) {
                        h.connect_to_on_replace_worksheet_page_finished(recorder(g));
                    },
                    [](EventHub& h) { h.on_replace_worksheet_page_finished(9, 10, true, false); },
                    {9, 10, true, false}};
    // The line break inside the configuration text has to arrive unchanged.
    QTest::newRow("settings") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_settings(recorder(g)); },
        [](EventHub& h) {
            h.on_settings(QStringLiteral("[s3]\nbucket = b"), QStringLiteral("Regions"));
        },
        {QStringLiteral("[s3]\nbucket = b"), QStringLiteral("Regions")}};
    QTest::newRow("rename_tab") << HubEvent{
        [](EventHub& h, Received& g) { h.connect_to_on_rename_tab(recorder(g)); },
        [](EventHub& h) { h.on_rename_tab(11, QStringLiteral("Q3 sales")); },
        {11, QStringLiteral("Q3 sales")}};
}

// On the GUI thread the handler has run when the emitter returns; from a job thread the call
// waits in the GUI thread's queue, with the same values.
void TestFoundationHub::every_emitter_reaches_its_handler() {
    QFETCH(HubEvent, event);
    // A new hub for each row, so no handler from an earlier row can add to the count.
    EventHub hub;
    Received got;
    event.connect(hub, got);

    event.send(hub);
    // Sender and hub share a thread here, so the call is direct and needs no event processing
    // before the check.
    QCOMPARE(got.calls, 1);
    QCOMPARE(got.values, event.expected);

    // Clears the same object the connected recorder refers to, so the connection stays in use and
    // the count starts again at 0.
    got = {};
    std::thread job([&] { event.send(hub); });
    // After the join the emitter has returned for certain, and the main thread can read the record
    // without racing the job.
    job.join();
    // A count of 0 shows that the handler did not run on the job thread; the call is still
    // waiting.
    QCOMPARE(got.calls, 0);
    // Delivers the queued calls of this thread at once, without an event loop or a timeout. The
    // null receiver means every object, and MetaCall limits it to queued calls.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCOMPARE(got.calls, 1);
    QCOMPARE(got.values, event.expected);
    QCOMPARE(got.thread, QThread::currentThread());
}

void TestFoundationHub::emitters_deliver_their_defaults() {
    EventHub hub;
    QObject page;
    QStringList got;
    // The list starts empty and the handler always stores two entries, so a comparison with two
    // empty texts also proves that the handler ran.
    hub.connect_to_on_settings([&](const QString& a, const QString& b) { got = {a, b}; });
    hub.on_settings();
    QCOMPARE(got, (QStringList{QString(), QString()}));
    hub.on_settings(QStringLiteral("cfg"));
    QCOMPARE(got, (QStringList{QStringLiteral("cfg"), QString()}));

    // Both variables start with values that are not the defaults, so the checks after the emit
    // cannot pass unless the handler overwrote them.
    QVariantList layers{1};
    QString title = QStringLiteral("unset");
    hub.connect_to_on_create_chart_tab([&](QObject* p, const QVariantList& l, const QString& t) {
        // On failure this leaves only the lambda, not the test slot. The assignments below are
        // then skipped, so the outer checks fail as well.
        QCOMPARE(p, &page);
        layers = l;
        title = t;
    });
    hub.on_create_chart_tab(&page);
    QVERIFY(layers.isEmpty());
    QCOMPARE(title, QString());
    // std::nullopt stands in for the layers so that the title after them can be given; the handler
    // still gets a list, an empty one.
    hub.on_create_chart_tab(&page, std::nullopt, QStringLiteral("T"));
    QVERIFY(layers.isEmpty());

    hub.connect_to_on_create_script_tab([&](QObject*, const QString& mode, const QString& code) {
        got = {mode, code};
    });
    hub.on_create_script_tab(&page);
    // The mode falls back to "python" and the code to an empty text when only the page is passed.
    QCOMPARE(got, (QStringList{QStringLiteral("python"), QString()}));

    // Starts as true because the expected default is false; the same idea gives the delay below
    // its starting value of -1.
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
        // The stored order is service, tab, address, suffix, tip, which makes the suffix entry 3
        // in the check further down.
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
    // Options that are not named keep their defaults, so a caller can set the suffix and the delay
    // without giving a region or a node.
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

    // Null steps are enough here, as only the number of entries is checked. Two entries must
    // arrive as two, without null ones being dropped.
    const HubStepList steps{nullptr, nullptr};
    HubStepList got_steps;
    hub.connect_on_replace_worksheet_page([&](int, const HubCloudNodePtr&, const HubConnConfPtr&,
                                              const HubEngConfPtr&, const HubSampleOptionsPtr&,
                                              const HubStepList& s, bool) { got_steps = s; });
    hub.on_replace_worksheet_page(4, nullptr, nullptr, nullptr, nullptr, steps);
    QCOMPARE(got_steps.size(), 2);

    // Begins with one entry, so it can only become empty if the hub delivers the empty list
    // instead of skipping the call.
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
    // The hub does not merge equal handlers: each connect adds its own connection, so one emit
    // with id 99 stores 99 twice.
    hub.connect_to_on_rename_tab(handler);
    // No tab exists in this test; the hub passes the id on without looking it up.
    hub.on_rename_tab(99, QStringLiteral("no such tab"));
    QCOMPARE(ids, (QList<int>{99, 99}));
}

void TestFoundationHub::handler_dies_with_its_receiver() {
    EventHub hub;
    int calls = 0;
    // Owned through a pointer so that it can be destroyed in the middle of the test while the hub
    // lives on.
    auto receiver = std::make_unique<QObject>();
    // The second argument ties the connection to the receiver's lifetime; the lambda itself has no
    // such link.
    hub.connect_to_on_display_tab([&calls](int) { ++calls; }, receiver.get());
    hub.on_display_tab(1);
    // Destroying a QObject ends its connections, so the emit of 2 finds no handler and the count
    // stays at 1 from the first emit.
    receiver.reset();
    hub.on_display_tab(2);
    QCOMPARE(calls, 1);
}

void TestFoundationHub::replace_from_job_thread_is_queued_to_gui_thread() {
    EventHub hub;
    QObject receiver; // lives on the GUI thread
    // Written by the job thread and read by the handler on the GUI thread, hence atomic.
    std::atomic<bool> emitter_returned{false};
    bool returned_before_handler = false;
    QThread* handler_thread = nullptr;
    int tab_id = 0;
    hub.connect_on_replace_worksheet_page(
        [&](int id, const HubCloudNodePtr&, const HubConnConfPtr&, const HubEngConfPtr&,
            const HubSampleOptionsPtr&, const HubStepList&, bool replicate) {
            // Would read false if the hub called the handler from inside the emitter, because the
            // job sets the flag only after the emit returns.
            returned_before_handler = emitter_returned;
            handler_thread = QThread::currentThread();
            // The sign carries the flag, so one number checks both arguments: id 7 with replicate
            // set becomes -7, and 0 still means that nothing ran.
            tab_id = replicate ? -id : id;
        },
        &receiver);
    std::thread job([&] {
        hub.on_replace_worksheet_page(7, nullptr, nullptr, nullptr, nullptr, {}, true);
        emitter_returned = true;
    });
    job.join();
    QCOMPARE(tab_id, 0); // nothing ran on the job thread
    // Processes events until the value matches or the time limit passes, and this is where the
    // queued call gets to run.
    QTRY_COMPARE(tab_id, -7);
    QVERIFY(returned_before_handler);
    QCOMPARE(handler_thread, QThread::currentThread());
}

void TestFoundationHub::empty_handler_is_refused() {
    EventHub hub;
    // The refusal comes at connect time as an exception, so an empty handler is not left to fail
    // at a later emit.
    QVERIFY_THROWS_EXCEPTION(quorvancore::TypeError, hub.connect_to_on_open_tutorial({}));
    hub.on_open_tutorial(); // nothing connected: nothing happens
}

QVN_TEST_CORE_MAIN(TestFoundationHub)
#include "test_foundation_hub.moc"
