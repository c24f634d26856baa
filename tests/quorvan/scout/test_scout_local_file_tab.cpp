// SPDX-License-Identifier: GPL-3.0-or-later
// The local files through the real Explore tab of a main window over a temporary HOME: a click
// on a CSV shows its preview, the proposed sampling and its row count, OK opens the worksheet;
// a PDF goes to the desktop's opener (a recording xdg-open first on PATH), a script never does
// and the user is told. Pictures of the tab, light and dark.
// Members past the public ones are read through the explorer's probe (scout_probe.h).
#include "support/qvn_test_gui.h"
#include "support/scout_file_fixture.h"
#include "support/scout_form_probe.h"
#include "support/scout_probe.h"

#include "feedback/icon_store.h"
#include "mainwin/main_frame.h"
#include "quorvan/mainwin/mainwin_test_util.h"
#include "scout/sample_options.h"
#include "scout/scout_common.h"
#include "scout/scout_local_file.h"
#include "scout/scout_panel.h"
#include "scout/scout_preview.h"
#include "scout/scout_tab.h"
#include "scout/scout_tree_nav.h"
#include "sdk/sources/sampling.h"
#include "tabs/tab_keeper.h"
#include "worksheet/worksheet_page.h"

#include "scout/ui_form_scout_preview_widget.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvan;
using namespace quorvan::scout;

namespace {

QByteArray store_orders() {
    QByteArray out = "order_id,store,amount\n";
    for (int i = 1; i <= 25; ++i)
        out += QByteArray::number(i) + ",Store " + QByteArray::number(i % 4) + "," +
               QByteArray::number(i * 7) + ".50\n";
    return out;
}

} // namespace

