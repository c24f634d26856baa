// SPDX-License-Identifier: GPL-3.0-or-later
// The members a `*Events` class gets from its table (foundation/event_hub_macros.h): moc sees
// the signals, each emitter reaches its handlers with its values, a lenient emitter drops what
// it is given beyond them, connections end by disconnect or with their context, and the
// connection type decides on which thread a handler runs.
#include "foundation/event_hub_macros.h"
#include "support/qvn_test_core.h"

#include <QPointer>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#define TEST_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)                                     \
    EVENT(load, (const QString& prefix, int depth), (prefix, depth))                               \
    EVENT(done, (), ())                                                                            \
    EVENT_IGNORING_MORE(picked, (const QString& name), (name))                                     \
    EVENT_IGNORING_MORE(cancelled, (), ())                                                         \
    OWN_CONNECTOR(chosen, (int index), (index))

class TestEvents : public QObject {
    Q_OBJECT
public:
    QVN_EVENTS_MEMBERS(TEST_EVENTS)

    // The class's own connector for its OWN_CONNECTOR entry.
    QMetaObject::Connection connect_chosen(std::function<void(int)> handler) {
        return connect(this, &TestEvents::_on_chosen, this, std::move(handler));
    }

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(TEST_EVENTS)
};

#define DIRECT_TEST_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR) EVENT(tick, (int n), (n))

class DirectTestEvents : public QObject {
    Q_OBJECT
public:
    QVN_EVENTS_MEMBERS_DIRECT(DIRECT_TEST_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(DIRECT_TEST_EVENTS)
};

#define AUTO_TEST_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR) EVENT(tick, (int n), (n))

class AutoTestEvents : public QObject {
    Q_OBJECT
public:
    QVN_EVENTS_MEMBERS(AUTO_TEST_EVENTS)

Q_SIGNALS:
    QVN_EVENTS_SIGNALS(AUTO_TEST_EVENTS)
};

class TestFoundationEvents : public QObject {
    Q_OBJECT
private slots:
    void moc_sees_every_signal_data() {
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("two values") << QByteArray("_on_load(QString,int)");
        QTest::newRow("no value") << QByteArray("_on_done()");
        QTest::newRow("lenient") << QByteArray("_on_picked(QString)");
        QTest::newRow("lenient, no value") << QByteArray("_on_cancelled()");
        QTest::newRow("own connector") << QByteArray("_on_chosen(int)");
    }
    void moc_sees_every_signal() {
        QFETCH(QByteArray, signature);
        const QMetaObject& meta = TestEvents::staticMetaObject;
        const int index = meta.indexOfSignal(signature.constData());
        QVERIFY2(index >= 0, signature.constData());
        QCOMPARE(meta.method(index).methodType(), QMetaMethod::Signal);
    }

    void emitters_reach_their_handlers() {
        TestEvents events;
        QObject context;
        QStringList seen;
        events.connect_load(&context, [&](const QString& prefix, int depth) {
            seen << prefix + QLatin1Char('/') + QString::number(depth);
        });
        events.connect_done(&context, [&] { seen << QStringLiteral("done"); });
        events.connect_picked(&context, [&](const QString& name) { seen << name; });
        events.connect_cancelled(&context, [&] { seen << QStringLiteral("cancelled"); });
        events.connect_chosen([&](int index) { seen << QString::number(index); });
        QSignalSpy loads(&events, &TestEvents::_on_load);

        events.on_load(QStringLiteral("data"), 2);
        events.on_done();
        // Lenient emitters take what a Qt signal carries and drop it.
        events.on_picked(QStringLiteral("orders.csv"), true, 7.5);
        events.on_cancelled(false);
        events.on_cancelled();
        events.on_chosen(3);

        QCOMPARE(seen,
                 (QStringList{"data/2", "done", "orders.csv", "cancelled", "cancelled", "3"}));
        QCOMPARE(loads.size(), 1);
        QCOMPARE(loads[0].at(0).toString(), QStringLiteral("data"));
        QCOMPARE(loads[0].at(1).toInt(), 2);
    }

    void connections_end_by_disconnect_or_with_their_context() {
        TestEvents events;
        int by_disconnect = 0, by_context = 0, without_context = 0;
        QObject keeper;
        const QMetaObject::Connection c = events.connect_done(&keeper, [&] { ++by_disconnect; });
        auto context = std::make_unique<QObject>();
        events.connect_done(context.get(), [&] { ++by_context; });
        // Without a context the events object itself is the context.
        QVERIFY(events.connect_done(nullptr, [&] { ++without_context; }));
        events.on_done();

        events.disconnect_done(c);
        events.disconnect_done(c);                         // already ended: ignored
        events.disconnect_done(QMetaObject::Connection()); // never made: ignored
        context.reset();
        events.on_done();

        QCOMPARE(by_disconnect, 1);
        QCOMPARE(by_context, 1);
        QCOMPARE(without_context, 2);
    }

    // A handler whose context lives on the GUI thread runs there when the automatic type is
    // asked for, and on the emitting thread inside the emission with the direct one.
    void the_connection_type_decides_the_handler_thread() {
        QObject context;
        AutoTestEvents auto_events;
        DirectTestEvents direct_events;
        std::atomic<QThread*> auto_thread{nullptr}, direct_thread{nullptr};
        std::atomic<int> auto_n{0}, direct_n{0};
        auto_events.connect_tick(&context, [&](int n) {
            auto_thread = QThread::currentThread();
            auto_n = n;
        });
        direct_events.connect_tick(&context, [&](int n) {
            direct_thread = QThread::currentThread();
            direct_n = n;
        });
        std::unique_ptr<QThread> emitter(QThread::create([&] {
            auto_events.on_tick(4);
            direct_events.on_tick(5);
        }));
        emitter->start();
        QVERIFY(emitter->wait(5000));
        QCOMPARE(direct_n.load(), 5);
        QCOMPARE(direct_thread.load(), emitter.get());
        QCOMPARE(auto_n.load(), 0); // queued until the GUI thread's loop runs
        QTRY_COMPARE(auto_n.load(), 4);
        QCOMPARE(auto_thread.load(), QThread::currentThread());
    }
};

QVN_TEST_CORE_MAIN(TestFoundationEvents)
#include "test_foundation_events.moc"
