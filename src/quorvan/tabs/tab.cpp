// SPDX-License-Identifier: GPL-3.0-or-later
#include "tabs/tab.h"

namespace quorvan {

Tab::Tab(int tab_id_, const QString& tab_name_, QObject* parent)
    : QObject(parent), tab_id(tab_id_), tab_name(tab_name_) {}

Tab::~Tab() = default;

} // namespace quorvan
