// SPDX-License-Identifier: GPL-3.0-or-later
// Worker sizes that a region gains while the application runs: a real local region seeded
// with an image and no size, the Workers tab's Start New pressed through its toolbar action,
// the region's administrator adding sizes meanwhile, and the launch dialog that then offers
// them, without a restart.
// Reads the worker manager's and the Workers tab's private members through their probes.
#include "cloud_test_util.h"
#include "support/cloud_probe.h"
#include "support/log_capture.h"
#include "support/qvn_test_gui.h"
#include "support/screenshot.h"
#include "support/tab_probe.h"

#include "cloud/cloud_common.h"
#include "cloud/fleet_jobs.h"
#include "cloud/fleet_tab.h"
#include "foundation/app_prefs.h"
#include "tabs/tab_keeper.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace quorvan;
using namespace quorvancore;
using qvn_test::ModalCloser;
using qvn_test::RegionFixture;

namespace {

constexpr int kEnd = 90000; // safety bound for real regions, not a speed goal

const QString kLoading = QStringLiteral("Loading available Worker types for ");

// A region with its image but no size yet.
qvn_test::RegionFixtureOptions without_sizes() {
    return {.extra_settings = QJsonObject{{"types", QJsonArray()}}};
}

} // namespace

class TestCloudFleetTypes : public QObject {
    Q_OBJECT

    std::unique_ptr<qvn_test::CloudFleetFixture> fleet_;

    CloudAppManager& mgr() { return fleet_->mgr(); }
    FleetTab& tab() {
        fleet_->window().win->tab_keeper()->on_cloud();
        return *fleet_->window().win->tab_keeper()->single_fleet_tab();
    }
    // Start New as the tab's toolbar offers it.
    void press_start_new() {
        QAction* start_new = nullptr;
        for (const auto& action : TabProbe::tab_action_list(tab()))
            if (action->toolbar_action && action->toolbar_action->text() == "Start New")
                start_new = action->toolbar_action;
        QVERIFY(start_new && start_new->isEnabled());
        start_new->trigger();
    }
    // The sizes the cache holds for the region, by name.
    QStringList cached_sizes() {
        QStringList out;
        const auto types = CloudAppManagerProbe::get_instance_types(mgr(), fleet_->region());
        for (const auto& t : types.value_or(QList<std::shared_ptr<CloudInstanceTypeDef>>()))
            out << t->instance_type;
        return out;
    }
    bool add_size(const QString& json) {
        QByteArray out;
        const int code = RegionFixture::admin(fleet_->region_fixture().data_dir(),
                                              {"type", "add", "--json", json}, &out);
        return code == 0;
    }

private slots:
    void initTestCase() {
        fleet_ = std::make_unique<qvn_test::CloudFleetFixture>(
            QList<qvn_test::RegionFixtureOptions>{without_sizes()});
        QVERIFY(fleet_->start());
        app_prefs_glbl().set_confirmation_settings__remind_how_k8s_terminal_works(false);
        fleet_->open_window(fleet_->logins());
        QTRY_VERIFY_WITH_TIMEOUT(fleet_->region(), kEnd);
        // The start-up load found the image; the sizes stay unknown.
        QTRY_VERIFY_WITH_TIMEOUT(
            CloudAppManagerProbe::get_instance_templates(mgr(), fleet_->region()), kEnd);
        QVERIFY(cached_sizes().isEmpty());
        FleetTabProbe::cloud_region_combo(tab())->setCurrentIndex(1);
        QCOMPARE(FleetTabProbe::selected_region(tab())->hash_key(), fleet_->region()->hash_key());
    }

    void cleanupTestCase() {
        if (fleet_)
            fleet_->close();
        fleet_.reset();
    }

    // Start New before the region has sizes gives the notice; once the administrator added
    // two, pressing it again opens the dialog with both, in the application that ran
    // throughout.
    void start_new_offers_sizes_added_meanwhile() {
        const QString notice =
            kLoading + fleet_->region()->long_name() + "\n\nPlease retry in a moment. | ";
        {
            ModalCloser closer;
            press_start_new();
            QCOMPARE(closer.texts, QStringList{notice});
        }
        QVERIFY(add_size(R"({"instance_type": "medium", "default": true, "cpu_cores": 4,
                             "memory_gb": 16})"));
        QVERIFY(add_size(R"({"instance_type": "gpu-large", "cpu_cores": 8, "memory_gb": 64,
                             "gpu_cores": 1})"));

        QStringList offered;
        QStringList notices;
        bool pictured = false;
        const auto read_dialog = [&](QWidget* w) {
            auto* dialog = qobject_cast<K8sLaunchDialog*>(w);
            if (!dialog)
                return;
            auto* combo = w->findChild<QComboBox*>("instance_type_combo");
            for (int i = 0; combo && i < combo->count(); ++i)
                offered << combo->itemText(i);
            pictured = qvn_test::screenshot(dialog, "cloud_launch_dialog_after_new_sizes");
        };
        // Each press either opens the dialog or, while the sizes load, gives the notice again;
        // the load that a notice starts brings them.
        for (int press = 0; press < 20 && offered.isEmpty(); ++press) {
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), read_dialog);
            press_start_new();
            notices << closer.texts.filter(kLoading);
            if (offered.isEmpty())
                QTRY_VERIFY_WITH_TIMEOUT(!cached_sizes().isEmpty(), kEnd);
        }
        QCOMPARE(cached_sizes(), (QStringList{"medium", "gpu-large"}));
        QVERIFY2(offered.contains("medium") && offered.contains("gpu-large"),
                 qPrintable(offered.join(", ")));
        QVERIFY(pictured);
        // One notice at most: the load the first press started was too early to find sizes,
        // the next press loads them again.
        QVERIFY2(notices.size() <= 1, qPrintable(notices.join("\n")));
    }

    // Start New over cached sizes opens the dialog with them and loads nothing, however old
    // they are: a size the region added meanwhile waits for a load that a missing list starts.
    void start_new_over_cached_sizes_loads_nothing() {
        QCOMPARE(cached_sizes(), (QStringList{"medium", "gpu-large"}));
        // A load an earlier press or the region change started may still be asking the region
        // on a loaded machine; it would find the size added below.
        for (auto* job : fleet_->window().win->findChildren<GetInstanceTemplatesThread*>())
            QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), kEnd);
        QVERIFY(add_size(R"({"instance_type": "huge", "cpu_cores": 32, "memory_gb": 256})"));
        qvn_test::LogCapture log;
        QStringList offered;
        const auto read_dialog = [&](QWidget* w) {
            auto* combo = w->findChild<QComboBox*>("instance_type_combo");
            for (int i = 0; combo && i < combo->count(); ++i)
                offered << combo->itemText(i);
        };
        {
            ModalCloser closer(ModalCloser::key(Qt::Key_Escape), read_dialog);
            press_start_new();
            QCOMPARE(closer.texts.filter(kLoading), QStringList());
        }
        QVERIFY2(offered.contains("gpu-large") && !offered.contains("huge"),
                 qPrintable(offered.join(", ")));
        // A load would have been started, and logged, before the dialog opened.
        QCOMPARE(log.count(QStringLiteral("GetInstanceTemplatesThread")), 0);
        QCOMPARE(cached_sizes(), (QStringList{"medium", "gpu-large"}));
    }
};

QVN_TEST_MAIN(TestCloudFleetTypes)
#include "test_cloud_fleet_types.moc"
