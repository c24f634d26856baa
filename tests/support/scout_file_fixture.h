// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of the explorer's file sources share: files written for a case, a main window
// with the Explore tab's needs met, rows of a file tree found and clicked as a user clicks them,
// and (through region_desktop_fixture.h) a real region with its workers.
#pragma once

#include "quorvan/mainwin/mainwin_test_util.h"
#include "support/region_desktop_fixture.h"

#include "feedback/icon_store.h"
#include "mainwin/main_frame.h"
#include "outline/outline_model_storage.h"
#include "scout/scout_tab.h"
#include "scout/scout_tree_nav.h"
#include "tabs/tab_keeper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace qvn_test {

inline void make_file(const QString& path, const QByteArray& content, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    if (executable)
        QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser));
}

// A shown main window past its start-up, without the welcome screen; of its own size when
// `size` is empty.
inline std::unique_ptr<quorvan::MainWin> explore_main_win(QSize size = {1280, 800}) {
    quorvan::icons_glbl().reset_icons();
    auto win = make_main_win(true);
    qvn_test::skip_start_up_tasks(*win);
    win->turn_welcome_screen_off();
    if (size.isValid())
        win->resize(size);
    win->show();
    return win;
}

// The window's one Explore tab, opened (or shown again) as its command opens it.
inline quorvan::ScoutTab& explore_tab(quorvan::MainWin& win) {
    win.tab_keeper()->on_explore2();
    return *win.tab_keeper()->single_explore2_tab();
}

inline QModelIndex tree_index(quorvan::scout::ScoutTreeNavWidget& tree, const QString& key) {
    const auto hit =
        tree.directory_model() ? tree.directory_model()->find_by_key(key) : std::nullopt;
    return hit ? *hit : QModelIndex();
}

// A real click (and a double click with `twice`) on the row of `key`.
inline void click_tree_row(quorvan::scout::ScoutTreeNavWidget& tree, const QString& key,
                           bool twice = false) {
    QTreeView* view = tree.navigate_tree_view;
    const QModelIndex i = tree_index(tree, key);
    QVERIFY2(i.isValid(), qPrintable(key));
    view->scrollTo(i);
    view->doItemsLayout();
    const QPoint p = view->visualRect(i).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
    if (twice)
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
}

} // namespace qvn_test
