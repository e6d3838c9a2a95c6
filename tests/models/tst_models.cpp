#include "models/folder_code.h"
#include "models/settings.h"
#include "models/sync_event.h"
#include "models/sync_state.h"

#include <QTest>

using namespace veltra;

class TestModels : public QObject {
    Q_OBJECT
private slots:
    void copyWithKeepsOmittedFields()
    {
        const AppSettings s(QStringLiteral("/l"), QStringLiteral("http://g"), QStringLiteral("F"),
                            QStringLiteral("/n"), false, 30, QString(), 2, 2, 3);
        QCOMPARE(s.copyWith({}), s);
        const AppSettings t = s.copyWith({.tahoeFolder = QStringLiteral("Photos"), .sharesTotal = 7});
        QCOMPARE(t.tahoeFolder(), QStringLiteral("Photos"));
        QCOMPARE(t.sharesTotal(), 7);
        QCOMPARE(t.localDirectory(), QStringLiteral("/l"));
        QCOMPARE(s.tahoeFolder(), QStringLiteral("F"));
        QVERIFY(!s.folderShared());
        QVERIFY(s.copyWith({.folderShared = true}).folderShared());
        QCOMPARE(s.copyWith({.folderShared = true}).copyWith({.tahoeFolder = QStringLiteral("G")}).folderShared(), true);
    }

    void folderCodeParse_data()
    {
        const QString key = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        const QString fingerprint = QStringLiteral("234567abcdefghijklmnopqrstuvwxyz234567abcdefghijklmn");
        const QString cap = QStringLiteral("URI:DIR2:") + key + u':' + fingerprint;
        const QString code = FolderCode::format(cap);
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cap");     // expected, or empty when refused
        QTest::addColumn<QString>("problem"); // a part of the refusal
        QTest::newRow("good") << code << cap << QString();
        QTest::newRow("MDMF directory") << FolderCode::format(QStringLiteral("URI:DIR2-MDMF:") + key + u':' + fingerprint)
                                        << QStringLiteral("URI:DIR2-MDMF:") + key + u':' + fingerprint << QString();
        QTest::newRow("blanks around it") << QStringLiteral(" \t") + code + QStringLiteral("  \n") << cap << QString();
        QTest::newRow("line breaks inside") << code.left(30) + QStringLiteral("\r\n") + code.mid(30, 25) + u'\n'
                                                   + code.mid(55)
                                            << cap << QString();
        QTest::newRow("wrong prefix") << QStringLiteral("veltra-fold:") + cap << QString()
                                      << QStringLiteral("not a Veltra folder code");
        QTest::newRow("prefix in capitals") << QStringLiteral("Veltra-Folder:") + cap << QString()
                                            << QStringLiteral("not a Veltra folder code");
        QTest::newRow("bare capability") << cap << QString() << QStringLiteral("not a Veltra folder code");
        QTest::newRow("empty") << QString() << QString() << QStringLiteral("not a Veltra folder code");
        QTest::newRow("read-only directory")
            << FolderCode::format(QStringLiteral("URI:DIR2-RO:") + key + u':' + fingerprint) << QString()
            << QStringLiteral("only lets you read");
        QTest::newRow("immutable directory")
            << FolderCode::format(QStringLiteral("URI:DIR2-CHK:") + key + u':' + fingerprint + QStringLiteral(":1:2:3"))
            << QString() << QStringLiteral("only lets you read");
        QTest::newRow("file cap") << FolderCode::format(QStringLiteral("URI:CHK:") + key + u':' + fingerprint
                                                        + QStringLiteral(":1:2:300"))
                                  << QString() << QStringLiteral("single file");
        QTest::newRow("small file cap") << FolderCode::format(QStringLiteral("URI:LIT:mfrggzdfmztwq2lk")) << QString()
                                        << QStringLiteral("single file");
        QTest::newRow("cut short") << code.left(code.size() - 5) << QString() << QStringLiteral("incomplete or damaged");
        QTest::newRow("capital letters in the key") << FolderCode::format(QStringLiteral("URI:DIR2:") + key.toUpper()
                                                                          + u':' + fingerprint)
                                                    << QString() << QStringLiteral("incomplete or damaged");
        QTest::newRow("prefix alone") << FolderCode::prefix() << QString() << QStringLiteral("incomplete or damaged");
    }
    void folderCodeParse()
    {
        QFETCH(QString, text);
        QFETCH(QString, cap);
        QFETCH(QString, problem);
        const FolderCode::Parsed parsed = FolderCode::parse(text);
        QCOMPARE(parsed.rootWriteCap.value_or(QString()), cap);
        QVERIFY2(parsed.problem.contains(problem), qPrintable(parsed.problem));
        QCOMPARE(parsed.problem.isEmpty(), !cap.isEmpty());
        // A refusal may be shown and logged: it never quotes the key it was given.
        QVERIFY(!parsed.problem.contains(QStringLiteral("abcdefghijklmnopq"), Qt::CaseInsensitive));
    }

    void isConfiguredLooksOnlyAtTheFurl_data()
    {
        QTest::addColumn<QString>("furl");
        QTest::addColumn<bool>("configured");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("single space") << QStringLiteral(" ") << true;
        QTest::newRow("furl") << QStringLiteral("pb://x@h:1/introducer") << true;
    }
    void isConfiguredLooksOnlyAtTheFurl()
    {
        QFETCH(QString, furl);
        QFETCH(bool, configured);
        const AppSettings s(QString(), QString(), QString(), QString(), false, 0, furl, 0, 0, 0);
        QCOMPARE(s.isConfigured(), configured);
    }

    void textForms()
    {
        QCOMPARE(textForm(SyncStatus::idle), QStringLiteral("SyncStatus.idle"));
        QCOMPARE(textForm(SyncStatus::startingGateway), QStringLiteral("SyncStatus.startingGateway"));
        QCOMPARE(textForm(SyncEventType::delete_), QStringLiteral("SyncEventType.delete"));
        QVERIFY(!SyncState::idleState().message.has_value());
        QCOMPARE(SyncState::syncingState().status, SyncStatus::syncing);
    }
};

QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
