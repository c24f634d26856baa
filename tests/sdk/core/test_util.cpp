// SPDX-License-Identifier: GPL-3.0-or-later
// Number and size texts, OS calls, file names, passwords, SQL placeholders, module names, the
// timed lock.
#include "sdk/core/core_def.h"
#include "sdk/core/util.h"
#include "support/qvn_test_core.h"

#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <limits>

using namespace quorvancore;

// Runs each helper against literal expected texts. Qt Test calls a slot's `_data` partner first to
// fill a table, then the slot once per row, where QFETCH reads the columns by name, so a column's
// name and type must match in both. Some slots change state of the whole process (default locale,
// PATH, current directory, OS override) and set it back as their last step, since the slots after
// them run in the same process.
class TestUtil : public QObject {
    Q_OBJECT

private slots:
    void format_number_reads_back_data();
    void format_number_reads_back();
    void format_number_texts_data();
    void format_number_texts();
    void format_number_less_space_data();
    void format_number_less_space();
    void format_float_and_int_data();
    void format_float_and_int();
    void rows_to_text_data();
    void rows_to_text();
    void bytes_to_text_data();
    void bytes_to_text();
    void decimal_text_data();
    void decimal_text();
    void open_file_refuses_missing();
    void open_file_passes_absolute_path();
    void os_override();
    void small_helpers_data();
    void small_helpers();
    void clean_module_name_data();
    void clean_module_name();
    void timed_lock_gives_up_without_a_message();
};

void TestUtil::format_number_reads_back_data() {
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("integer") << 1200.0;
    QTest::newRow("negative") << -3.0;
    QTest::newRow("quarter") << 0.25;
    QTest::newRow("tenth") << 0.1;
    QTest::newRow("third") << 1.0 / 3.0;
    QTest::newRow("tiny") << 1e-5;
    // The smallest positive double there is; a formatter that rounds to a fixed number of decimals
    // would turn it into 0.
    QTest::newRow("denormal") << 4.9e-324;
    QTest::newRow("just below 1e15") << 999999999999999.0;
    QTest::newRow("1e15") << 1e15;
    // Larger than the qint64 maximum of about 9.22e18, so an integral value cannot simply be cast
    // to qint64 and printed.
    QTest::newRow("beyond int64") << 1e19;
    QTest::newRow("huge") << 1.7976931348623157e308;
    QTest::newRow("long mantissa") << 123456.78901234567;
    QTest::newRow("negative fraction") << -2.5e-7;
    QTest::newRow("2^53+2") << 9007199254740994.0;
}

void TestUtil::format_number_reads_back() {
    QFETCH(double, value);
    const QString text = NumberFormatUtil().format_number(value);
    bool ok = false;
    const double back = text.toDouble(&ok);
    QVERIFY2(ok, qPrintable(text));
    QCOMPARE(back, value);
    QVERIFY2(!text.contains(QLatin1Char(',')), qPrintable(text));
}

// These rows pin the exact text. Whole values lose their decimals, a small exponent has two
// digits, and the values that are not finite have lower-case names.
void TestUtil::format_number_texts_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("integral") << 1200.0 << "1200";
    QTest::newRow("negative integral") << -3.0 << "-3";
    QTest::newRow("fraction") << 0.25 << "0.25";
    QTest::newRow("small") << 1e-5 << "1e-05";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
    QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "inf";
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "-inf";
}

void TestUtil::format_number_texts() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(NumberFormatUtil().format_number(value), text);
}

// The short form keeps three significant digits and then adds a suffix: 12345 is 12.3 thousands,
// so "12.3K".
void TestUtil::format_number_less_space_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("small integer") << 12.0 << "12";
    QTest::newRow("fraction") << 0.123456 << "0.123";
    QTest::newRow("below thousand") << 999.0 << "999";
    // The unit is chosen after rounding: 999.7 to three digits is 1000, which has to read "1K" and
    // not "1000".
    QTest::newRow("rounds up to a thousand") << 999.7 << "1K";
    QTest::newRow("thousands") << 1234.0 << "1.23K";
    QTest::newRow("tens of thousands") << 12345.0 << "12.3K";
    // The same edge one unit up: 999.999 thousands rounds to 1000K, which is carried to "1M".
    QTest::newRow("rounds to million") << 999999.0 << "1M";
    QTest::newRow("millions") << 2500000.0 << "2.5M";
    QTest::newRow("negative") << -1234.0 << "-1.23K";
    QTest::newRow("billions") << 7.0e9 << "7B";
    QTest::newRow("trillions") << 1.5e12 << "1.5T";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
}

