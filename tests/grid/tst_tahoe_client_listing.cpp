// Reading the gateway's directory listings: shapes, entry rules and bad input.
#include "tahoe_test_helpers.h"

#include "services/grid/file_info_parser.h"
#include "services/grid/listing_parser.h"
#include "services/grid/tahoe_exception.h"

#include <QtTest>

using namespace veltra;

namespace {
using Entries = QList<TahoeEntry>;

TahoeEntry file(const QString &name, std::optional<qint64> time = std::nullopt)
{
    return TahoeEntry{name, false, time};
}

TahoeEntry dir(const QString &name, std::optional<qint64> time = std::nullopt)
{
    return TahoeEntry{name, true, time};
}

TahoeEntry identified(TahoeEntry entry, const QString &cap, std::optional<qint64> size = std::nullopt, bool isMutable = false)
{
    entry.cap = cap;
    entry.size = size;
    entry.isMutable = isMutable;
    return entry;
}

QByteArray withChild(const QByteArray &name, const QByteArray &value)
{
    return R"(["dirnode", {"children": {")" + name + R"(": )" + value + "}}]";
}

QByteArray fileWith(const QByteArray &info)
{
    return withChild("a.txt", R"(["filenode", )" + info + "]");
}
} // namespace

Q_DECLARE_METATYPE(std::optional<Entries>)

class TahoeClientListingTest : public QObject {
    Q_OBJECT
private slots:
    void readsListings_data();
    void readsListings();
    void rejectsBadListings_data();
    void rejectsBadListings();
    void readsALargeListingInOrder();
    void listsThroughTheClient();
    void doesTheCallersWorkWhereItParses();
    void readsAFileSize_data();
    void readsAFileSize();
};

