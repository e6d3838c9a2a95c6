// Which shown states become desktop notifications, spaced by a clock the test moves.
#include "services/sync/notifications.h"

#include <QTest>

using namespace veltra;

using namespace std::chrono_literals;

namespace {

struct Step {
    SyncState state;
    bool asking = false;
    bool inFront = false;
    std::chrono::seconds after = 0s; // time passed before this state
};

SyncState idle(const char *message = nullptr)
{
    return message ? SyncState(SyncStatus::idle, QString::fromUtf8(message)) : SyncState::idleState();
}

SyncState failed(const char *message)
{
    return SyncState(SyncStatus::error, QString::fromUtf8(message));
}

const char *const holding = "Holding 104 deletions — open Settings to confirm";

} // namespace

Q_DECLARE_METATYPE(Step)

class TestNotifications : public QObject {
    Q_OBJECT
private slots:
    void statesToNotifications_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("told");
        const Step syncing{SyncState::syncingState()};
        QTest::newRow("conflict kept") << QList<Step>{{idle()}, syncing, {idle("Kept both versions of report.docx")}}
                                       << QStringList{"Kept both versions of report.docx"};
        QTest::newRow("two conflicts within a minute: one told")
            << QList<Step>{{idle("Kept both versions of a.txt")}, syncing, {idle("Kept both versions of b.txt"), false, false, 59s}}
            << QStringList{"Kept both versions of a.txt"};
        QTest::newRow("a minute later the next is told")
            << QList<Step>{{idle("Kept both versions of a.txt")}, syncing, {idle("Kept both versions of b.txt"), false, false, 60s}}
            << QStringList{"Kept both versions of a.txt", "Kept both versions of b.txt"};
        QTest::newRow("error after a good cycle")
            << QList<Step>{{idle()}, syncing, {failed("Connection refused")}}
            << QStringList{"Can't reach the Tahoe gateway"};
        QTest::newRow("error after an error is not news")
            << QList<Step>{{idle()}, {failed("Connection refused")}, syncing, {failed("Connection refused"), false, false, 120s}}
            << QStringList{"Can't reach the Tahoe gateway"};
        QTest::newRow("error before anything went well: the start's own")
            << QList<Step>{{SyncState(SyncStatus::startingGateway)}, {failed("Connection refused")}} << QStringList{};
        QTest::newRow("error after a pause is not after a good one")
            << QList<Step>{{SyncState::pausedState()}, {failed("Connection refused")}} << QStringList{};
        QTest::newRow("held deletions told once while they wait")
            << QList<Step>{{idle()}, syncing, {failed(holding), true}, syncing, {failed(holding), true, false, 120s}}
            << QStringList{holding};
        QTest::newRow("held deletions are not an error")
            << QList<Step>{{idle()}, {failed(holding), true}, {idle(), false, false, 10s}, {failed("Connection refused")}}
            << QStringList{holding, "Can't reach the Tahoe gateway"};
        QTest::newRow("kinds are spaced apart from each other only")
            << QList<Step>{{idle()}, {failed(holding), true}, {idle("Kept both versions of a.txt")}, {failed("Connection refused")}}
            << QStringList{holding, "Kept both versions of a.txt", "Can't reach the Tahoe gateway"};
        QTest::newRow("none while the window is in front")
            << QList<Step>{{idle()}, {idle("Kept both versions of a.txt"), false, true}, {failed("Connection refused"), false, true}}
            << QStringList{};
        QTest::newRow("one held back in front is not told later")
            << QList<Step>{{idle()}, {failed("Connection refused"), false, true}, {failed("Connection refused"), false, false, 90s}}
            << QStringList{};
    }
    void statesToNotifications()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, told);
        auto now = std::chrono::steady_clock::time_point(1000h);
        Notifications notifications([&now] { return now; });
        QStringList out;
        for (const Step &step : steps) {
            now += step.after;
            if (const auto text = notifications.take(step.state, step.asking, step.inFront))
                out << *text;
        }
        QCOMPARE(out, told);
    }
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
