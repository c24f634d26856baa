// SPDX-License-Identifier: GPL-3.0-or-later
// The one cron grammar: five fields or a preset, read the same for the deploy dialog and the
// region's scheduler.
#include "sdk/core/cron_schedule.h"

#include "support/qvn_test_core.h"

#include <QTest>
#include <QTimeZone>

using namespace quorvancore;

// Runs CronSchedule::parse and matches over two tables. The first pairs accepted expressions with
// a moment and whether the schedule is due then; the second lists text that parse must turn down.
// A refused text gives a result that tests as false, so schedules() checks it before using it.
class TestCronSchedule : public QObject {
    Q_OBJECT

private slots:
    void schedules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<bool>("due");
        // Builds a whole minute in UTC, so the outcome does not depend on the time zone of the
        // machine.
        auto utc = [](int year, int month, int day, int hour, int minute) {
            return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
        };
        // 2027-01-01 is a Friday, 2027-01-03 a Sunday, 2027-02-01 a Monday.
        QTest::newRow("@hourly on the hour") << "@hourly" << utc(2027, 1, 1, 7, 0) << true;
        QTest::newRow("@hourly past it") << "@hourly" << utc(2027, 1, 1, 7, 1) << false;
        QTest::newRow("@daily at midnight") << "@daily" << utc(2027, 1, 2, 0, 0) << true;
        QTest::newRow("@daily at one") << "@daily" << utc(2027, 1, 2, 1, 0) << false;
        QTest::newRow("@weekly on Sunday") << "@weekly" << utc(2027, 1, 3, 0, 0) << true;
        // Also at midnight, so only the weekday can make this one not due.
        QTest::newRow("@weekly on Friday") << "@weekly" << utc(2027, 1, 1, 0, 0) << false;
        QTest::newRow("@monthly on the first") << "@monthly" << utc(2027, 2, 1, 0, 0) << true;
        QTest::newRow("@monthly on the second") << "@monthly" << utc(2027, 2, 2, 0, 0) << false;
        QTest::newRow("@yearly on new year") << "@yearly" << utc(2027, 1, 1, 0, 0) << true;
        QTest::newRow("@yearly a month on") << "@yearly" << utc(2027, 2, 1, 0, 0) << false;
        QTest::newRow("preset with spaces") << "  @daily " << utc(2027, 1, 2, 0, 0) << true;
        // Covers case-insensitive names, a list of months and a weekday at once: the moment is a
        // Friday in January at 02:00.
        QTest::newRow("names in lower case")
            << "0 2 * jan,feb fri" << utc(2027, 1, 1, 2, 0) << true;
        // A step from a single start runs on to the end of the field: 5/20 gives minutes 5, 25 and
        // 45. Minute 40 in the next row would be due if the step were counted from 0.
        QTest::newRow("step from a start") << "5/20 * * * *" << utc(2027, 1, 1, 3, 45) << true;
        QTest::newRow("step from a start, off")
            << "5/20 * * * *" << utc(2027, 1, 1, 3, 40) << false;
        // The end of a range belongs to it: 0-30/10 gives 0, 10, 20 and 30.
        QTest::newRow("range with step") << "0-30/10 * * * *" << utc(2027, 1, 1, 3, 30) << true;
        QTest::newRow("Sunday as 7") << "0 0 * * 7" << utc(2027, 1, 3, 0, 0) << true;
        // With both day and weekday restricted, either one is enough. 1 February 2027 is a Monday
        // but not the 15th and is due; the 2nd is neither and is not.
        QTest::newRow("day or weekday") << "0 0 15 * MON" << utc(2027, 2, 1, 0, 0) << true;
        QTest::newRow("both restricted, neither")
            << "0 0 15 * MON" << utc(2027, 2, 2, 0, 0) << false;
        QTest::newRow("extra blanks between fields")
            << "0  0\t* * *" << utc(2027, 1, 2, 0, 0) << true;
    }
    void schedules() {
        QFETCH(QString, text);
        QFETCH(QDateTime, at);
        QFETCH(bool, due);
        const auto schedule = CronSchedule::parse(text);
        // Must come before the dereference below; on failure it leaves the slot and prints the
        // expression.
        QVERIFY2(schedule, qPrintable(text));
        QCOMPARE(schedule->matches(at), due);
    }

    void refused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("run once is no schedule") << "@once";
        QTest::newRow("unknown preset") << "@fortnightly";
        QTest::newRow("question mark") << "0 2 * * ?";
        QTest::newRow("six fields") << "0 0 2 * * THU";
        QTest::newRow("four fields") << "0 2 * *";
        // This row and the hour, month and weekday rows sit one past the top of their range; day 0
        // sits one below the bottom.
        QTest::newRow("minute 60") << "60 * * * *";
        QTest::newRow("hour 24") << "0 24 * * *";
        QTest::newRow("day 0") << "0 0 0 * *";
        QTest::newRow("month 13") << "0 0 1 13 *";
        QTest::newRow("weekday 8") << "0 0 * * 8";
        // A range does not wrap around, so 9-5 is an error and not a span over midnight.
        QTest::newRow("reversed range") << "0 9-5 * * *";
        QTest::newRow("zero step") << "*/0 * * * *";
        QTest::newRow("empty list entry") << "0, * * * *";
        QTest::newRow("three-part range") << "1-2-3 * * * *";
        // Names must match exactly: THU with one more letter is refused, not cut short.
        QTest::newRow("unknown name") << "0 2 * * THUR";
        QTest::newRow("month name as weekday") << "0 2 * * JAN";
        // As a number this would be a valid minute 7, so it is the digit count that gets it
        // refused.
        QTest::newRow("three digits") << "007 * * * *";
        QTest::newRow("negative") << "-1 * * * *";
    }
    void refused() {
        QFETCH(QString, text);
        QVERIFY(!CronSchedule::parse(text));
    }
};

QVN_TEST_CORE_MAIN(TestCronSchedule)
#include "test_cron_schedule.moc"
