// SPDX-License-Identifier: GPL-3.0-or-later
#include "feedback/icon_store.h"

#include "platform/log_manager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPixmap>

#include <optional>
#include <utility>
#include <vector>

namespace quorvan {

using quorvancore::CloudRegionPtr;
using quorvancore::K8sRegion;
using quorvancore::LocalRegion;
using quorvancore::QVNConn;

namespace {

// The lookup lives in a function-local static, so it exists as soon as a caller asks for it,
// whatever the order of static initialisation. It starts empty, and an empty function selects the
// built-in QVNConnIcons::get_icon_path.
IconStore::ConnIconPathLookup& conn_icon_path_lookup() {
    static IconStore::ConnIconPathLookup lookup;
    return lookup;
}

// Qt's own engine decodes a file as it is added; this one waits until the icon is first asked
// for a picture, size or state, so icons that are not shown yet cost nothing at start.
class DeferredFileIconEngine : public QIconEngine {
public:
    // Stores the path and touches no file, so a wrong path shows at first use and not while
    // reset_icons() runs.
    explicit DeferredFileIconEngine(QString path) : path_(std::move(path)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // Painting goes straight to the inner icon and neither reads nor fills drawn_.
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // Asked without a ratio, Qt's icon draws for the application's: remembered under it,
        // apart from the pictures asked for with a ratio.
        const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        // The sign separates the two kinds of entry: at ratio 2 this call is remembered under -2,
        // and scaledPixmap() at scale 2 under 2. A changed application ratio changes the key as
        // well, so a picture made for ratio 1 is not handed out at ratio 2.
        return remembered_(size, mode, state, -ratio,
                           [&] { return icon().pixmap(size, mode, state); });
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return remembered_(size, mode, state, scale,
                           [&] { return icon().pixmap(size, scale, mode, state); });
    }
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override {
        // Remembered pictures come from the icon's former contents and could hide the new one, so
        // they go first. icon() then loads path_ if that has not happened yet, so the added
        // picture joins the file's own.
        drawn_.clear();
        icon().addPixmap(pixmap, mode, state);
    }
    void addFile(const QString& file_name, const QSize& size, QIcon::Mode mode,
                 QIcon::State state) override {
        drawn_.clear();
        icon().addFile(file_name, size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // The answer depends on the file, so asking loads it; testing many deferred icons for null
    // would give up the delay this class exists for.
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("QVNDeferredFileIconEngine"); }
    // Qt clones an engine when a QIcon that shares it is about to be changed. The copy takes over
    // the loaded icon through QIcon's implicit sharing, or loads path_ itself later if icon_ is
    // still empty. Its drawn_ starts empty and refills as pictures are asked for.
    QIconEngine* clone() const override {
        auto* copy = new DeferredFileIconEngine(path_);
        copy->icon_ = icon_;
        return copy;
    }

private:
    // A grid header draws the same few icons at every repaint: Qt's engine builds a cache key
    // and looks it up each time, this remembers the last pictures it gave.
    template <typename Make>
    QPixmap remembered_(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale,
                        Make make) {
        for (const Drawn& d : drawn_)
            if (d.size == size && d.mode == mode && d.state == state && d.scale == scale)
                return d.pixmap;
        QPixmap made = make();
        // Making room before adding keeps the vector at kDrawnKept entries or fewer. The entry
        // added longest ago goes, and a hit does not move an entry back: with four held, a fifth
        // combination drops the first even if it was just used.
        if (drawn_.size() >= kDrawnKept)
            drawn_.erase(drawn_.begin());
        drawn_.push_back({size, mode, state, scale, made});
        return made;
    }

    // The one place where the file is loaded; the other methods reach the picture through here.
    // icon_ is filled before addFile() runs, so a path that yields no picture is not added again
    // on the next call.
    QIcon& icon() {
        if (!icon_) {
            icon_.emplace();
            icon_->addFile(path_);
        }
        return *icon_;
    }

    // All four fields beside the picture form the key; leaving one out of the comparison would
    // return a picture of the wrong size, mode, state or scale.
    struct Drawn {
        QSize size;
        QIcon::Mode mode;
        QIcon::State state;
        qreal scale;
        QPixmap pixmap;
    };
    static constexpr size_t kDrawnKept = 4;

    const QString path_;
    std::optional<QIcon> icon_;
    std::vector<Drawn> drawn_;
};

// The QIcon takes ownership of the engine, so nothing here deletes it.
QIcon icon_from_file(const char* path) {
    return QIcon(new DeferredFileIconEngine(QString::fromLatin1(path)));
}

} // namespace

IconStore::IconStore() = default;

log_manager::Logger& IconStore::logger() {
    return log_manager::get_logger(log_manager::Log::APP);
}

void IconStore::reset_icons() {
    logger().debug(QStringLiteral("Resetting icons"));
    // The application's own icons take the file directly; the others are decoded only when
    // first drawn.
    eager_icons_[eager_quorvan_icon] = QIcon(QStringLiteral(":/rc/img/quorvan_32_32.png"));
    eager_icons_[eager_quorvan_mini_icon] = QIcon(QStringLiteral(":/rc/img/mini/quorvan.png"));
    // Counts through the list in step with EagerIndex, as both expand the same macro in the same
    // order.
    int index = 0;
// Positions 0 and 1 are the two application icons set above, so the test skips them and open_icon
// at 2 is the first one built here. An empty dark path has a zero first character and falls back
// to the light file: in dark mode txt_icon takes abc_dark.png, while open_icon keeps open.png.
#define QVN_BUILD_EAGER(name, light, dark)                                                         \
    if (index > eager_quorvan_mini_icon)                                                           \
        eager_icons_[index] = icon_from_file(*dark && is_dark_mode ? dark : light);                \
    ++index;
    QVN_EAGER_ICONS(QVN_BUILD_EAGER)
#undef QVN_BUILD_EAGER
    for (std::optional<QIcon>& cached : lazy_cache_)
        cached.reset();
    // Set last, so if the first reset throws part way, named reads go on throwing and do not
    // return half-built icons.
    was_reset_ = true;
}

QIcon IconStore::eager_(int index, const char* name) const {
    if (!was_reset_)
        throw quorvancore::SystemError(
            QStringLiteral("Icon store has no icon %1 before its first reset")
                .arg(QLatin1String(name)));
    // The copy shares its engine with the stored icon, so a file decoded for one holder serves the
    // others too.
    return eager_icons_[index];
}

QIcon IconStore::lazy_(int index, const char* name, const char* light, const char* dark) const {
    if (!was_reset_)
        throw quorvancore::SystemError(
            QStringLiteral("Icon store has no icon %1 before its first reset")
                .arg(QLatin1String(name)));
    // A reference into the mutable cache, so filling it below stores the icon even though this
    // method is const.
    std::optional<QIcon>& cached = lazy_cache_[index];
    if (!cached)
        cached = icon_from_file(*dark && is_dark_mode ? dark : light);
    return *cached;
}

// For open_icon this defines open_icon(), which returns eager_(eager_open_icon, "open_icon"); the
// lazy twin below also passes both paths, since its icon may still have to be built.
#define QVN_DEFINE_EAGER(name, light, dark)                                                        \
    QIcon IconStore::name() const {                                                                \
        return eager_(eager_##name, #name);                                                        \
    }
QVN_EAGER_ICONS(QVN_DEFINE_EAGER)
#undef QVN_DEFINE_EAGER

#define QVN_DEFINE_LAZY(name, light, dark)                                                         \
    QIcon IconStore::name() const {                                                                \
        return lazy_(lazy_##name, #name, light, dark);                                             \
    }
QVN_LAZY_ICONS(QVN_DEFINE_LAZY)
#undef QVN_DEFINE_LAZY

const QList<IconEntry>& IconStore::catalogue() {
    // Built once, on the first call. Each expansion ends in a comma, so the two lists join into
    // one initialiser. The lambdas capture nothing, which lets them convert to the plain function
    // pointer in IconEntry.
    static const QList<IconEntry> entries = {
#define QVN_EAGER_ENTRY(name, light, dark)                                                         \
    IconEntry{#name, light, dark, IconLoad::Eager,                                                 \
              [](const IconStore& store) { return store.name(); }},
#define QVN_LAZY_ENTRY(name, light, dark)                                                          \
    IconEntry{#name, light, dark, IconLoad::Lazy,                                                  \
              [](const IconStore& store) { return store.name(); }},
        QVN_EAGER_ICONS(QVN_EAGER_ENTRY) QVN_LAZY_ICONS(QVN_LAZY_ENTRY)
#undef QVN_EAGER_ENTRY
#undef QVN_LAZY_ENTRY
    };
    return entries;
}

QIcon IconStore::_get_icon(const QString& path) {
    QIcon icon;
    // Only the Normal/Off picture is supplied; Qt derives the look of other modes, such as
    // Disabled, from it.
    icon.addPixmap(QPixmap(path), QIcon::Normal, QIcon::Off);
    return icon;
}

QIcon IconStore::_get_icon(const std::optional<QString>& path) {
    // Turns "no picture known" into an exception, so get_icon_by_conn_type() handles it in the
    // same catch block as a lookup that throws.
    if (!path)
        throw quorvancore::TypeError(QStringLiteral("An icon needs a picture path, got none"));
    return _get_icon(*path);
}

void IconStore::set_conn_icon_path_lookup(ConnIconPathLookup lookup) {
    conn_icon_path_lookup() = std::move(lookup);
}

std::optional<QIcon> IconStore::get_icon_by_conn_type(QVNConn conn_type) const {
    try {
        const ConnIconPathLookup& lookup = conn_icon_path_lookup();
        // An empty lookup falls back to the built-in table. A path that leads to no picture does
        // not throw, so the caller then gets an icon without image and not std::nullopt.
        const std::optional<QString> path =
            lookup ? lookup(conn_type) : quorvancore::QVNConnIcons::get_icon_path(conn_type);
        return _get_icon(path);
    } catch (...) {
        logger().warning(QStringLiteral("Icon not found for conn_type : ") + conn_type.name(),
                         {.exc_info = true});
        return std::nullopt;
    }
}

std::optional<QIcon> IconStore::get_icon_by_region(const CloudRegionPtr& region, bool large) const {
    if (!region)
        return std::nullopt;
    try {
        // `large` matters for this kind alone; a LocalRegion gets the same picture either way.
        // Another kind falls through to std::nullopt without a log line, as it does not count as a
        // failure.
        if (dynamic_cast<const K8sRegion*>(region.get()))
            return _get_icon(large ? QStringLiteral(":/rc/img/quorvan_50_50.png")
                                   : QStringLiteral(":/rc/img/quorvan_app_win.png"));
        if (dynamic_cast<const LocalRegion*>(region.get()))
            return _get_icon(QStringLiteral(":/rc/img/explorer_types/laptop.png"));
        return std::nullopt;
    } catch (...) {
        QString name;
        // Asking for the name may throw as well, and an exception leaving this handler would reach
        // the caller. Once the inner handler ends, the failure being handled is again the outer
        // one, which is the one to be logged.
        try {
            name = region->name();
        } catch (...) {
            name = QStringLiteral("<unnamed>");
        }
        logger().warning(QStringLiteral("Icon not found for region : ") + name, {.exc_info = true});
        return std::nullopt;
    }
}

void IconStore::release_icons() {
    // was_reset_ stays true, so an eager read after this returns an empty icon and does not throw.
    eager_icons_.fill(QIcon());
    for (std::optional<QIcon>& cached : lazy_cache_)
        cached.reset();
}

IconStore& icons_glbl() {
    static IconStore store;
    // Pixmaps must not outlive the application object, which ends before static objects do.
    static const bool released_at_exit = [] {
        // Qt runs this routine while the application object is being destroyed. The static
        // initialiser registers it once, however often icons_glbl() is called, and the store is
        // already constructed when the routine calls back in.
        qAddPostRoutine([] { icons_glbl().release_icons(); });
        return true;
    }();
    Q_UNUSED(released_at_exit);
    return store;
}

} // namespace quorvan
