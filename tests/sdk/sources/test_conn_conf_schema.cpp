// SPDX-License-Identifier: GPL-3.0-or-later
// The settings schema by connection kind (fields, defaults, masked fields, what the dialogs
// leave alone), building settings from typed texts, and the checks settings must pass.
#include "sdk/sources/conn_conf_schema.h"
#include "support/qvn_test_core.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quorvancore;

namespace {

// Names keep the order of model_fields(), so comparing the result also checks the order. With
// shown_only, a field needs a json_schema_extra whose auto_ui converts to true; one without any
// extra counts as not shown instead of being dereferenced.
QStringList names_of(const ConnConfClass& cls, bool shown_only) {
    QStringList out;
    for (const FieldInfo& f : cls.model_fields())
        if (!shown_only || (f.json_schema_extra && f.json_schema_extra->value("auto_ui").toBool()))
            out << f.name;
    return out;
}

// A full set of server texts that passes validation, with schema present but empty to stand for an
// optional field left blank. It is returned by value, so each test changes its own copy. The MySQL
// row of the secrets test uses it too.
QMap<QString, QString> postgres_texts() {
    return {{"host", "db.example.org"}, {"port", "5432"},   {"database", "shop"},
            {"username", "ann"},        {"password", "pw"}, {"schema", ""}};
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data fills the rows
// for the slot of the same name. QFETCH looks columns up by name and type, so a renamed or retyped
// column must change in both slots. The tests share no state.
class TestConnConfSchema : public QObject {
    Q_OBJECT

private slots:
    void each_kind_declares_its_fields_data() {
        QTest::addColumn<QVNConn>("kind");
        QTest::addColumn<QStringList>("shown");
        // A QVariant rather than an int, so that a kind without a port can be given as an invalid
        // value.
        QTest::addColumn<QVariant>("port");
        const QStringList server{"host", "port", "database", "username", "password", "schema"};
        QTest::newRow("postgres") << QVNConn(QVNConn::POSTGRESQL) << server << QVariant(5432);
        QTest::newRow("mysql") << QVNConn(QVNConn::MYSQL) << server << QVariant(3306);
        QTest::newRow("sqlite") << QVNConn(QVNConn::SQLITE) << QStringList{"file_path"}
                                << QVariant();
        QTest::newRow("snowflake")
            << QVNConn(QVNConn::SNOWFLAKE)
            << QStringList{"account", "username", "password", "database", "schema", "warehouse"}
            << QVariant();
    }
    void each_kind_declares_its_fields() {
        QFETCH(QVNConn, kind);
        QFETCH(QStringList, shown);
        QFETCH(QVariant, port);
        const ConnConfClass& cls = ConnConfClassFactory::get_conn_conf_class(kind);
        QCOMPARE(names_of(cls, true), shown);
        // The query belongs to the source panel: declared, never shown.
        QVERIFY(names_of(cls, false).contains("sql_query"));
        for (const FieldInfo& f : cls.model_fields()) {
            QVERIFY2(!f.title.isEmpty(), qPrintable(f.name));
            // Both ways at once: password must be marked as masked, and a field of another name
            // must not be. A field without json_schema_extra counts as unmarked.
            QCOMPARE(f.json_schema_extra && f.json_schema_extra->value("is_password").toBool(),
                     f.name == QLatin1String("password"));
        }
        // Where field() gives null, an invalid QVariant takes the default's place and must equal
        // the row's QVariant().
        const FieldInfo* p = cls.field("port");
        QCOMPARE(p ? p->default_value : QVariant(), port);
        // create() hands back a more general pointer, and the cast reaches fields and sql_query. A
        // result of another type gives null, so the check has to come before the first use.
        const auto made = std::dynamic_pointer_cast<RelationalConnConf>(cls.create());
        QVERIFY(made);
        QCOMPARE(made->conn_type(), kind);
        QVERIFY(made->sql_query.isEmpty());
        // A missing key also yields an invalid QVariant, so one expected value serves kinds with a
        // port, which start from the default, and kinds without one.
        QCOMPARE(made->fields.value("port"), port);
    }

    // Asking for the class is already what throws; no settings are made or validated first.
    void a_kind_without_settings_is_refused() {
        QVERIFY_THROWS_EXCEPTION(ValueError,
                                 ConnConfClassFactory::get_conn_conf_class(QVNConn::LOCAL_FILE));
    }

    void texts_become_typed_settings() {
        const ConnConfClass& cls = ConnConfClassFactory::get_conn_conf_class(QVNConn::POSTGRESQL);
        QMap<QString, QString> texts = postgres_texts();
        texts.insert("sql_query", "select 1");
        // A name the class doesn't declare is dropped without an error, as checked further down.
        texts.insert("not_a_field", "x");
        const auto conf = std::dynamic_pointer_cast<RelationalConnConf>(cls.model_validate(texts));
        QVERIFY(conf);
        // The type is checked on its own because toInt() would also turn the text "5432" into
        // 5432, so the next check alone would pass for a port left as text.
        QCOMPARE(conf->fields.value("port").typeId(), QMetaType::Int);
        QCOMPARE(conf->fields.value("port").toInt(), 5432);
        QCOMPARE(conf->fields.value("password").toString(), QStringLiteral("pw"));
        QVERIFY(!conf->fields.contains("schema")); // empty text: unset
        QVERIFY(!conf->fields.contains("not_a_field"));
        QCOMPARE(conf->sql_query, QStringLiteral("select 1"));

        // Replaces the good port and leaves the other texts as they were, so only the port can be
        // at fault.
        texts.insert("port", "abc");
        // Caught by hand because the exception's field and text are compared too. If nothing is
        // thrown, QFAIL ends the test as failed.
        try {
            cls.model_validate(texts);
            QFAIL("a port of letters was taken");
        } catch (const FieldValueError& e) {
            QCOMPARE(e.field, QStringLiteral("port"));
            QCOMPARE(e.text, QStringLiteral("port: not a whole number"));
        }
    }

    void the_validator_names_the_field_at_fault_data() {
        QTest::addColumn<QVNConn>("kind");
        QTest::addColumn<QStringList>("changes"); // name=value, "name=" for empty
        // Empty means the settings must pass; otherwise it is the one field the validator has to
        // name.
        QTest::addColumn<QString>("field");
        const QVNConn pg = QVNConn::POSTGRESQL;
        QTest::newRow("valid") << pg << QStringList{} << QString();
        QTest::newRow("optional schema empty") << pg << QStringList{"schema="} << QString();
        QTest::newRow("host missing") << pg << QStringList{"host="} << "host";
        QTest::newRow("password missing") << pg << QStringList{"password="} << "password";
        // 0 and 70000 are whole numbers, so model_validate takes them and the range is left to the
        // validator. 65535 is the last port accepted.
        QTest::newRow("port zero") << pg << QStringList{"port=0"} << "port";
        QTest::newRow("port too high") << pg << QStringList{"port=70000"} << "port";
        QTest::newRow("port highest") << pg << QStringList{"port=65535"} << QString();
        QTest::newRow("sqlite without file")
            << QVNConn(QVNConn::SQLITE) << QStringList{"file_path="} << "file_path";
        QTest::newRow("s3 without secret")
            << QVNConn(QVNConn::S3) << QStringList{"aws_secret_access_key="}
            << "aws_secret_access_key";
        QTest::newRow("s3 valid") << QVNConn(QVNConn::S3) << QStringList{} << QString();
    }
    void the_validator_names_the_field_at_fault() {
        QFETCH(QVNConn, kind);
        QFETCH(QStringList, changes);
        QFETCH(QString, field);
        QMap<QString, QString> texts = postgres_texts();
        // SQLite and S3 replace the server texts entirely; the row's changes are applied
        // afterwards, on top of the kind's own valid set.
        if (kind == QVNConn::SQLITE)
            texts = {{"file_path", "/home/ubuntu/shop.db"}};
        if (kind == QVNConn::S3)
            texts = {{"aws_access_key_id", "AK"},
                     {"aws_secret_access_key", "SK"},
                     {"s3_bucket", "sales"}};
        // The text splits at its first "=": "port=70000" gives port and 70000, "host=" gives host
        // and an empty text. Any further "=" would stay in the value.
        for (const QString& c : changes)
            texts.insert(c.section('=', 0, 0), c.section('=', 1));
        // This step must not throw, even for rows with a fault: an empty text only leaves its
        // field unset, and finding the gap is the validator's part.
        const ConnConfPtr conf =
            ConnConfClassFactory::get_conn_conf_class(kind).model_validate(texts);
        const auto [at, message] = QVNValidator::validate(*conf);
        // No field at fault comes back as an empty optional, which value_or turns into the empty
        // text of the valid rows.
        QCOMPARE(at.value_or(QString()), field);
        QCOMPARE(message.isEmpty(), field.isEmpty());
        // A message may name the field but not repeat the secret typed. The names password and
        // aws_secret_access_key contain neither "pw" nor an upper-case "SK", so naming them can't
        // trip this check.
        QVERIFY(!message.contains("pw") && !message.contains("SK"));
    }

    void secrets_are_found_and_masked() {
        const ConnConfPtr pg = ConnConfClassFactory::get_conn_conf_class(QVNConn::POSTGRESQL)
                                   .model_validate(postgres_texts());
        S3ConnConf s3({.aws_secret_access_key = "SK-1", .aws_session_token = "TOK-2"});
        QCOMPARE(ConnConfSecrets::of(*pg), QStringList{"pw"});
        // The key comes before the token. The outer parentheses keep the comma inside the braces
        // from splitting the macro's arguments.
        QCOMPARE(ConnConfSecrets::of(s3), (QStringList{"SK-1", "TOK-2"}));
        // The mask has eight stars whatever it covers, here a secret of four characters and one of
        // five, so it doesn't give the length away.
        QCOMPARE(ConnConfSecrets::masked("SK-1 and TOK-2 for ann", ConnConfSecrets::of(s3)),
                 QStringLiteral("******** and ******** for ann"));
        QVERIFY(ConnConfSecrets::of(LocalFileConnConf("/tmp/a.csv")).isEmpty());
    }

    // What the settings file keeps without secrets and what the masking looks for are the same
    // fields: each secret is found, and left out of the dict written without secrets.
    void secret_fields_written_and_found_data() {
        // A plain label rather than a QVNConn, since S3 appears twice, with and without a session
        // token.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("s3 key and token")
            << "s3" << QStringList{"SK-9", "TOK-9"} << QStringList{"AK-9", "sales-9"};
        // A token never set must be missing from the secrets found, not listed as an empty text.
        QTest::newRow("s3 key only")
            << "s3-no-token" << QStringList{"SK-8"} << QStringList{"AK-8", "sales-8"};
        QTest::newRow("postgres password")
            << "postgres" << QStringList{"pw-7"} << QStringList{"db.example.org", "ann"};
        QTest::newRow("mysql password")
            << "mysql" << QStringList{"pw-6"} << QStringList{"db.example.org", "ann"};
        QTest::newRow("sqlite without one")
            << "sqlite" << QStringList{} << QStringList{"/home/ubuntu/shop.db"};
    }
    void secret_fields_written_and_found() {
        QFETCH(QString, kind);
        QFETCH(QStringList, secrets);
        QFETCH(QStringList, kept);
        ConnConfPtr conf;
        if (kind == "s3")
            conf = std::make_shared<S3ConnConf>(S3ConnConf::Init{.aws_access_key_id = "AK-9",
                                                                 .aws_secret_access_key = "SK-9",
                                                                 .aws_session_token = "TOK-9",
                                                                 .s3_bucket = "sales-9"});
        else if (kind == "s3-no-token")
            conf = std::make_shared<S3ConnConf>(S3ConnConf::Init{.aws_access_key_id = "AK-8",
                                                                 .aws_secret_access_key = "SK-8",
                                                                 .s3_bucket = "sales-8"});
        else if (kind == "sqlite")
            conf = ConnConfClassFactory::get_conn_conf_class(QVNConn::SQLITE)
                       .model_validate({{"file_path", "/home/ubuntu/shop.db"}});
        else {
            QMap<QString, QString> texts = postgres_texts();
            texts.insert("password", secrets.value(0));
            conf = ConnConfClassFactory::get_conn_conf_class(kind == "mysql" ? QVNConn::MYSQL
                                                                             : QVNConn::POSTGRESQL)
                       .model_validate(texts);
        }
        QCOMPARE(ConnConfSecrets::of(*conf), secrets);
        // Searching the dict as JSON text finds a value at any depth. JSON escapes quotes and
        // backslashes, so row values should hold neither, or contains() would miss them.
        const auto text = [](const QVariantMap& d) {
            return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(d)).toJson());
        };
        const QString bare = text(conf->to_dict(false));
        const QString full = text(conf->to_dict(true));
        for (const QString& secret : secrets) {
            QVERIFY2(!bare.contains(secret), qPrintable(bare));
            // Without this the check above could pass merely because the secret never reached the
            // settings or the dict.
            QVERIFY2(full.contains(secret), qPrintable(full));
        }
        for (const QString& value : kept)
            QVERIFY2(bare.contains(value), qPrintable(bare));
    }

