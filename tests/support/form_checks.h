// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the form tests: layout contents as text, a snapshot of every property
// that later code must find unchanged, and a dialog's refusal of an input it will not take.
#pragma once

#include "support/qvn_test_gui.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMap>
#include <QMetaEnum>
#include <QPoint>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTranslator>
#include <QWidget>

namespace form_checks {

// A form's first rich-text document: one empty paragraph in the 13-pt body font.
inline void verify_empty_body_font_document(const QTextEdit* edit) {
    const QTextDocument* document = edit->document();
    QCOMPARE(document->blockCount(), 1);
    const QTextBlock block = document->firstBlock();
    QCOMPARE(block.text(), QString());
    QCOMPARE(block.blockFormat().topMargin(), 0.0);
    QCOMPARE(block.blockFormat().leftMargin(), 0.0);
    QCOMPARE(block.blockFormat().indent(), 0);
    const QTextCharFormat body = block.charFormat();
    QCOMPARE(body.fontPointSize(), 13.0);
    QCOMPARE(body.fontFamilies().toStringList(), QStringList{".AppleSystemUIFont"});
    QCOMPARE(body.fontWeight(), int(QFont::Normal));
    QVERIFY(!body.fontItalic());
    QCOMPARE(edit->toPlainText(), QString());
}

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

// Wraps every text it is asked for in "<" and ">", so a translated text shows, and records the
// context each was asked in.
class MarkingTranslator : public QTranslator {
public:
    mutable QStringList contexts;
    QString translate(const char* context, const char* source, const char* = nullptr,
                      int = -1) const override {
        contexts << QString::fromUtf8(context);
        return QStringLiteral("<") + QString::fromUtf8(source) + QStringLiteral(">");
    }
    bool isEmpty() const override { return false; }
};

// Row and column of `w` in the grid that holds it; (-1, -1) when none does.
inline QPoint cell(QGridLayout* grid, QWidget* w) {
    const int i = grid->indexOf(w);
    if (i < 0)
        return {-1, -1};
    int row, column, rs, cs;
    grid->getItemPosition(i, &row, &column, &rs, &cs);
    return {row, column};
}

// Empty when the shown dialog refuses to close on its present input every way a user or a caller
// can try (OK clicked, Return in `focus`, accept()) with OK disabled and `reason` as its tip;
// otherwise what went wrong.
inline QString refuses_to_close(QDialog& dialog, QPushButton* ok, QWidget* focus,
                                const QString& reason) {
    if (ok->isEnabled())
        return QStringLiteral("OK is enabled");
    if (ok->toolTip() != reason)
        return QStringLiteral("OK's tip is \"%1\", not \"%2\"").arg(ok->toolTip(), reason);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return QStringLiteral("the dialog was not shown");
    QTest::mouseClick(ok, Qt::LeftButton);
    QTest::keyClick(focus, Qt::Key_Return);
    dialog.accept();
    return dialog.isVisible() ? QString() : QStringLiteral("the dialog closed");
}

} // namespace form_checks
