// SPDX-License-Identifier: GPL-3.0-or-later
// The one way a link leaves the application for the desktop: the scheme is checked here, and
// the link goes to Qt's desktop services, or to the desktop's own opener where the platform
// plugin offers none.
#pragma once

class QUrl;

namespace quorvan {

enum class LinkScope {
    Web,     // http and https only: links found in texts the application did not write
    Desktop, // also mailto and file: the application's own pages, documents and mail links
};

// Opens `url` outside the application. A link of another scheme is refused with a warning in
// the application's log. True when the link was handed to an opener that took it.
bool open_link(const QUrl& url, LinkScope scope = LinkScope::Desktop);

} // namespace quorvan
