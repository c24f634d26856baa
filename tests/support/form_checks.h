// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the form tests: layout contents as text, and a snapshot of every property
// that later code must find unchanged.
#pragma once

#include "support/qvn_test_gui.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QMap>
#include <QMetaEnum>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QTranslator>
#include <QWidget>

namespace form_checks {

inline QString policy_text(const QSizePolicy& p) {
    const QMetaEnum e = QMetaEnum::fromType<QSizePolicy::Policy>();
    return QString::fromLatin1(e.valueToKey(p.horizontalPolicy())) + QLatin1Char('/') +
           QString::fromLatin1(e.valueToKey(p.verticalPolicy())) + QLatin1Char(' ') +
           QString::number(p.horizontalStretch()) + QLatin1Char('/') +
           QString::number(p.verticalStretch());
}

// A widget or layout by its object name; a spacer by its size and policies.
inline QString describe_item(QLayoutItem* item) {
    if (QWidget* w = item->widget())
        return w->objectName();
    if (QLayout* l = item->layout())
        return l->objectName();
    if (QSpacerItem* s = item->spacerItem()) {
        const QSizePolicy p = s->sizePolicy();
        const QMetaEnum e = QMetaEnum::fromType<QSizePolicy::Policy>();
        return QStringLiteral("spacer %1x%2 %3/%4")
            .arg(s->sizeHint().width())
            .arg(s->sizeHint().height())
            .arg(QString::fromLatin1(e.valueToKey(p.horizontalPolicy())),
                 QString::fromLatin1(e.valueToKey(p.verticalPolicy())));
    }
    return QStringLiteral("?");
}

inline QStringList item_names(QLayout* layout) {
    QStringList names;
    for (int i = 0; i < layout->count(); ++i)
        names << describe_item(layout->itemAt(i));
    return names;
}

inline QList<int> item_alignments(QLayout* layout) {
    QList<int> alignments;
    for (int i = 0; i < layout->count(); ++i)
        alignments << int(layout->itemAt(i)->alignment());
    return alignments;
}

inline QList<int> margins_of(const QLayout* layout) {
    const QMargins m = layout->contentsMargins();
    return {m.left(), m.top(), m.right(), m.bottom()};
}

// Everything a form sets or a holder changes afterwards, per widget, as comparable text.
inline QMap<QString, QString> snapshot(QWidget* root) {
    QMap<QString, QString> shot;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        QStringList parts{w->windowTitle(), w->styleSheet(), w->font().toString(),
                          w->isHidden() ? QStringLiteral("hidden") : QStringLiteral("shown"),
                          policy_text(w->sizePolicy())};
        if (auto* label = qobject_cast<QLabel*>(w))
            parts << label->text() << QString::number(label->pixmap().cacheKey())
                  << QString::number(int(label->alignment()));
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            parts << button->text();
        shot.insert(w->objectName() + QLatin1Char('@') +
                        QString::fromLatin1(w->metaObject()->className()),
                    parts.join(QLatin1Char('|')));
    }
    return shot;
}

// Translates every text it is asked for, so a form that looks its texts up again shows it.
class TranslateEverything : public QTranslator {
public:
    TranslateEverything() { QCoreApplication::installTranslator(this); }
    ~TranslateEverything() override { QCoreApplication::removeTranslator(this); }
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char* = nullptr,
                      int = -1) const override {
        return QStringLiteral("translated ") + QString::fromUtf8(source);
    }
};

} // namespace form_checks