void TahoeClientListingTest::readsListings_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<Entries>>("entries");

    QTest::newRow("dirnode and an empty object") << QByteArray(R"(["dirnode", {}])") << std::optional(Entries{});
    QTest::newRow("children null") << QByteArray(R"(["dirnode", {"children": null}])") << std::optional(Entries{});
    QTest::newRow("unknown node is absent") << QByteArray(R"(["unknown", {}])") << std::optional<Entries>();
    QTest::newRow("unknown without information") << QByteArray(R"(["unknown"])") << std::optional<Entries>();
    QTest::newRow("a real node's listing")
        << QByteArray(R"(["dirnode", {"children": {
   "a.txt": ["filenode", {"mutable": false, "format": "CHK", "size": 8,
             "metadata": {"tahoe": {"linkcrtime": 1797335194.131551, "linkmotime": 1797335195.0987566}},
             "ro_uri": "URI:LIT:abc"}],
   "sub":   ["dirnode", {"mutable": true,
             "metadata": {"tahoe": {"linkcrtime": 1797335194.4500432, "linkmotime": 1797335194.4500432}},
             "rw_uri": "URI:DIR2:x", "ro_uri": "URI:DIR2-RO:x", "verify_uri": "URI:DIR2-Verifier:x"}]},
 "ro_uri": "URI:DIR2-RO:y", "rw_uri": "URI:DIR2:y", "verify_uri": "URI:DIR2-Verifier:y", "mutable": true}]
)")
        << std::optional(Entries{identified(file("a.txt", 1797335195), "URI:LIT:abc", 8),
                                 identified(dir("sub", 1797335194), "URI:DIR2-RO:x", std::nullopt, true)});
    QTest::newRow("a mutable file: its write cap when no read cap, and no size")
        << fileWith(R"({"mutable": true, "format": "SDMF", "rw_uri": "URI:SSK:w"})")
        << std::optional(Entries{identified(file("a.txt"), "URI:SSK:w", std::nullopt, true)});
    QTest::newRow("read cap preferred, whichever comes first")
        << fileWith(R"({"rw_uri": "URI:SSK:w", "ro_uri": "URI:SSK-RO:r", "size": 0})")
        << std::optional(Entries{identified(file("a.txt"), "URI:SSK-RO:r", 0)});
    QTest::newRow("caps of the metadata ignored")
        << fileWith(R"({"metadata": {"ro_uri": "x", "size": 5, "mutable": true}})") << std::optional(Entries{file("a.txt")});
    QTest::newRow("order of the body kept")
        << QByteArray(R"(["dirnode", {"children": {"b": ["filenode", {}], "a": ["filenode", {}], "c": ["dirnode", {}]}}])")
        << std::optional(Entries{file("b"), file("a"), dir("c")});
    QTest::newRow("12.9 gives 12") << fileWith(R"({"metadata": {"tahoe": {"linkmotime": 12.9}}})")
                                   << std::optional(Entries{file("a.txt", 12)});
    QTest::newRow("-1.5 gives -1") << fileWith(R"({"metadata": {"tahoe": {"linkmotime": -1.5}}})")
                                   << std::optional(Entries{file("a.txt", -1)});
    QTest::newRow("whole number kept") << fileWith(R"({"metadata": {"tahoe": {"linkmotime": 1797335195}}})")
                                       << std::optional(Entries{file("a.txt", 1797335195)});
    QTest::newRow("exponent form") << fileWith(R"({"metadata": {"tahoe": {"linkmotime": 1.5e3}}})")
                                   << std::optional(Entries{file("a.txt", 1500)});
    QTest::newRow("no metadata") << fileWith(R"({"size": 3})") << std::optional(Entries{identified(file("a.txt"), {}, 3)});
    QTest::newRow("metadata null") << fileWith(R"({"metadata": null})") << std::optional(Entries{file("a.txt")});
    QTest::newRow("no tahoe metadata") << fileWith(R"({"metadata": {"other": 1}})")
                                       << std::optional(Entries{file("a.txt")});
    QTest::newRow("tahoe null") << fileWith(R"({"metadata": {"tahoe": null}})") << std::optional(Entries{file("a.txt")});
    QTest::newRow("no linkmotime") << fileWith(R"({"metadata": {"tahoe": {"linkcrtime": 5.5}}})")
                                   << std::optional(Entries{file("a.txt")});
    QTest::newRow("linkmotime null") << fileWith(R"({"metadata": {"tahoe": {"linkmotime": null}}})")
                                     << std::optional(Entries{file("a.txt")});
    // A time no clock holds is unknown, never an error: one odd child must not stop every cycle.
    for (const char *far : {"1e15", "9.3e18", "1e300", "-1e12", "9223372036854775807", "NaN", "Infinity", "-Infinity"})
        QTest::addRow("linkmotime %s -> unknown", far)
            << fileWith(QByteArray(R"({"metadata": {"tahoe": {"linkmotime": )") + far + "}}}")
            << std::optional(Entries{file("a.txt")});
    QTest::newRow("latest time handled, 2262-04-11") << fileWith(R"({"metadata": {"tahoe": {"linkmotime": 9223372035.9}}})")
                                                     << std::optional(Entries{file("a.txt", 9223372035)});
    QTest::newRow("one far time leaves its siblings whole")
        << QByteArray(R"(["dirnode", {"children": {"a": ["filenode", {"metadata": {"tahoe": {"linkmotime": 5}}}],
                      "NaN\"Infinity": ["filenode", {"metadata": {"tahoe": {"linkmotime": NaN}}}],
                      "c": ["filenode", {"metadata": {"tahoe": {"linkcrtime": -Infinity, "linkmotime": 7.5}}}]}}])")
        << std::optional(Entries{file("a", 5), file(QStringLiteral("NaN\"Infinity")), file("c", 7)});
    QTest::newRow("size null") << fileWith(R"({"size": null})") << std::optional(Entries{file("a.txt")});
    QTest::newRow("negative size is whole") << fileWith(R"({"size": -3})") << std::optional(Entries{identified(file("a.txt"), {}, -3)});
    QTest::newRow("unknown child is not a directory")
        << withChild("odd", R"(["unknown", {}, "extra", [1, 2]])") << std::optional(Entries{file("odd")});
    QTest::newRow("time of another key ignored")
        << fileWith(R"({"linkmotime": "x", "metadata": {"linkmotime": "x", "tahoe": {"linkmotime": 7}}})")
        << std::optional(Entries{file("a.txt", 7)});
    QTest::newRow("odd names kept as they are")
        << QByteArray(R"(["dirnode", {"children": {"..": ["filenode", {}], ".": ["filenode", {}],
                      "sl/ash": ["filenode", {}], "back\\slash": ["filenode", {}], "nul\u0000": ["filenode", {}],
                      "": ["filenode", {}], "caf\u00e9": ["filenode", {}], "cafe\u0301": ["filenode", {}],
                      "\ud83d\ude00": ["filenode", {}]}}])")
        << std::optional(Entries{file(".."), file("."), file("sl/ash"), file("back\\slash"),
                                 file(QStringLiteral("nul") + QChar(0)), file(""), file(QStringLiteral("café")),
                                 file(QStringLiteral("cafe\u0301")), file(QStringLiteral("😀"))});
    QTest::newRow("a repeated name keeps its place and takes the last value")
        << QByteArray(R"(["dirnode", {"children": {"a": ["filenode", {"size": "bad"}], "b": ["filenode", {}],
                      "a": ["dirnode", {}]}}])")
        << std::optional(Entries{dir("a"), file("b")});
    QTest::newRow("extra top elements ignored") << QByteArray(R"(["dirnode", {}, {"x": []}, 3])")
                                                << std::optional(Entries{});
}

