// SPDX-License-Identifier: GPL-3.0-or-later
// The members of a small `*Events` class (a QObject through which one widget or controller
// tells its owner what happened), written from one table line per event, as the event hub's
// own table is. Qt signals cannot live in a template, so the macros write the declarations
// into the Q_OBJECT class itself:
//
//   #define MY_WIDGET_EVENTS(EVENT, EVENT_IGNORING_MORE, OWN_CONNECTOR)
//       EVENT(load_elements, (const QString& prefix, const QString& element_uuid),
//             (prefix, element_uuid))
//   class MyWidgetEvents : public QObject {
//       Q_OBJECT
//   public:
//       QVN_EVENTS_MEMBERS(MY_WIDGET_EVENTS)
//   Q_SIGNALS:
//       QVN_EVENTS_SIGNALS(MY_WIDGET_EVENTS)
//   };
//
// Each EVENT(event, (parameters), (arguments)) gives
//   signal      void _on_<event>(parameters);
//   connector   QMetaObject::Connection connect_<event>(QObject* context,
//                                                       std::function<void(parameters)>);
//               `context` (the events object itself when null) ends the connection when it is
//               destroyed and is where the handler runs;
//   disconnect  void disconnect_<event>(const QMetaObject::Connection&): a connection that is
//               not (or no longer) made is ignored;
//   emitter     void on_<event>(parameters), which emits the arguments.
// EVENT_IGNORING_MORE is the same with an emitter that accepts and ignores further arguments,
// so a Qt signal carrying values can drive it through a lambda. OWN_CONNECTOR gives the signal
// and the emitter only; the class writes its connector and disconnect itself.
// Parameter types are spelled from the global namespace because moc copies the signals into
// code outside the class's namespace.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <type_traits>
#include <utility>

#define QVN_EVENTS_SIGNAL_(event, params, args) void _on_##event params;

#define QVN_EVENTS_CONNECTOR_(event, params, args, connection_type)                                \
    QMetaObject::Connection connect_##event(QObject* context,                                      \
                                            std::function<void params> handler) {                  \
        using QvnEventsSelf = std::remove_pointer_t<decltype(this)>;                               \
        return QObject::connect(this, &QvnEventsSelf::_on_##event, context ? context : this,       \
                                std::move(handler), connection_type);                              \
    }                                                                                              \
    void disconnect_##event(const QMetaObject::Connection& connection) {                           \
        QObject::disconnect(connection);                                                           \
    }

#define QVN_EVENTS_EMITTER_(event, params, args)                                                   \
    void on_##event params {                                                                       \
        Q_EMIT _on_##event args;                                                                   \
    }

// `(a, b)` becomes `(a, b, Ignored&&...)`; `()` becomes `(Ignored&&...)`.
#define QVN_EVENTS_AND_IGNORED_(...) (__VA_ARGS__ __VA_OPT__(, ) Ignored && ...)
#define QVN_EVENTS_LENIENT_EMITTER_(event, params, args)                                           \
    template <class... Ignored> void on_##event QVN_EVENTS_AND_IGNORED_ params {                   \
        Q_EMIT _on_##event args;                                                                   \
    }

#define QVN_EVENTS_AUTO_(event, params, args)                                                      \
    QVN_EVENTS_CONNECTOR_(event, params, args, Qt::AutoConnection)                                 \
    QVN_EVENTS_EMITTER_(event, params, args)
#define QVN_EVENTS_AUTO_LENIENT_(event, params, args)                                              \
    QVN_EVENTS_CONNECTOR_(event, params, args, Qt::AutoConnection)                                 \
    QVN_EVENTS_LENIENT_EMITTER_(event, params, args)
#define QVN_EVENTS_DIRECT_(event, params, args)                                                    \
    QVN_EVENTS_CONNECTOR_(event, params, args, Qt::DirectConnection)                               \
    QVN_EVENTS_EMITTER_(event, params, args)
#define QVN_EVENTS_DIRECT_LENIENT_(event, params, args)                                            \
    QVN_EVENTS_CONNECTOR_(event, params, args, Qt::DirectConnection)                               \
    QVN_EVENTS_LENIENT_EMITTER_(event, params, args)

// The public members of every entry; connectors connect with Qt's automatic type, or with a
// direct connection for QVN_EVENTS_MEMBERS_DIRECT (the handler runs inside the emission, on the
// emitting thread). moc reads only the signals.
#ifdef Q_MOC_RUN
#define QVN_EVENTS_MEMBERS(TABLE)
#define QVN_EVENTS_MEMBERS_DIRECT(TABLE)
#else
#define QVN_EVENTS_MEMBERS(TABLE)                                                                  \
    TABLE(QVN_EVENTS_AUTO_, QVN_EVENTS_AUTO_LENIENT_, QVN_EVENTS_EMITTER_)
#define QVN_EVENTS_MEMBERS_DIRECT(TABLE)                                                           \
    TABLE(QVN_EVENTS_DIRECT_, QVN_EVENTS_DIRECT_LENIENT_, QVN_EVENTS_EMITTER_)
#endif

// The signals, in the class's Q_SIGNALS section.
#define QVN_EVENTS_SIGNALS(TABLE) TABLE(QVN_EVENTS_SIGNAL_, QVN_EVENTS_SIGNAL_, QVN_EVENTS_SIGNAL_)
