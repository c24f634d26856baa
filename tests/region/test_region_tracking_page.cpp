// SPDX-License-Identifier: GPL-3.0-or-later
// A real quorvan-region with two experiment services: builds post runs (a parent with its child,
// a run whose parameter is markup) and a model version, then a console session opens the
// service's tracking page. The page and its data answer only with a session, the data holds the
// service's own experiments, runs and the region's models, a child run hangs only under a run of
// its own experiment, and the page drawn by a real web engine shows the runs and models the
// links ask for, markup as text.
#include "support/http_call.h"
#include "support/qvn_test_core.h"
#include "support/region_fixture.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

using qvn_test::RegionFixture;

namespace {

using Reply = qvn_test::HttpReply;
using qvn_test::http_call;

// What the page shows: its title, note, table heads and the cells of each row.
struct Shown {
    // An empty title marks a page that shown() never saw finished, so a test can tell it from a
    // page drawn with empty tables.
    QString title;
    QString note;
    QStringList heads;
    QList<QStringList> rows;
    // Minus one means nothing was read, so a comparison with 0 passes only when the page itself
    // reported that it holds no img element.
    int images = -1;
    // Looks a cell up by its column's head, so tests don't depend on column order. Out of range is
    // harmless: an unknown head gives indexOf -1, and value() then returns an empty string, as it
    // does for a missing row. Check heads first where an empty cell is a legal answer.
    QString cell(int row, const QString& head) const {
        return rows.value(row).value(heads.indexOf(head));
    }
};

// "done" once the page has drawn its current fragment from its data.
const char* const READ_PAGE = R"JS((() => {
  const title = document.getElementById('title');
  if (!title || document.body.dataset.shown !== location.hash) return JSON.stringify({done: false});
  return JSON.stringify({done: true, title: title.textContent,
    note: document.getElementById('note').textContent,
    heads: Array.from(document.querySelectorAll('#view th')).map(th => th.textContent),
    rows: Array.from(document.querySelectorAll('#view tbody tr')).map(
        tr => Array.from(tr.cells).map(td => td.textContent)),
    images: document.querySelectorAll('img').length});
})())JS";

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one region that
// initTestCase fills once. The tests on data and pages compare whole lists of runs, so the slot
// that posts a further run, child_runs_need_a_parent_of_their_experiment, has to stay behind them.
// Put before them, its accepted run would turn up as an extra id in the data and an extra child
// row on the page.
class TestRegionTrackingPage : public QObject {
    Q_OBJECT
    RegionFixture region_{
        {.extra_settings =
             QJsonObject{{"experiment_services",
                          QJsonArray{QJsonObject{{"key", "exp-main"}, {"name", "Experiments"}},
                                     QJsonObject{{"key", "exp-2"}, {"name", "Other"}}}}}}};
    // Bearer token of the plain user, for the API calls that post runs and model versions. The
    // tracking page and its data are asked for with cookie_ instead.
    QString token_;
    QByteArray cookie_;
    // Ids the region hands out while initTestCase posts the runs. They are 0 until then, which is
    // why the data rows name them by placeholders such as {first} and not by number.
    qint64 churn_exp_ = 0, prices_exp_ = 0;
    qint64 first_ = 0, child_ = 0, second_ = 0, prices_run_ = 0;
    // Taken as HTML, this value would add an img element whose failed load sets the document's
    // title to x. The page test looks for both traces: the count of images and the browser's
    // title.
    static inline const QString MARKUP =
        QStringLiteral("<img src=x onerror=\"document.title='x'\">");
    // The tags in the name make it a second probe for markup: it must come back letter for letter
    // in the data, in the page's heading and in the experiment list.
    static inline const QString CHURN = QStringLiteral("churn <b>runs</b>");

    QString url(const QString& path) const { return region_.host_url() + path; }

    // Posts a run as a worker's build does; the reply's JSON.
    Reply post_run(const QString& svc, const QJsonObject& body) {
        return http_call("POST", url("/api/v1/experiments/" + svc + "/runs"),
                         QJsonDocument(body).toJson(QJsonDocument::Compact),
                         {{"Authorization", "Bearer " + token_.toLatin1()}});
    }