void TahoeClientListingTest::readsListings()
{
    QFETCH(QByteArray, body);
    QFETCH(std::optional<Entries>, entries);
    std::optional<Entries> got;
    try {
        got = ListingParser::parse(body, QStringLiteral("Veltra"));
    } catch (const TahoeException &e) {
        QFAIL(qPrintable(e.text()));
    }
    QCOMPARE(got.has_value(), entries.has_value());
    if (entries)
        QCOMPARE(*got, *entries);
}

void TahoeClientListingTest::rejectsBadListings_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // what the message starts with

    const QString unreadable = QStringLiteral("Unreadable listing of \"Veltra\"");
    QTest::newRow("empty array") << QByteArray("[]") << "Unexpected response shape: []";
    QTest::newRow("object") << QByteArray(R"({"children": {}})") << R"(Unexpected response shape: {"children": {}})";
    QTest::newRow("string") << QByteArray(R"("dirnode")") << R"(Unexpected response shape: "dirnode")";
    QTest::newRow("a file") << QByteArray(R"(["filenode", {"size": 3}])")
                            << R"(Expected dirnode for "Veltra", got "filenode")";
    QTest::newRow("truncated") << QByteArray(R"(["dirnode", {"children": {"a": ["filenode", {)")
                               << "The listing of \"Veltra\" is not valid JSON";
    QTest::newRow("truncated after unknown") << QByteArray(R"(["unknown", {)") << "The listing of \"Veltra\" is not valid JSON";
    QTest::newRow("not JSON") << QByteArray("<html><body>No such child</body></html>")
                              << "The listing of \"Veltra\" is not valid JSON";
    QTest::newRow("empty body") << QByteArray("") << "The listing of \"Veltra\" is not valid JSON";
    QTest::newRow("trailing garbage") << QByteArray(R"(["dirnode", {}] x)") << "The listing of \"Veltra\" is not valid JSON";
    QTest::newRow("node type not a string") << QByteArray("[3, {}]") << unreadable;
    QTest::newRow("deeply nested arrays") << QByteArray(100000, '[') + QByteArray(100000, ']') << unreadable;
    QTest::newRow("no information") << QByteArray(R"(["dirnode"])") << unreadable;
    QTest::newRow("information not an object") << QByteArray(R"(["dirnode", []])") << unreadable;
    QTest::newRow("children an array") << QByteArray(R"(["dirnode", {"children": []}])") << unreadable;
    QTest::newRow("children a string") << QByteArray(R"(["dirnode", {"children": "a"}])") << unreadable;
    QTest::newRow("child not an array") << withChild("a.txt", R"({"size": 3})") << unreadable + ": child \"a.txt\"";
    QTest::newRow("child null") << withChild("a.txt", "null") << unreadable + ": child \"a.txt\"";
    QTest::newRow("child of one element") << withChild("a.txt", R"(["filenode"])") << unreadable;
    QTest::newRow("child type not a string") << withChild("a.txt", R"([1, {}])") << unreadable;
    QTest::newRow("child information not an object") << withChild("a.txt", R"(["filenode", null])") << unreadable;
    QTest::newRow("fractional size") << fileWith(R"({"size": 1.5})") << unreadable;
    QTest::newRow("size 8.0 is a fraction") << fileWith(R"({"size": 8.0})") << unreadable;
    QTest::newRow("string size") << fileWith(R"({"size": "8"})") << unreadable;
    QTest::newRow("metadata an array") << fileWith(R"({"metadata": []})") << unreadable;
    QTest::newRow("tahoe a number") << fileWith(R"({"metadata": {"tahoe": 1}})") << unreadable;
    QTest::newRow("string linkmotime") << fileWith(R"({"metadata": {"tahoe": {"linkmotime": "12"}}})") << unreadable;
    QTest::newRow("boolean linkmotime") << fileWith(R"({"metadata": {"tahoe": {"linkmotime": true}}})") << unreadable;
    QTest::newRow("one bad child fails the whole listing")
        << QByteArray(R"(["dirnode", {"children": {"a": ["filenode", {}], "b": ["filenode", {"size": "x"}]}}])")
        << unreadable + ": child \"b\"";
}

