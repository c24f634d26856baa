// SPDX-License-Identifier: GPL-3.0-or-later
// The web engine's side of one embedded view, in a module loaded with the first view: linked
// into the application, the engine's libraries would be loaded (and relocated) at every start.
// Only Qt types cross the boundary, so the module needs nothing of the system.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkCookie;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace quorvan {

class WebEngineParts {
public:
    virtual ~WebEngineParts() = default;

    // The view (a child of the parent given) on its own off-the-record profile.
    virtual QWebEngineView* view() const = 0;
    virtual QWidget* view_widget() const = 0;
    virtual QWebEngineProfile* profile() const = 0;
    // Every request gets header `name` with the value `value_for(url)` gives, unless empty.
    virtual void set_request_header(const QByteArray& name,
                                    std::function<QByteArray(const QUrl&)> value_for) = 0;
    virtual void set_cookie(const QNetworkCookie& cookie, const QUrl& origin) = 0;
    virtual void load(const QUrl& url) = 0;
};

// Loads the module once and builds the parts of a view under `parent`; `on_load_finished`
// gets each load's outcome. Throws SystemError with the loader's reason when the module cannot
// be loaded.
std::unique_ptr<WebEngineParts> make_web_engine_parts(QWidget* parent,
                                                      std::function<void(bool)> on_load_finished);

// The module's one entry point, by this name.
using WebEnginePartsFactory = WebEngineParts* (*)(QWidget* parent,
                                                  std::function<void(bool)> on_load_finished);
inline constexpr char WEB_ENGINE_PARTS_FACTORY[] = "qvn_make_web_engine_parts";

} // namespace quorvan