    // What the page shows once it has drawn its fragment; empty when it never did.
    static Shown shown(QWebEnginePage& page) {
        // Reads the page again and again, because the load, the fetch of the data and the drawing
        // all finish at times the test can't know. With at least 100 ms between 300 tries, a slow
        // page gets 30 seconds or more before the empty result is returned.
        Shown out;
        for (int i = 0; i < 300; ++i) {
            QString result;
            bool answered = false;
            // The call returns before the script has run; its result is delivered later through
            // the event loop. The script answers with JSON text, so one string carries the whole
            // table across.
            page.runJavaScript(QString::fromLatin1(READ_PAGE), [&](const QVariant& v) {
                result = v.toString();
                answered = true;
            });
            // qWait turns the event loop, without which the callback would not arrive. The wait
            // for one answer ends after about ten seconds, 200 times 50 ms.
            for (int w = 0; w < 200 && !answered; ++w)
                QTest::qWait(50);
            // No answer leaves an empty string, which parses to an empty object. Its "done" is
            // then false and the page is simply asked again.
            const QJsonObject o = QJsonDocument::fromJson(result.toUtf8()).object();
            if (o.value("done").toBool()) {
                out.title = o.value("title").toString();
                out.note = o.value("note").toString();
                for (const QJsonValue& h : o.value("heads").toArray())
                    out.heads << h.toString();
                for (const QJsonValue& r : o.value("rows").toArray()) {
                    QStringList cells;
                    for (const QJsonValue& c : r.toArray())
                        cells << c.toString();
                    out.rows << cells;
                }
                out.images = o.value("images").toInt();
                return out;
            }
            QTest::qWait(100);
        }
        // Still the default Shown: no title, no rows, and images at -1. A caller's checks fail on
        // it instead of taking it for an empty page.
        return out;
    }

    // A browser profile of its own holding the console session.
    void sign_in(QWebEngineProfile& profile) {
        // The cookie names no domain, so the URL handed to setCookie below ties it to the region's
        // host. This has to happen before the page is loaded, or the first request goes out
        // without a session.
        QNetworkCookie cookie("qvn_console_session", cookie_);
        cookie.setHttpOnly(true);
        // The root path makes the browser send the cookie with the page's request and with the
        // page's own request for its data.
        cookie.setPath(QStringLiteral("/"));
        profile.cookieStore()->setCookie(cookie, QUrl(region_.host_url()));
    }

private slots:
    // Each step needs the one before: the token comes from the login, the session from the token,
    // and the child run from its parent's id. If a check fails here, Qt Test skips the test
    // functions, so they can count on all the ids being set.
    void initTestCase() {
        QVERIFY(region_.start());
        const Reply login =
            http_call("POST", url("/api/v1/auth/login"),
                      QJsonDocument(QJsonObject{{"email", RegionFixture::PLAIN_EMAIL},
                                                {"password", RegionFixture::PASSWORD}})
                          .toJson());
        token_ = login.json().value("access_token").toString();
        QVERIFY(!token_.isEmpty());
        const Reply session = http_call("POST", url("/api/v1/console/session"), "{}",
                                        {{"Authorization", "Bearer " + token_.toLatin1()}});
        // The session's value is read from the reply's JSON, where it stands under the cookie's
        // own name. Tests then put it into a Cookie header or a browser profile themselves.
        cookie_ = session.json().value("qvn_console_session").toString().toLatin1();
        QVERIFY(!cookie_.isEmpty());

        // The run with the markup parameter, which later serves as the parent. It is also the one
        // given a model_uri, so the data test can see that the path comes through unchanged.
        Reply r = post_run("exp-main",
                           {{"experiment_name", CHURN},
                            {"params", QJsonObject{{"User", MARKUP}, {"model_name", "churn"}}},
                            {"metrics", QJsonObject{{"score", 0.91}}},
                            {"model_uri", "/home/ubuntu/models/churn/v1"}});
        QCOMPARE(r.status, 201);
        churn_exp_ = r.json().value("experiment_id").toInteger();
        first_ = r.json().value("run_id").toInteger();
        // The child has no User parameter, which is why its cell in that column is expected to be
        // empty on the page. Its score equals the parent's.
        r = post_run("exp-main", {{"experiment_name", CHURN},
                                  {"parent_run_id", first_},
                                  {"params", QJsonObject{{"final_model", "dt"}}},
                                  {"metrics", QJsonObject{{"score", 0.91}}}});
        QCOMPARE(r.status, 201);
        child_ = r.json().value("run_id").toInteger();
        // Same experiment name, so this run joins the first one's experiment. Its score of 0.8 and
        // its user differ from the first run's, so swapped rows show up in the column checks.
        r = post_run("exp-main", {{"experiment_name", CHURN},
                                  {"params", QJsonObject{{"User", "ana"}, {"model_name", "churn"}}},
                                  {"metrics", QJsonObject{{"score", 0.8}}}});
        QCOMPARE(r.status, 201);
        second_ = r.json().value("run_id").toInteger();
        r = post_run("exp-main",
                     {{"experiment_name", "prices"}, {"params", QJsonObject{{"User", "ana"}}}});
        QCOMPARE(r.status, 201);
        prices_exp_ = r.json().value("experiment_id").toInteger();
        prices_run_ = r.json().value("run_id").toInteger();
        // Two names must give two experiments. Were the ids equal, the checks that runs stay apart
        // by experiment would prove nothing.
        QVERIFY(prices_exp_ != churn_exp_);
        // This run goes to the other service. Its experiment must be absent from exp-main's data,
        // which the whole-list comparison of names there would show.
        QCOMPARE(post_run("exp-2", {{"experiment_name", "elsewhere"}}).status, 201);

        // The model is not created by this suite; the first one listed under the prefix is taken.
        // If the list is empty, at(0) and the lookups after it end in 0, which the check below
        // turns into a failure.
        const Reply models = http_call("GET", url("/api/v1/models?prefix_key=team"), {},
                                       {{"Authorization", "Bearer " + token_.toLatin1()}});
        const qint64 churn_model = QJsonDocument::fromJson(models.body)
                                       .array()
                                       .at(0)
                                       .toObject()
                                       .value("model_id")
                                       .toInteger();
        QVERIFY(churn_model > 0);
        // The deployment key given here is what the data later reports as the version's source,
        // and what the models page shows in its Source column.
        QCOMPARE(http_call("POST",
                           url(QStringLiteral("/api/v1/models/%1/versions").arg(churn_model)),
                           R"({"deployment_key": "dep-1"})",
                           {{"Authorization", "Bearer " + token_.toLatin1()}})
                     .status,
                 201);
    }