class TestScoutLocalFileTab : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWin> win_;
    QString data_;
    QTemporaryDir bin_; // holds the recording xdg-open
    QString record_;
    QByteArray saved_path_;

    QString data(const QString& name) const { return data_ + QLatin1Char('/') + name; }
    TabKeeper& keeper() { return *win_->tab_keeper(); }
    ScoutTab& tab() { return qvn_test::explore_tab(*win_); }
    std::shared_ptr<ScoutLocalFileConnMgr> local() {
        return std::dynamic_pointer_cast<ScoutLocalFileConnMgr>(
            ScoutTabProbe::current_conn_mgr(tab()));
    }
    ScoutTreeNavWidget& tree() { return *local()->tree_nav_widget_mgr->tree_nav_widget; }
    QModelIndex index_of(const QString& key) { return qvn_test::tree_index(tree(), key); }
    void click(const QString& key, bool twice = false) {
        qvn_test::click_tree_row(tree(), key, twice);
    }
    QStringList recorded() const {
        QFile f(record_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase() {
        data_ = QDir::homePath() + QStringLiteral("/quorvan/samples/data");
        QVERIFY(data_.contains(QLatin1String("qvn-test-home")));
        qvn_test::make_file(data(QStringLiteral("store_orders.csv")), store_orders());
        qvn_test::make_file(data(QStringLiteral("report.pdf")), "%PDF-1.4\n%%EOF\n");
        qvn_test::make_file(data(QStringLiteral("cleanup.sh")), "#!/bin/sh\nexit 0\n", true);
        // A program whatever its name says.
        qvn_test::make_file(data(QStringLiteral("summary.pdf.bin")), "#!/bin/sh\nexit 0\n", true);
        QVERIFY(bin_.isValid());
        record_ = bin_.path() + QStringLiteral("/opened.txt");
        qvn_test::make_file(bin_.path() + QStringLiteral("/xdg-open"),
                            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.toUtf8() + "'\n",
                            true);
        saved_path_ = qgetenv("PATH");
        qputenv("PATH", bin_.path().toUtf8() + ':' + saved_path_);
        win_ = qvn_test::explore_main_win();
    }
    void cleanupTestCase() {
        QTRY_VERIFY(!qvn_test::page_loading(*win_));
        win_.reset();
        qputenv("PATH", saved_path_);
    }

    // The main road: a click previews and proposes sampling, OK opens the worksheet.
    void a_csv_is_previewed_then_opened() {
        tab();
        const QString csv = data(QStringLiteral("store_orders.csv"));
        click(csv);
        ScoutConnBaseWidget& panel = *local()->conn_widget;
        QVERIFY(panel.preview_widget->isVisible());
        QAbstractItemModel* preview = form_of(*panel.preview_widget).table_view->model();
        QVERIFY(preview);
        QCOMPARE(preview->rowCount(), 25);
        QVERIFY(panel.sample_options_widget->isVisible());
        QCOMPARE(panel.sample_options_widget->get_selected_sample_options()->total_rows,
                 std::optional<qint64>(25));
        const QModelIndex rows =
            index_of(csv).siblingAtColumn(QVNDirectoryOutlineModel::COLUMN_INDEX_TOTAL_ROWS);
        QCOMPARE(rows.data().toString(), QStringLiteral("~25"));
        QCOMPARE(panel.selected_key_widget->selected_key(), csv);

        const auto before = keeper().tab_list().size();
        QTest::mouseClick(
            panel.action_buttons_widget->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                ->button(QDialogButtonBox::Ok),
            Qt::LeftButton);
        QCOMPARE(keeper().tab_list().size(), before + 1);
        auto* page = qobject_cast<WorksheetPage*>(keeper().get_current_tab());
        QVERIFY(page);
        QCOMPARE(page->tab_name(), QStringLiteral("store_orders"));
        QTRY_VERIFY(!qvn_test::page_loading(*win_));
    }

    // What the application cannot load goes to the desktop, unless it is a program.
    void other_files_go_to_the_desktop_unless_they_are_programs() {
        tab();
        const auto before = keeper().tab_list().size();
        click(data(QStringLiteral("report.pdf")), true);
        QTRY_COMPARE(recorded(), QStringList{data(QStringLiteral("report.pdf"))});
        for (const QString& program :
             {QStringLiteral("cleanup.sh"), QStringLiteral("summary.pdf.bin")}) {
            qvn_test::ModalCloser closer;
            click(data(program), true);
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen.first().text,
                     QStringLiteral("This file was not opened because it is a program or "
                                    "script:\n\n") +
                         data(program));
        }
        // OK takes the same road.
        {
            qvn_test::ModalCloser closer;
            click(data(QStringLiteral("cleanup.sh")));
            QTest::mouseClick(local()
                                  ->conn_widget->action_buttons_widget
                                  ->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                                  ->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
            QCOMPARE(closer.seen.size(), 1);
        }
        // The PDF once more, as a marker: an opener started for a program would have been
        // started before it, and its line would stand in the record too.
        const QString pdf = data(QStringLiteral("report.pdf"));
        click(pdf, true);
        QTRY_VERIFY_WITH_TIMEOUT(recorded().size() >= 2 && recorded().last() == pdf, 30000);
        QCOMPARE(recorded(), QStringList(2, pdf));
        QCOMPARE(keeper().tab_list().size(), before);
    }

    void pictures_of_the_tab() {
        for (const bool dark : {false, true}) {
            qvn_test::SchemeScope scheme(dark);
            // Widgets with style sheets take the palette when polished, as at a dark start.
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
            // The connections beside the file tree and the preview, as the user opens them.
            ScoutTabProbe::scout_panel(tab())->set_conn_tree_visibility(true);
            click(data(QStringLiteral("store_orders.csv")));
            QVERIFY(
                qvn_test::screenshot(win_.get(), dark ? QStringLiteral("scout_local_file_dark")
                                                      : QStringLiteral("scout_local_file_light")));
        }
    }
};

QVN_TEST_MAIN(TestScoutLocalFileTab)
#include "test_scout_local_file_tab.moc"
