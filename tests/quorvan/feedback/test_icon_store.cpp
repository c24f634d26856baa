// SPDX-License-Identifier: GPL-3.0-or-later
// The icon store: colour-scheme resets, lazy caching, connection-kind and region icons, and the
// pictures every named path points at.
#include "feedback/icon_store.h"
#include "sdk/cloud/api_k8s.h"
#include "sdk/cloud/cloud_def.h"
#include "sdk/core/core_def.h"
#include "support/qvn_test_gui.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

using namespace quorvan;
using quorvancore::QVNConn;

namespace {

// Pictures are compared premultiplied, the form a pixmap holds and is drawn from. Turning a
// pixmap back into straight alpha is not exact: Qt rounds halfway colours of semi-transparent
// pixels through the processor's approximate reciprocal, so the result differs between CPUs.
QImage normalised(const QImage& img) {
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Whether the icon draws exactly the picture at path (at the picture's own size, one device
// pixel per pixel whatever the screen's scale).
bool shows(const QIcon& icon, const QString& path) {
    // A picture that cannot be loaded gives a null image. Returning false there keeps a null icon
    // from comparing equal to a missing file.
    const QImage expected(path);
    if (expected.isNull())
        return false;
    return normalised(icon.pixmap(expected.size(), 1.0).toImage()) == normalised(expected);
}

// An empty dark_path means that one picture serves both schemes, so the light path is expected
// even when dark is true.
QString expected_path(const IconEntry& e, bool dark) {
    return QString::fromLatin1(dark && *e.dark_path ? e.dark_path : e.light_path);
}

// Linear search by name. The reference points into the catalogue itself, so it is valid for as
// long as the catalogue's storage is. An unknown name ends the process through qFatal, which is
// why nothing is returned after the loop.
const IconEntry& entry(const QString& name) {
    for (const IconEntry& e : IconStore::catalogue())
        if (QLatin1String(e.name) == name)
            return e;
    qFatal("no icon %s", qPrintable(name));
}

// An outside region kind the store does not know.
class OtherRegion : public quorvancore::CloudRegion {
public:
    QString hash_key() const override { return QStringLiteral("other"); }
    QString name() const override { return QStringLiteral("other"); }
    QString long_name() const override { return QStringLiteral("Other"); }
    QString short_name() const override { return QStringLiteral("other"); }
    QString cloud() const override { return QStringLiteral("other"); }
    QString to_text() const override { return QStringLiteral("OtherRegion"); }
};

} // namespace

class TestIconStore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void new_store_has_no_icons();
    void global_store();
    void reset_follows_scheme_data();
    void reset_follows_scheme();
    void lazy_icons_kept_until_reset();
    void pictures_follow_size_and_mode();
    void reset_replaces_everything();
    void get_icon_builds_fresh();
    void conn_type_icons_data();
    void conn_type_icons();
    void conn_type_failures_logged();
    void region_icons_data();
    void region_icons();
    void every_named_picture_loads_data();
    void every_named_picture_loads();
    void every_resource_decodes();

private:
    // Each test reads what the log gained since it began.
    qvn_test::LogCapture log_;
};

// Qt Test calls this before each test function and each data row, so log_.text() covers the
// current row alone and the checks for an empty log are not upset by earlier rows.
void TestIconStore::init() {
    log_.mark();
}

// The lookup is set through a static function, so a replacement outlives the store of the test
// that installed it. Clearing it here also works when a failed check has left
// conn_type_failures_logged() early.
void TestIconStore::cleanup() {
    IconStore::set_conn_icon_path_lookup({});
}

void TestIconStore::new_store_has_no_icons() {
    IconStore store;
    QVERIFY(store.is_dark_mode);
    // The names cover both ways of loading: txt_icon is built by the reset, table_mini_icon on its
    // first read. Either must throw a SystemError that names the icon, so that a read made too
    // early can be traced.
    for (const char* name : {"open_icon", "err_icon", "txt_icon", "table_mini_icon"}) {
        try {
            entry(QLatin1String(name)).read(store);
            QFAIL("an icon was read before the first reset");
        } catch (const quorvancore::SystemError& e) {
            QVERIFY2(e.text.contains(QLatin1String(name)), qPrintable(e.text));
        }
    }
    store.reset_icons();
    QVERIFY(!store.err_icon().isNull());
}

void TestIconStore::global_store() {
    // One store for the process; its pictures are dropped with the application at exit.
    IconStore& store = icons_glbl();
    // Equal addresses show that both calls return the same object. The next check expects the
    // initial dark flag, which holds because the other tests here work on stores of their own.
    QCOMPARE(&icons_glbl(), &store);
    QVERIFY(store.is_dark_mode);
    store.reset_icons();
    QVERIFY(shows(store.folder_mini_icon(), QStringLiteral(":/rc/img/mini/folder.png")));
    QVERIFY(shows(store.open_icon(), QStringLiteral(":/rc/img/toolbar/open.png")));
}

void TestIconStore::reset_follows_scheme_data() {
    QTest::addColumn<QString>("name");
    for (const IconEntry& e : IconStore::catalogue())
        QTest::newRow(e.name) << QString::fromLatin1(e.name);
}

void TestIconStore::reset_follows_scheme() {
    QFETCH(QString, name);
    const IconEntry& e = entry(name);
    IconStore store;
    // The second light pass shows that a reset also leads back from dark to light, and that
    // pictures cached during the dark pass are dropped.
    for (bool dark : {false, true, false}) {
        store.is_dark_mode = dark;
        store.reset_icons();
        // Read after the reset, so a lazy icon is built here under the scheme just set.
        const QIcon icon = e.read(store);
        QVERIFY2(shows(icon, expected_path(e, dark)),
                 qPrintable(name + (dark ? QStringLiteral(" dark") : QStringLiteral(" light"))));
        // A themed icon must actually differ between the schemes.
        if (*e.dark_path)
            QVERIFY(!shows(icon, expected_path(e, !dark)));
    }
}

void TestIconStore::lazy_icons_kept_until_reset() {
    IconStore store;
    store.is_dark_mode = false;
    store.reset_icons();
    const QIcon table = store.table_mini_icon();
    // cacheKey() identifies an icon's shared contents and is kept by copies. Equal keys mean that
    // the second read returned the cached icon, where a rebuilt one would have a new key even for
    // the same picture.
    QCOMPARE(store.table_mini_icon().cacheKey(), table.cacheKey());
    // The flag alone changes nothing already built, eager or lazy...
    store.is_dark_mode = true;
    // The word in the file name is the colour of the drawing, not the scheme: light mode uses
    // table_black, dark mode table_white. txt_icon had not been read before the flag changed, so
    // its picture must come from the reset.
    QVERIFY(shows(store.table_mini_icon(), QStringLiteral(":/rc/img/mini/table_black.png")));
    QVERIFY(shows(store.txt_icon(), QStringLiteral(":/rc/img/mini/abc.png")));
    // ...but an icon first read after it takes the new scheme.
    QVERIFY(
        shows(store.formula_math_icon(), QStringLiteral(":/rc/img/formula/calculator_light.png")));
    store.reset_icons();
    QVERIFY(store.table_mini_icon().cacheKey() != table.cacheKey());
    QVERIFY(shows(store.table_mini_icon(), QStringLiteral(":/rc/img/mini/table_white.png")));
    // A held icon keeps its picture.
    QVERIFY(shows(table, QStringLiteral(":/rc/img/mini/table_black.png")));
    // One picture, two accessors, two icons.
    QVERIFY(store.start_icon().cacheKey() != store.test_icon().cacheKey());
    // The pairs share a picture but must not share an icon, since reset_replaces_everything()
    // tracks each name by its own key.
    QVERIFY(store.bool_icon().cacheKey() != store.mini_check_icon().cacheKey());
}

// Asked again and again for a few sizes and modes, as a header asks at every repaint, an icon
// of the store draws what Qt's own icon of the same file draws for each.
void TestIconStore::pictures_follow_size_and_mode() {
    IconStore store;
    store.is_dark_mode = false;
    store.reset_icons();
    const QIcon icon = store.txt_icon();
    const QIcon plain(QStringLiteral(":/rc/img/mini/abc.png"));
    // The first round fills whatever the icon keeps per size and mode, the second asks again. A
    // picture kept under the wrong size or mode would then differ from the plain icon.
    for (int round = 0; round < 2; ++round)
        for (const QSize size : {QSize(16, 16), QSize(32, 32), QSize(8, 8)})
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
                const QImage drawn = icon.pixmap(size, 1.0, mode).toImage();
                QVERIFY(!drawn.isNull());
                QCOMPARE(normalised(drawn), normalised(plain.pixmap(size, 1.0, mode).toImage()));
            }
    // Shows that the comparisons above can tell modes apart: if Disabled and Normal drew alike, a
    // mix-up between them would pass unnoticed.
    QVERIFY(normalised(icon.pixmap(QSize(16, 16), 1.0, QIcon::Disabled).toImage()) !=
            normalised(icon.pixmap(QSize(16, 16), 1.0, QIcon::Normal).toImage()));
}

