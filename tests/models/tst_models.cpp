#include "models/settings.h"
#include "models/sync_event.h"
#include "models/sync_state.h"

#include <QTest>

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
