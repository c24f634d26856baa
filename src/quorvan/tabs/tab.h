// SPDX-License-Identifier: GPL-3.0-or-later
// The abstract base of every tab page: an id that stays valid for the life of the tab list
// and a name.
#pragma once

#include <QObject>
#include <QString>

namespace quorvan {

class Tab : public QObject {
    Q_OBJECT
public:
    Tab(int tab_id, const QString& tab_name, QObject* parent = nullptr);
    ~Tab() override = 0;

    int tab_id;
    QString tab_name;
};

} // namespace quorvan