void TestIconStore::reset_replaces_everything() {
    IconStore store;
    store.reset_icons();
    QHash<QString, qint64> before;
    for (const IconEntry& e : IconStore::catalogue())
        before.insert(QLatin1String(e.name), e.read(store).cacheKey());
    // Inserting a name twice would overwrite its first entry and leave the hash smaller than the
    // catalogue, so equal sizes show that names are unique. The loop after it reads each icon
    // again and expects the key unchanged, whether eager or lazy.
    QCOMPARE(before.size(), IconStore::catalogue().size()); // every key distinct per name
    for (const IconEntry& e : IconStore::catalogue())
        QCOMPARE(e.read(store).cacheKey(), before.value(QLatin1String(e.name)));
    store.reset_icons();
    for (const IconEntry& e : IconStore::catalogue())
        QVERIFY2(e.read(store).cacheKey() != before.value(QLatin1String(e.name)), e.name);
    int eager = 0;
    for (const IconEntry& e : IconStore::catalogue())
        eager += e.load == IconLoad::Eager;
    // The comparison adds 1 for each eager entry, which gives 18 eager and 108 others, 126 in all.
    // Adding, removing or reclassifying an icon means changing these numbers.
    QCOMPARE(eager, 18);
    QCOMPARE(IconStore::catalogue().size() - eager, 108);
}

