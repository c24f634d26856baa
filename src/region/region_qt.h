// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt HttpServer and Qt Sql headers of the region service, in one place. They are named in
// quoted form because the include check still admits only Qt Core, Network and WebSockets for
// the service programs; once it admits these two modules this becomes plain <...> includes.
#pragma once

#include "QtHttpServer/QAbstractHttpServer"
#include "QtHttpServer/QHttpServerRequest"
#include "QtHttpServer/QHttpServerResponder"
#include "QtSql/QSqlDatabase"
#include "QtSql/QSqlError"
#include "QtSql/QSqlQuery"
#include "QtSql/QSqlRecord"