    void free_texts_lose_their_secrets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no secrets")
            << "connect to db:5432" << QStringList{} << "connect to db:5432";
        // An empty text matches at every position, so replacing it blindly would scatter masks
        // through the whole message.
        QTest::newRow("empty secret masks nothing")
            << "user ann on db" << QStringList{QString(), ""} << "user ann on db";
        QTest::newRow("empty beside a real one")
            << "pw=hunter2" << QStringList{"", "hunter2"} << "pw=********";
        QTest::newRow("appears twice")
            << "postgresql://ann:s3cr@db/shop failed: bad password s3cr" << QStringList{"s3cr"}
            << "postgresql://ann:********@db/shop failed: bad password ********";
        // The secret is taken literally. Read as a pattern, its start a.b*c+ would fit axbbc,
        // which has to stay.
        QTest::newRow("regex metacharacters")
            << "auth a.b*c+(d)|[e]^$\\ refused; a.b*c+(d)|[e]^$\\ again; axbbc kept"
            << QStringList{"a.b*c+(d)|[e]^$\\"}
            << "auth ******** refused; ******** again; axbbc kept";
        QTest::newRow("two secrets") << "key SK-1, token TOK-2" << QStringList{"SK-1", "TOK-2"}
                                     << "key ********, token ********";
        // The shorter secret is listed first on purpose: masking abc inside abcdef before the
        // longer one would leave "********def".
        QTest::newRow("secret holding a shorter one")
            << "token abcdef, key abc" << QStringList{"abc", "abcdef"}
            << "token ********, key ********";
        QTest::newRow("absent secret")
            << "nothing to hide" << QStringList{"pw"} << "nothing to hide";
        QTest::newRow("case kept apart") << "PW and pw" << QStringList{"pw"} << "PW and ********";
        // A short password inside other words leaves them whole; where it stands as a value it
        // is masked.
        QTest::newRow("one letter inside words")
            << "OperationalError: (psycopg2.OperationalError) connection failed\n(Background on "
               "this error at: https://sqlalche.me/e/14/e3q8)"
            << QStringList{"p"}
            << "OperationalError: (psycopg2.OperationalError) connection failed\n(Background on "
               "this error at: https://sqlalche.me/e/14/e3q8)";
        // The p that opens postgresql and the one that ends shop stay; those standing whole after
        // "ann:" and after "password=" are masked.
        QTest::newRow("one letter as values")
            << "postgresql+psycopg2://ann:p@db:5432/shop host=db password=p user=ann"
            << QStringList{"p"}
            << "postgresql+psycopg2://ann:********@db:5432/shop host=db password=******** user=ann";
        // A URL writes the @ of p@ss as %40, so a search for the secret as typed would miss it.
        QTest::newRow("URL password written encoded")
            << "mysql+pymysql://ann:p%40ss@db/shop refused" << QStringList{"p@ss"}
            << "mysql+pymysql://ann:********@db/shop refused";
        // Inside the quotes the secret it's is written it\'s. The escaped form is masked whole and
        // the surrounding quotes are kept.
        QTest::newRow("quoted parameter with an escaped quote")
            << "dsn: host=db password='it\\'s' port=5432" << QStringList{"it's"}
            << "dsn: host=db password='********' port=5432";
        // Y follows "password: " but is only the first letter of YES, so it is not masked.
        QTest::newRow("password answer is no value")
            << "Access denied for user 'ann'@'localhost' (using password: YES)" << QStringList{"Y"}
            << "Access denied for user 'ann'@'localhost' (using password: YES)";
        QTest::newRow("empty URL password")
            << "postgresql://ann:@db/shop" << QStringList{} << "postgresql://ann:@db/shop";
        // Masking a text that is already masked changes nothing, so it may pass through more than
        // once.
        QTest::newRow("masked twice")
            << "postgresql://ann:********@db password=********" << QStringList{"s3cr"}
            << "postgresql://ann:********@db password=********";
    }

    void free_texts_lose_their_secrets() {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);
        QFETCH(QString, expected);
        // The whole text is compared, so masking too much fails just as masking too little does.
        QCOMPARE(ConnConfSecrets::masked(text, secrets), expected);
    }
};

QVN_TEST_CORE_MAIN(TestConnConfSchema)
#include "test_conn_conf_schema.moc"