void TestIconStore::get_icon_builds_fresh() {
    const QString path = QStringLiteral(":/rc/img/toolbar/open.png");
    const QIcon a = IconStore::_get_icon(path);
    const QIcon b = IconStore::_get_icon(path);
    QVERIFY(a.cacheKey() != b.cacheKey());
    QVERIFY(shows(a, path));
    QVERIFY(
        IconStore::_get_icon(QStringLiteral(":/rc/img/no/such.png")).availableSizes().isEmpty());
    // A path that names no file still gives an icon, one without sizes, while a missing path is a
    // TypeError. Neither is logged at this level, as the next check shows; get_icon_by_conn_type()
    // does the logging for its own lookups.
    QVERIFY_THROWS_EXCEPTION(quorvancore::TypeError, IconStore::_get_icon(std::nullopt));
    QVERIFY(log_.text().isEmpty());
}

void TestIconStore::conn_type_icons_data() {
    QTest::addColumn<QVNConn>("conn");
    for (QVNConn c : QVNConn::all())
        QTest::newRow(qPrintable(c.name())) << c;
}

void TestIconStore::conn_type_icons() {
    QFETCH(QVNConn, conn);
    IconStore store; // never reset: these lookups need no named icon
    const auto a = store.get_icon_by_conn_type(conn);
    const auto b = store.get_icon_by_conn_type(conn);
    QVERIFY(a && b);
    // Different keys show that connection icons are built anew for each call and not cached like
    // the named ones.
    QVERIFY(a->cacheKey() != b->cacheKey());
    QVERIFY(shows(*a, quorvancore::QVNConnIcons::get_icon_path(conn)));
    QVERIFY(log_.text().isEmpty());
}

void TestIconStore::conn_type_failures_logged() {
    IconStore store;
    // The lookup's exception must not reach the caller. The store returns no icon and writes one
    // warning that holds the connection's name as well as the exception's type and text.
    IconStore::set_conn_icon_path_lookup([](QVNConn) -> std::optional<QString> {
        throw quorvancore::ValueError(QStringLiteral("no table"));
    });
    QVERIFY(!store.get_icon_by_conn_type(QVNConn::S3));
    QString log = log_.text();
    QCOMPARE(log.count(QStringLiteral("Icon not found for conn_type : S3")), 1);
    QVERIFY(log.contains(QStringLiteral("WARNING")));
    QVERIFY2(log.contains(QStringLiteral("ValueError: no table")), qPrintable(log));

    // Moves the mark past the S3 warning, so the count of one below belongs to HIVE alone.
    log_.mark();
    // A lookup that finds nothing ends the same way as one that throws. The log names TypeError,
    // the type _get_icon() throws when it is given no path.
    IconStore::set_conn_icon_path_lookup([](QVNConn) { return std::optional<QString>(); });
    QVERIFY(!store.get_icon_by_conn_type(QVNConn::HIVE));
    log = log_.text();
    QCOMPARE(log.count(QStringLiteral("Icon not found for conn_type : HIVE")), 1);
    QVERIFY2(log.contains(QStringLiteral("TypeError")), qPrintable(log));
}