void TestUtil::format_number_less_space() {
    QFETCH(double, value);
    QFETCH(QString, text);
    // The constructor's `true` selects the short form; the slots above use the default one.
    QCOMPARE(NumberFormatUtil(true).format_number(value), text);
}

void TestUtil::format_float_and_int_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("as_float");
    QTest::newRow("grouped") << 1234567.5 << "1,234,567.5";
    // At most six decimals are kept, and the seventh rounds: 0.1234567 gives 0.123457.
    QTest::newRow("six decimals") << 0.1234567 << "0.123457";
    QTest::newRow("integral") << 42.0 << "42";
    // Rounded to six decimals this is zero, and the minus sign must go with the digits, or the
    // text would be "-0".
    QTest::newRow("tiny negative is zero") << -1e-9 << "0";
    QTest::newRow("negative") << -1000.25 << "-1,000.25";
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "-inf";
}

void TestUtil::format_float_and_int() {
    QFETCH(double, value);
    QFETCH(QString, as_float);
    QCOMPARE(NumberFormatUtil().format_float(value), as_float);
    // Integers group the same way whatever the process locale says.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Built after the switch to German, where the dot groups digits and the comma marks decimals.
    // A formatter that took up the default locale would give "-1.234.567" below.
    const NumberFormatUtil fmt;
    QCOMPARE(fmt.format_int(qint64(-1234567)), QStringLiteral("-1,234,567"));
    // This value does not fit in qint64, so it must stay unsigned all the way; read as signed it
    // would print as -1.
    QCOMPARE(fmt.format_int(std::numeric_limits<quint64>::max()),
             QStringLiteral("18,446,744,073,709,551,615"));
    QCOMPARE(fmt.format_float(1234.5), QStringLiteral("1,234.5"));
    // The default locale belongs to the whole process, so the slots that follow get the C locale.
    QLocale::setDefault(QLocale::c());
}

void TestUtil::rows_to_text_data() {
    QTest::addColumn<std::optional<qint64>>("rows");
    QTest::addColumn<bool>("estimated");
    QTest::addColumn<bool>("long_text");
    QTest::addColumn<QString>("text");
    using R = std::optional<qint64>;
    // No count gives an empty text even when it is flagged as estimated: the "~" needs a number to
    // stand before.
    QTest::newRow("none") << R() << true << false << "";
    QTest::newRow("zero") << R(0) << false << false << "0";
    QTest::newRow("grouped") << R(12345) << false << false << "12,345";
    QTest::newRow("estimated") << R(12345) << true << false << "~12,345";
    // From a million on, the short form drops grouping for one decimal and a suffix: 1.234567
    // million becomes "1.2M".
    QTest::newRow("millions") << R(1234567) << false << false << "1.2M";
    QTest::newRow("round millions") << R(20000000) << true << false << "~20M";
    // 999.999999 million rounds to 1000.0 at one decimal, so the text moves on to "1B".
    QTest::newRow("edge to billion") << R(999999999) << false << false << "1B";
    QTest::newRow("long small") << R(999) << false << true << "999";
    QTest::newRow("long thousands") << R(1500) << false << true << "1.5 Thousand";
    QTest::newRow("long millions") << R(20000000) << true << true << "~20 Million";
    // 999.96 thousand rounds to 1000.0 at one decimal, so the long form steps up to a million as
    // well.
    QTest::newRow("long edge") << R(999960) << false << true << "1 Million";
    QTest::newRow("long billions") << R(3400000000) << false << true << "3.4 Billion";
}

void TestUtil::rows_to_text() {
    QFETCH(std::optional<qint64>, rows);
    QFETCH(bool, estimated);
    QFETCH(bool, long_text);
    QFETCH(QString, text);
    QCOMPARE(NumberFormatUtil::rows_to_text(rows, estimated, long_text), text);
}