void TahoeClientListingTest::rejectsBadListings()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    try {
        ListingParser::parse(body, QStringLiteral("Veltra"));
        QFAIL("the listing was accepted");
    } catch (const TahoeException &e) {
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        QVERIFY(!e.statusCode());
    }
}

void TahoeClientListingTest::readsALargeListingInOrder()
{
    QByteArray body = R"(["dirnode", {"children": {)";
    for (int i = 0; i < 10000; ++i) {
        if (i)
            body += ", ";
        // Descending names, so an order-sorting reader would give them back reversed.
        body += "\"file-" + QByteArray::number(99999 - i)
            + R"(.txt": ["filenode", {"mutable": false, "format": "CHK", "size": 1234, "ro_uri": "URI:CHK:aaaaaaaaaaaaaaaaaaaaaaaaaa:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb:1:2:1234", "metadata": {"tahoe": {"linkcrtime": 1797335194.131551, "linkmotime": )"
            + QByteArray::number(1797335000 + i) + ".5}}}]";
    }
    body += "}}]";

    const auto entries = ListingParser::parse(body, QStringLiteral("Veltra"));
    QVERIFY(entries);
    QCOMPARE(entries->size(), 10000);
    for (int i = 0; i < 10000; i += 997) {
        QCOMPARE(entries->at(i).name, QStringLiteral("file-%1.txt").arg(99999 - i));
        QCOMPARE(entries->at(i).linkModTime, std::optional<qint64>(1797335000 + i));
    }
}

void TahoeClientListingTest::listsThroughTheClient()
{
    ClientFixture f;
    // A real node sends its listing as text/plain without a charset and escapes non-ASCII.
    f.server.enqueue(ScriptedReply::text(
        200, R"(["dirnode", {"children": {"caf\u00e9.txt": ["filenode", {"size": 1, "metadata": {"tahoe": {"linkmotime": 5.5}}}]}}])"
             "\n"));
    const auto out = runTask(f.client->listDirectory(QStringLiteral("Veltra")));
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    QCOMPARE(**out.value, Entries{identified(file(QStringLiteral("café.txt"), 5), {}, 1)});

    // The path of a failing subdirectory listing names the subdirectory.
    f.server.enqueue(ScriptedReply::text(200, R"(["filenode", {}])"));
    const auto sub = runTask(f.client->listDirectory(QStringLiteral("Veltra"), QStringLiteral("a b/c")));
    const auto e = failedWith<TahoeException>(sub);
    QVERIFY(e);
    QCOMPARE(e->message(), QStringLiteral("Expected dirnode for \"Veltra/a b/c\", got \"filenode\""));
}

void TahoeClientListingTest::doesTheCallersWorkWhereItParses()
{
    // A caller's work on the children is done before the answer comes back, off the
    // caller's thread, and only for a listing that has children to work on.
    ClientFixture f;
    struct Seen {
        int calls = 0;
        Entries children;
        QThread *thread = nullptr;
    };
    auto seen = std::make_shared<Seen>();
    const TahoeClient::ListingWork work = [seen](const Entries &children) {
        ++seen->calls;
        seen->children = children;
        seen->thread = QThread::currentThread();
    };
    f.server.enqueue(ScriptedReply::text(
        200, R"(["dirnode", {"children": {"a": ["filenode", {"size": 1}], "b": ["dirnode", {}]}}])"));
    const auto out = runTask(f.client->listDirectory(QStringLiteral("Veltra"), QString(), work));
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    QCOMPARE(seen->calls, 1);
    QCOMPARE(seen->children, **out.value);
    QCOMPARE(seen->children.size(), 2);
    QVERIFY(seen->thread && seen->thread != QThread::currentThread());

    f.server.enqueue(ScriptedReply::text(404, "No such child"));
    const auto gone = runTask(f.client->listDirectory(QStringLiteral("Veltra"), QStringLiteral("x"), work));
    QVERIFY2(gone.finished && !gone.error, qPrintable(gone.errorText()));
    QCOMPARE(*gone.value, std::nullopt);
    f.server.enqueue(ScriptedReply::text(200, R"(["dirnode", {"children": {"a": ["filenode", {"size": 1.5}]}}])"));
    QVERIFY(failedWith<TahoeException>(runTask(f.client->listDirectory(QStringLiteral("Veltra"), QString(), work))));
    QCOMPARE(seen->calls, 1);
}

QTEST_GUILESS_MAIN(TahoeClientListingTest)
// A file's own ?t=json: the size is read from the node's object only, never from its metadata.
void TahoeClientListingTest::readsAFileSize_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<qint64>>("size");
    const std::optional<qint64> none;
    QTest::newRow("mutable file") << QByteArray(R"(["filenode", {"mutable": true, "format": "SDMF", "size": 14,
        "metadata": {"tahoe": {"linkcrtime": 1.5, "linkmotime": 1.5}}, "rw_uri": "URI:SSK:a:b", "ro_uri": "URI:SSK-RO:c:b"}])")
                                  << std::optional<qint64>(14);
    QTest::newRow("size after the metadata, metadata with its own size")
        << QByteArray(R"(["filenode", {"metadata": {"size": 99, "tahoe": {}}, "size": 0}])") << std::optional<qint64>(0);
    QTest::newRow("no size") << QByteArray(R"(["filenode", {"mutable": true}])") << none;
    QTest::newRow("a directory") << QByteArray(R"(["dirnode", {"size": 3, "children": {}}])") << none;
    QTest::newRow("fractional size") << QByteArray(R"(["filenode", {"size": 3.5}])") << none;
    QTest::newRow("negative size") << QByteArray(R"(["filenode", {"size": -3}])") << none;
    QTest::newRow("an object at the top") << QByteArray(R"({"x": "filenode", "size": 3})") << none;
    QTest::newRow("an HTML page") << QByteArray("<html>No such child: a</html>") << none;
    QTest::newRow("cut short") << QByteArray(R"(["filenode", {"size": 3)") << none;
}

void TahoeClientListingTest::readsAFileSize()
{
    QFETCH(QByteArray, body);
    QFETCH(std::optional<qint64>, size);
    QCOMPARE(FileInfoParser::size(body), size);
}

#include "tst_tahoe_client_listing.moc"