void TestIconStore::region_icons_data() {
    QTest::addColumn<quorvancore::CloudRegionPtr>("region");
    QTest::addColumn<bool>("large");
    QTest::addColumn<QString>("path"); // "" for none
    const auto k8s =
        std::make_shared<quorvancore::K8sRegion>(std::make_shared<quorvancore::K8sConfig>(
            quorvancore::K8sConfigInit{.host_url = QStringLiteral("https://r.example"),
                                       .email = QStringLiteral("a@b.c"),
                                       .refresh_token = {},
                                       .username = {}}));
    const quorvancore::CloudRegionPtr local = quorvancore::CloudRegions::get_local_region();
    QTest::newRow("k8s small") << quorvancore::CloudRegionPtr(k8s) << false
                               << ":/rc/img/quorvan_app_win.png";
    QTest::newRow("k8s large") << quorvancore::CloudRegionPtr(k8s) << true
                               << ":/rc/img/quorvan_50_50.png";
    QTest::newRow("local small") << local << false << ":/rc/img/explorer_types/laptop.png";
    QTest::newRow("local large") << local << true << ":/rc/img/explorer_types/laptop.png";
    QTest::newRow("none") << quorvancore::CloudRegionPtr() << true << "";
    QTest::newRow("other kind") << quorvancore::CloudRegionPtr(std::make_shared<OtherRegion>())
                                << false << "";
}

void TestIconStore::region_icons() {
    QFETCH(quorvancore::CloudRegionPtr, region);
    QFETCH(bool, large);
    QFETCH(QString, path);
    IconStore store;
    const auto icon = store.get_icon_by_region(region, large);
    // An empty path in the row stands for "no icon", so the two must agree before a picture is
    // compared. The null region and the unknown kind both end here, and unlike a failed connection
    // lookup they leave the log empty.
    QCOMPARE(icon.has_value(), !path.isEmpty());
    if (icon) {
        QVERIFY(shows(*icon, path));
        QVERIFY(store.get_icon_by_region(region, large)->cacheKey() != icon->cacheKey());
    }
    QVERIFY(log_.text().isEmpty());
}

void TestIconStore::every_named_picture_loads_data() {
    QTest::addColumn<QString>("path");
    // A set, because several catalogue entries can share a picture and each file needs just one
    // row.
    QSet<QString> paths;
    for (const IconEntry& e : IconStore::catalogue()) {
        paths.insert(QString::fromLatin1(e.light_path));
        if (*e.dark_path)
            paths.insert(QString::fromLatin1(e.dark_path));
    }
    for (QVNConn c : QVNConn::all())
        paths.insert(quorvancore::QVNConnIcons::get_icon_path(c));
    // Regions, message boxes, the application and the welcome page name these directly.
    for (const char* p :
         {":/rc/img/quorvan_50_50.png", ":/rc/img/quorvan_app_win.png", ":/rc/img/quorvan_app.png",
          ":/rc/img/explorer_types/laptop.png", ":/rc/img/information.png", ":/rc/img/question.png",
          ":/rc/img/toolbar/checked.png", ":/rc/img/welcome/title.png",
          ":/rc/img/welcome/titleDark.png", ":/rc/img/welcome/bg.png",
          ":/rc/img/welcome/bgDark.png", ":/rc/img/welcome/explore.png",
          ":/rc/img/welcome/analyze.png", ":/rc/img/welcome/prepare.png",
          ":/rc/img/welcome/model.png", ":/rc/img/welcome/deploy.png"})
        paths.insert(QString::fromLatin1(p));
    QStringList sorted = paths.values();
    // QSet has no fixed order and can differ from run to run; sorting keeps the rows in a stable
    // order.
    sorted.sort();
    for (const QString& p : sorted)
        QTest::newRow(qPrintable(p)) << p;
}

void TestIconStore::every_named_picture_loads() {
    QFETCH(QString, path);
    // Checked apart from decoding, so that a missing file and an unreadable one fail on different
    // lines.
    QVERIFY(QFile::exists(path));
    const QImage img(path);
    QVERIFY(!img.isNull());
    QVERIFY(img.width() >= 16 && img.height() >= 16);
}

void TestIconStore::every_resource_decodes() {
    QDirIterator it(QStringLiteral(":/rc/img"), QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QImageReader reader(path);
        // Walks all files below the folder, including those no icon names. A file there that is
        // not a readable picture fails the test.
        QVERIFY2(reader.canRead(), qPrintable(path));
        QVERIFY2(!reader.read().isNull(),
                 qPrintable(path + QStringLiteral(": ") + reader.errorString()));
        ++count;
    }
    // Without this, a resource folder that was not built in would give an empty walk and a pass.
    QVERIFY(count > 0);
}

QVN_TEST_MAIN(TestIconStore)
#include "test_icon_store.moc"