void TestUtil::bytes_to_text_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("bytes") << qint64(512) << "512 B";
    QTest::newRow("just below a KB") << qint64(1023) << "1023 B";
    QTest::newRow("KB") << qint64(1536) << "1.5 KB";
    // The product is 12897484.8 and the cast drops the .8; the loss is far below the one decimal
    // shown.
    QTest::newRow("MB") << qint64(12.3 * 1024 * 1024) << "12.3 MB";
    QTest::newRow("GB") << qint64(4) * 1024 * 1024 * 1024 << "4.0 GB";
    // 1048575 / 1024 is 1023.999, which would show as "1024.0 KB"; the rounded value decides the
    // unit, hence "1.0 MB".
    QTest::newRow("rounds into next unit") << qint64(1024 * 1024 - 1) << "1.0 MB";
    QTest::newRow("negative") << qint64(-2048) << "-2.0 KB";
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "8.0 EB";
    // The minimum has no positive counterpart in qint64, so its size cannot be had by negating it
    // in that type.
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << "-8.0 EB";
}

void TestUtil::bytes_to_text() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(NumberFormatUtil::bytes_to_text(bytes), text);
}

// A whole value keeps a ".0", other values show all the digits they need with no rounding, and a
// value in exponent form gets no ".0" added.
void TestUtil::decimal_text_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 16.0 << "16.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("fraction unrounded") << 37.25 << "37.25";
    QTest::newRow("measured") << 7.5 << "7.5";
    QTest::newRow("long fraction") << 16.718883514404297 << "16.718883514404297";
    QTest::newRow("large") << 1e20 << "1e+20";
}

void TestUtil::decimal_text() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(NumberFormatUtil::decimal_text(value), text);
}

void TestUtil::open_file_refuses_missing() {
    QTemporaryDir dir;
    // The empty path is refused like a missing file; its message then ends right after the space
    // in "Could not open ".
    for (const QString& path : {dir.filePath(QStringLiteral("absent.csv")), QString()}) {
        try {
            OSHelper::open_file(path);
            QFAIL("a missing file was opened");
        } catch (const SystemError& e) {
            QCOMPARE(e.text, QStringLiteral("Could not open ") + path);
        }
    }
}

void TestUtil::open_file_passes_absolute_path() {
    // A stand-in launcher on PATH records what it was given.
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("args.txt"));
    QFile script(dir.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes each argument on a line of its own, so a path split at its space or an
    // extra argument would show as more lines.
    script.write(QByteArray("#!/bin/sh\nprintf '%s\\n' \"$@\" > '") + log.toUtf8() + "'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray old_path = qgetenv("PATH");
    // Put in front, so that the script is found before a real xdg-open; the old entries stay
    // behind it.
    qputenv("PATH", dir.path().toUtf8() + ':' + old_path);
    const QString old_cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // The leading dash would make a relative name look like options to the launcher, and the space
    // would show careless quoting. Passed as an absolute path, the argument starts with a slash.
    QFile target(dir.filePath(QStringLiteral("-rf report.csv")));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.close();

    OSHelper::open_file(QStringLiteral("-rf report.csv"));
    // Gives an empty text until the launcher has created its log, so it can be polled.
    auto recorded = [&log] {
        QFile got(log);
        return got.open(QIODevice::ReadOnly) ? QString::fromUtf8(got.readAll()) : QString();
    };
    // The launcher runs as another process, so its log may be missing or half written at first;
    // the final newline tells that the line is whole.
    QTRY_VERIFY(recorded().endsWith(QLatin1Char('\n')));
    QCOMPARE(recorded().trimmed(), target.fileName());

    // Leaves the temporary directory before `dir` goes out of scope and removes it.
    QDir::setCurrent(old_cwd);
    qputenv("PATH", old_path);
}

void TestUtil::os_override() {
    QVERIFY(OSHelper::is_linux());
    OSHelper::set_os_override(OSHelper::OS::Windows);
    QVERIFY(OSHelper::is_windows() && !OSHelper::is_linux() && !OSHelper::is_mac());
    // An empty optional lifts the override, and the answers come from the real platform again,
    // which this slot expects to be Linux.
    OSHelper::set_os_override(std::nullopt);
    QVERIFY(OSHelper::is_linux());
    QVERIFY(!OSHelper::get_current_user_name().isEmpty());
}

void TestUtil::small_helpers_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("has_extension");
    QTest::newRow("plain") << "data.csv" << true;
    // Only the last path component counts. A dot that starts the name or ends it makes no
    // extension either, as the next rows show.
    QTest::newRow("folder dots do not count") << "/tmp/a.b/data" << false;
    QTest::newRow("hidden file") << "/home/u/.bashrc" << false;
    QTest::newRow("trailing dot") << "name." << false;
    QTest::newRow("two dots") << "archive.tar.gz" << true;
    // The backslash separates folders on every platform, so the dot in "x.y" belongs to a folder
    // here too.
    QTest::newRow("windows path") << "C:\\x.y\\file" << false;
    QTest::newRow("empty") << "" << false;
}