    void page_and_data_need_a_session_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("cookie"); // "good", "forged" or none
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expect"); // the Location, or what the body holds
        // The page's path is percent-encoded inside next. The same string is compared with the
        // Location header and then fetched as it stands, so it has to be both the exact header and
        // a valid request path.
        const QString login = "/login/quorvan_ai?next=%2Fexperiments%2Fexp-main%2F";
        QTest::newRow("page") << "/experiments/exp-main/"
                              << "good" << 200
                              << "data-source=\"/experiments/exp-main/api/tracking\"";
        QTest::newRow("page without the slash") << "/experiments/exp-main"
                                                << "good" << 200 << "<title>Experiments</title>";
        QTest::newRow("page, no session") << "/experiments/exp-main/"
                                          << "" << 302 << login;
        QTest::newRow("page, forged session") << "/experiments/exp-main/"
                                              << "forged" << 302 << login;
        QTest::newRow("data") << "/experiments/exp-main/api/tracking"
                              << "good" << 200 << "\"experiments\"";
        // Where the page sends a visitor without a session to the login form, the data answers 401
        // with an error in its body, which the page's script can report.
        QTest::newRow("data, no session") << "/experiments/exp-main/api/tracking"
                                          << "" << 401 << "unauthorized";
        QTest::newRow("data, forged session") << "/experiments/exp-main/api/tracking"
                                              << "forged" << 401 << "unauthorized";
        // The session is good in the rows that expect 404, so the answer is about the path and not
        // about the login.
        QTest::newRow("unknown service") << "/experiments/nope/"
                                         << "good" << 404 << "No such experiment service";
        QTest::newRow("unknown service's data") << "/experiments/nope/api/tracking"
                                                << "good" << 404 << "No such experiment service";
        QTest::newRow("other path") << "/experiments/exp-main/api/other"
                                    << "good" << 404 << "not_found";
    }
    void page_and_data_need_a_session() {
        QFETCH(QString, path);
        QFETCH(QString, cookie);
        QFETCH(int, status);
        QFETCH(QString, expect);
        // An empty cookie column leaves this list empty, so the request carries no Cookie header
        // at all, which is a different case from a forged value.
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (cookie == QLatin1String("good"))
            headers << std::pair<QByteArray, QByteArray>("Cookie",
                                                         "qvn_console_session=" + cookie_);
        else if (cookie == QLatin1String("forged"))
            headers << std::pair<QByteArray, QByteArray>("Cookie", "qvn_console_session=forged");
        const Reply r = http_call("GET", url(path), {}, headers);
        QCOMPARE(r.status, status);
        // For a redirect, expect holds the Location and not a piece of the body, so this branch
        // returns before the body check further down.
        if (status == 302) {
            QCOMPARE(QString::fromUtf8(r.location), expect);
            // The login form it sends to comes back to the page.
            const Reply form = http_call("GET", url(expect));
            QCOMPARE(form.status, 200);
            QVERIFY(form.body.contains("value=\"/experiments/exp-main/\""));
            return;
        }
        QVERIFY2(r.body.contains(expect.toUtf8()), r.body.left(300).constData());
        // The tracking data also answers 200, but as JSON, so the checks on the page's policy are
        // kept to HTML replies.
        if (status == 200 && r.content_type.startsWith("text/html")) {
            // Only the page's own script runs; nothing it shows comes with the markup.
            QVERIFY2(r.csp.startsWith("default-src 'none'; script-src 'sha256-"),
                     r.csp.constData());
            // Rules out source keywords such as 'unsafe-inline' and 'unsafe-eval', either of which
            // would loosen what the hash in script-src allows.
            QVERIFY(!r.csp.contains("unsafe"));
            // The experiment's name must be missing from the HTML itself: the page fetches it
            // afterwards and draws it by script.
            QVERIFY(!r.body.contains(CHURN.toUtf8()));
        }
    }

    // The data holds the service's own experiments and runs, and the region's models.
    void data_holds_the_services_runs_and_the_models() {
        const Reply r = http_call("GET", url("/experiments/exp-main/api/tracking"), {},
                                  {{"Cookie", "qvn_console_session=" + cookie_}});
        QCOMPARE(r.status, 200);
        const QJsonObject data = r.json();
        QStringList experiments;
        for (const QJsonValue& e : data.value("experiments").toArray())
            experiments << e.toObject().value("name").toString();
        // Comparing the whole list checks three things at once: the names, their order, and that
        // the other service's "elsewhere" is not among them.
        QCOMPARE(experiments, (QStringList{CHURN, "prices"}));
        const QJsonArray runs = data.value("runs").toArray();
        QList<qint64> ids;
        for (const QJsonValue& run : runs)
            ids << run.toObject().value("id").toInteger();
        // Runs of both experiments come in one flat list in the order they were posted, the child
        // as an entry of its own. The checks by index below rest on this order.
        QCOMPARE(ids, (QList<qint64>{first_, child_, second_, prices_run_}));
        const QJsonObject first = runs.at(0).toObject();
        // isNull() is true for a JSON null but false for a missing key, so a run without a parent
        // must still carry the field.
        QVERIFY(first.value("parent_run_id").isNull());
        QCOMPARE(first.value("experiment_id").toInteger(), churn_exp_);
        QCOMPARE(first.value("params").toObject().value("User").toString(), MARKUP);
        QCOMPARE(first.value("metrics").toObject().value("score").toDouble(), 0.91);
        QCOMPARE(first.value("model_uri").toString(),
                 QStringLiteral("/home/ubuntu/models/churn/v1"));
        QCOMPARE(runs.at(1).toObject().value("parent_run_id").toInteger(), first_);
        QCOMPARE(runs.at(3).toObject().value("experiment_id").toInteger(), prices_exp_);
        const QJsonArray models = data.value("models").toArray();
        QCOMPARE(models.size(), 1);
        QCOMPARE(models.at(0).toObject().value("name").toString(),
                 QStringLiteral("team/models/churn"));
        const QJsonArray versions = models.at(0).toObject().value("versions").toArray();
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions.at(0).toObject().value("version").toInt(), 1);
        QCOMPARE(versions.at(0).toObject().value("source").toString(), QStringLiteral("dep-1"));
    }

    // The page as the desktop's links open it, drawn by a real web engine.
    void page_shows_what_the_links_ask_for_data() {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("first_cells"); // each row's first cell
        QTest::addColumn<QString>("head");            // a column to look at
        QTest::addColumn<QStringList>("column");      // its cells, row by row
        // The query such a link carries, with %60 for the backticks around column names. It asks
        // for the newest run first, so the second run stands above the first one.
        const QString view = QStringLiteral(
            "?searchFilter=&orderByKey=attributes.start_time&orderByAsc=false&startTime="
            "LAST_7_DAYS&selectedColumns=attributes.%60User%60,metrics.%60MAE%60");
        // Fixed in initTestCase, read when the rows run.
        QTest::newRow("build's experiment, parent expanded")
            << "#/experiments/{churn}" + view + "&runsExpanded[{first}]=true" << CHURN
            << QStringList{"{second}", "\u25be{first}", "{child}"} << "User"
            << QStringList{"ana", MARKUP, ""};
        // Escaped brackets must expand the same run as plain ones. The score column is looked at
        // although selectedColumns in the link does not name it, so it has to be shown all the
        // same.
        QTest::newRow("expanded, brackets escaped")
            << "#/experiments/{churn}" + view + "&runsExpanded%5B{first}%5D=true" << CHURN
            << QStringList{"{second}", "\u25be{first}", "{child}"} << "score"
            << QStringList{"0.8", "0.91", "0.91"};
        QTest::newRow("nothing expanded, oldest first")
            << "#/experiments/{churn}?orderByAsc=true" << CHURN
            << QStringList{"\u25b8{first}", "{second}"} << "model_name"
            << QStringList{"churn", "churn"};
        QTest::newRow("experiment without a link's query")
            << "#/experiments/{prices}"
            << "prices" << QStringList{"{prices_run}"} << "User" << QStringList{"ana"};
        // An empty head skips the column check; the message in the title and the absence of rows
        // are what count here.
        QTest::newRow("unknown experiment")
            << "#/experiments/999"
            << "No experiment 999" << QStringList{} << "" << QStringList{};
        QTest::newRow("experiment list") << "#/experiments"
                                         << "Experiments" << QStringList{"{churn}", "{prices}"}
                                         << "Name" << QStringList{CHURN, "prices"};
        QTest::newRow("models") << "#/models"
                                << "Registered models" << QStringList{"team/models/churn"}
                                << "Source" << QStringList{"dep-1"};
    }
    void page_shows_what_the_links_ask_for() {
        QFETCH(QString, fragment);
        QFETCH(QString, title);
        QFETCH(QStringList, first_cells);
        QFETCH(QString, head);
        QFETCH(QStringList, column);
        const auto fill = [this](QString text) {
            return text.replace("{churn}", QString::number(churn_exp_))
                .replace("{prices}", QString::number(prices_exp_))
                .replace("{first}", QString::number(first_))
                .replace("{child}", QString::number(child_))
                .replace("{second}", QString::number(second_))
                .replace("{prices_run}", QString::number(prices_run_));
        };
        QWebEngineProfile profile; // off the record: its own cookies only
        sign_in(profile);
        QWebEnginePage page(&profile);
        page.load(QUrl(url("/experiments/exp-main/") + fill(fragment)));
        // The class name is needed because the new variable is already in scope here and hides the
        // method of the same name.
        const Shown shown = TestRegionTrackingPage::shown(page);
        QVERIFY2(!shown.title.isEmpty(), "the page drew nothing");
        QCOMPARE(shown.note, QString());
        QCOMPARE(shown.title, title);
        QStringList firsts;
        for (const QStringList& row : shown.rows)
            firsts << row.value(0);
        QStringList want;
        for (const QString& c : first_cells)
            want << fill(c);
        // Compares order and number of rows together: a child drawn in the wrong place, or one row
        // too many, fails here before any column is read.
        QCOMPARE(firsts, want);
        if (!head.isEmpty()) {
            // A missing head would make every cell read as empty, so the column has to be there
            // before its cells mean anything. On failure the heads that were found are printed.
            QVERIFY2(shown.heads.contains(head), qPrintable(shown.heads.join('|')));
            QStringList cells;
            for (int i = 0; i < shown.rows.size(); ++i)
                cells << shown.cell(i, head);
            QCOMPARE(cells, column);
        }
        // Markup in the data stays text.
        QCOMPARE(shown.images, 0);
        // The browser's title, not the heading compared above. It stays as the HTML set it unless
        // the handler inside MARKUP has run.
        QCOMPARE(page.title(), QStringLiteral("Experiments"));
    }

    // Without a session the browser lands on the login form; a session lost while the page is
    // open is told on the page instead of showing empty tables.
    void page_without_a_session() {
        {
            // The block ends this profile before the signed-in half starts. The page is declared
            // after its profile in both halves, so it is destroyed first, as Qt WebEngine
            // requires.
            QWebEngineProfile profile;
            QWebEnginePage page(&profile);
            // Set up before load() so the signal can't slip by between the two.
            QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
            page.load(QUrl(url("/experiments/exp-main/#/models")));
            QVERIFY(loaded.wait(30000));
            QCOMPARE(page.url().path(), QStringLiteral("/login/quorvan_ai"));
            // The fragment #/models is missing from next because a browser does not send fragments
            // to the server. FullyDecoded turns %2F back into slashes for the comparison.
            QCOMPARE(page.url().query(QUrl::FullyDecoded),
                     QStringLiteral("next=/experiments/exp-main/"));
        }
        QWebEngineProfile profile;
        sign_in(profile);
        QWebEnginePage page(&profile);
        page.load(QUrl(url("/experiments/exp-main/#/models")));
        // The one row is the registered model. Seeing it first proves that the session worked, so
        // the failure below can come from its loss alone.
        QCOMPARE(shown(page).rows.size(), 1);
        profile.cookieStore()->deleteAllCookies();
        // Deleting cookies happens in the background, and the pause gives it time to finish before
        // the page makes its next request.
        QTest::qWait(200);
        // Changing the hash keeps the document open and makes the page draw again. shown() then
        // waits until the fragment marked as drawn equals the new one, so the old models table is
        // not read by mistake.
        page.runJavaScript(QStringLiteral("location.hash = '#/experiments'"));
        const Shown lost = shown(page);
        QCOMPARE(lost.note,
                 QStringLiteral("The tracking data could not be loaded: please log in again"));
        QVERIFY(lost.rows.isEmpty());
    }

    // A child run hangs under a run of its own experiment, which must exist already.
    void child_runs_need_a_parent_of_their_experiment_data() {
        QTest::addColumn<QString>("experiment");
        QTest::addColumn<QString>("parent"); // a run placeholder or a number
        QTest::addColumn<int>("status");
        // This row really adds a run below the first one, and nothing removes it afterwards.
        QTest::newRow("parent of the same experiment") << CHURN << "{first}" << 201;
        QTest::newRow("parent of another experiment") << CHURN << "{prices_run}" << 400;
        QTest::newRow("unknown parent") << CHURN << "99999" << 400;
        // The parent exists, but a new experiment has no runs yet, so no parent could belong to
        // it.
        QTest::newRow("new experiment with a parent") << "brand new"
                                                      << "{first}" << 400;
    }
    void child_runs_need_a_parent_of_their_experiment() {
        QFETCH(QString, experiment);
        QFETCH(QString, parent);
        QFETCH(int, status);
        // Anything but the two placeholders is read as a number, so "99999" becomes the id 99999,
        // which no run here has.
        const qint64 parent_id = parent == QLatin1String("{first}")        ? first_
                                 : parent == QLatin1String("{prices_run}") ? prices_run_
                                                                           : parent.toLongLong();
        const Reply r =
            post_run("exp-main", {{"experiment_name", experiment}, {"parent_run_id", parent_id}});
        QCOMPARE(r.status, status);
        // A 400 could have other causes; the words "parent run" tie the refusal to the parent.
        if (status != 201)
            QVERIFY2(r.json().value("message").toString().contains("parent run"),
                     r.body.constData());
        // A refused run leaves no experiment behind.
        const QJsonObject data = http_call("GET", url("/experiments/exp-main/api/tracking"), {},
                                           {{"Cookie", "qvn_console_session=" + cookie_}})
                                     .json();
        for (const QJsonValue& e : data.value("experiments").toArray())
            QVERIFY(e.toObject().value("name").toString() != QLatin1String("brand new"));
    }
};

// Written out instead of using a QTEST_MAIN macro because Qt WebEngine wants shared OpenGL
// contexts, and that attribute has to be set before the application object exists. The test object
// is declared after the application, so it and its region are gone before the application ends.
int main(int argc, char** argv) {
    qvn_test::prepare_environment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestRegionTrackingPage tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_region_tracking_page.moc"