void TestUtil::small_helpers() {
    QFETCH(QString, path);
    QFETCH(bool, has_extension);
    QCOMPARE(FilePathUtil::has_extension(path), has_extension);

    // An empty result means the password is accepted. This one has exactly eight characters, with
    // upper case, lower case and a digit.
    QCOMPARE(PasswordUtil::is_complex_password(QStringLiteral("Abcdefg1")), QString());
    // Each misses one rule: seven characters, no upper case, no lower case, no digit, and nothing
    // at all.
    for (const char* weak : {"Abcdef1", "abcdefg1", "ABCDEFG1", "Abcdefgh", ""})
        QVERIFY(PasswordUtil::is_complex_password(QString::fromLatin1(weak))
                    .startsWith(QStringLiteral("Password must be at least 8 characters")));

    QCOMPARE(SQLUtil::replace_table_name(
                 QStringLiteral("SELECT * FROM __QVN_TABLE__ JOIN __QVN_TABLE__ b"),
                 QStringLiteral("sales")),
             QStringLiteral("SELECT * FROM sales JOIN sales b"));
}

void TestUtil::clean_module_name_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("clean");
    QTest::newRow("spaces and case") << "My Sales Data"
                                     << "my_sales_data";
    QTest::newRow("runs collapse") << "a -- b"
                                   << "a_b";
    QTest::newRow("trimmed") << "__x__"
                             << "x";
    QTest::newRow("leading digit") << "2024 report"
                                   << "_2024_report";
    // Lower-casing comes before the keyword check: "Import" becomes "import", a Python keyword,
    // and gets a trailing underscore.
    QTest::newRow("keyword") << "Import"
                             << "import_";
    // A run of characters that are not allowed becomes one underscore, so "], " and " >> " leave
    // one each.
    QTest::newRow("brackets and arrows") << "col[0], a >> b"
                                         << "col_0_a_b";
    // When cleaning leaves nothing, a fixed name stands in, so the result is never an empty module
    // name.
    QTest::newRow("nothing left") << "[]>>"
                                  << "code_export";
    QTest::newRow("non latin") << "données"
                               << "donn_es";
}

void TestUtil::clean_module_name() {
    QFETCH(QString, name);
    QFETCH(QString, clean);
    QCOMPARE(PythonModuleNameValidator::get_clean_module_name(name), clean);
}

void TestUtil::timed_lock_gives_up_without_a_message() {
    QMutex mutex;
    {
        TimedLocker lock(mutex);
        // QMutex is not recursive by default, so a try from the thread that already holds it fails
        // too.
        QVERIFY(!mutex.tryLock()); // held for the scope
    }
    QVERIFY(mutex.tryLock()); // and let go after it
    mutex.unlock();

    // Held elsewhere past the bound: a time-out error that carries no message, and the holder
    // keeps the lock.
    qvn_test::HeldLock held(mutex);
    bool timed_out = false;
    try {
        TimedLocker lock(mutex, 50);
    } catch (const TimeoutError& e) {
        timed_out = true;
        // Both ways to read the message are checked, the error's own `text` and the standard
        // `what()`.
        QCOMPARE(e.text, QString());
        QCOMPARE(QByteArray(e.what()), QByteArray());
    }
    QVERIFY(timed_out);
    // A locker that failed to get the mutex must not unlock it while unwinding; if it had, this
    // try would succeed.
    QVERIFY(!mutex.tryLock());
    held.release();
    // There is no wait here, so release() must have let the mutex go by the time it returns.
    QVERIFY(mutex.tryLock());
    mutex.unlock();
}

QVN_TEST_CORE_MAIN(TestUtil)
#include "test_util.moc"
