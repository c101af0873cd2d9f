// The Traktor listener over real sockets: sources made by oggenc, sent by the
// test's own client, shout and ffmpeg, and hostile clients; the track view.
#include "freeport.h"
#include "logcapture.h"
#include "offlinetwitter.h"
#include "oggtestdata.h"
#include "peers.h"
#include "sourceclient.h"
#include "testhome.h"

#include "maindlg.h"
#include "oggthread.h"
#include "prefsdlg.h"
#include "quitonsignal.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <memory>
#include <sstream>

using Reports = QList<QPair<QString, QString>>;

namespace {

const QByteArray
    request("SOURCE /live.ogg HTTP/1.0\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
            "ice-name: FENK test\r\n\r\n");
const QByteArray okReply("HTTP/1.0 200 OK\r\n\r\n");

QByteArray noise(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 2654435761u) >> 23);
    return out;
}

} // namespace

class TestTraktor : public QObject
{
    Q_OBJECT

    OfflineTwitter m_twitter;
    QTemporaryDir m_dir;
    QByteArray m_chain;
    Reports m_chainReports;
    QString m_chainEcho;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<OggThread> m_thread;
    Reports m_reports;
    quint16 m_port = 0;
    // Outlives every listener thread that may echo into it.
    std::ostringstream m_echo;

    quint16 startListener(ogg_server_options options = {})
    {
        if (options.comment_echo == &std::cout)
            options.comment_echo = &m_echo;
        m_thread = std::make_unique<OggThread>(0, nullptr, options);
        connect(&m_thread->hub, QOverload<QString, QString>::of(&Messanger::sendStat), this,
                [this](const QString& a, const QString& t) { m_reports << qMakePair(a, t); });
        m_port = 0;
        connect(m_thread.get(), &OggThread::listening, this,
                [this](int p) { m_port = quint16(p); });
        m_thread->start();
        (void)QTest::qWaitFor([this] { return m_port != 0; }, 5000);
        return m_port;
    }

    QByteArray track(const QString& artist, const QString& title, int serial)
    {
        return oggtest::encode(m_dir.path(), {"ARTIST=" + artist, "TITLE=" + title}, serial);
    }

private Q_SLOTS:
    void initTestCase()
    {
        FENK_REQUIRE_PROGRAM("oggenc", "vorbis-tools");
        m_chain = oggtest::sampleChain(m_dir.path(), &m_chainReports, &m_chainEcho);
        QVERIFY(!m_chain.isEmpty());
    }

    void init()
    {
        m_log = std::make_unique<LogCapture>(3);
        m_reports.clear();
        m_echo.str(std::string());
    }

    void cleanup()
    {
        m_thread.reset();
        // Reports still queued from this test must not reach the next one.
        QCoreApplication::sendPostedEvents();
        m_log.reset();
    }

    void broadcast_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<QStringList>("records");
        const QStringList zoe{"INF\tSession 1: ARTIST=Zo\u00eb & R\u00f8yksopp <live>"};
        QTest::newRow("writes of 1 byte") << m_chain << 1 << m_chainReports << zoe;
        QTest::newRow("writes of 1400 bytes") << m_chain << 1400 << m_chainReports << zoe;
        // The bytes behind the empty line are the stream's first bytes.
        QTest::newRow("request and stream in one send") << m_chain << 0 << m_chainReports << zoe;

        // A second stream in the opening group of BOS pages, begun and ended on one
        // page, neither ends the Vorbis one nor keeps it from being read.
        QList<QByteArray> main = oggtest::pages(track("Main", "A", 601));
        main.insert(1, oggtest::packetStream(602, 30));
        // An encoder that starts the next track without ending this one.
        QList<QByteArray> first = oggtest::pages(track("First", "A", 401));
        first.removeLast();
        // A flipped bit in the comment page fails its checksum; a packet that never
        // ends is given up at the cap.
        QByteArray damaged = track("B1", "T2", 502);
        damaged.data()[oggtest::pages(damaged).at(0).size() + 40] ^= 0x10;
        QTest::newRow("multiplexed, no EOS, garbage, damaged, endless packet")
            << main.join() + first.join() + noise(3000) + damaged +
                   oggtest::packetStream(801, 3 << 20) + track("C1", "T3", 503)
            << 137 << Reports{{"Main", "A"}, {"First", "A"}, {"C1", "T3"}}
            << QStringList{"WRN\tSession 1: Corrupt or missing data in bitstream; continuing...",
                           "WRN\tSession 1: stream headers too large, its comments are skipped"};
    }

    // The exact reply, every track in order, the password kept out of the log
    // and repeated records counted, the echo.
    void broadcast()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, chunk);
        QFETCH(Reports, reports);
        QFETCH(QStringList, records);
        {
            SourceClient client;
            QVERIFY(client.connectTo(startListener()) &&
                    client.send(chunk ? request : request + stream, chunk ? chunk : 1 << 30));
            QCOMPARE(client.receive(okReply.size()), okReply);
            QVERIFY(!chunk || client.send(stream, chunk));
        }
        QTRY_COMPARE(m_reports, reports);
        for (const QString& record : records)
            QTRY_VERIFY2(m_log->text().contains(record), qPrintable(m_log->text()));
        QVERIFY(m_log->contains("INF\tSession 1: request line: Authorization: (hidden)"));
        if (stream != m_chain)
            return;
        QTRY_VERIFY(m_log->contains("INF\tSession 1: stream ended (6 more times)"));
        QVERIFY(m_log->contains("INF\tSession 1: new stream started (6 more times)"));
        QVERIFY(!m_log->text().contains("\tWRN\t") && !m_log->text().contains("\tERR\t"));
        m_thread->stop();
        QCOMPARE(QString::fromStdString(m_echo.str()), m_chainEcho);
    }

    void sessionEnds_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("replied");
        QTest::addColumn<QString>("record");
        const QByteArray longest = "SOURCE " + QByteArray(8192 - 7, 'a');
        QByteArray headers("SOURCE /m\r\n");
        while (headers.size() < 70000)
            headers += QByteArray(1000, 'h') + "\r\n";
        QTest::newRow("lower-case")
            << QByteArray("source /m\r\n\r\n") << false << "invalid request";
        QTest::newRow("empty first line")
            << QByteArray("\r\nSOURCE /m\r\n\r\n") << false << "invalid request";
        QTest::newRow("blanks before SOURCE, bare line feeds, GET as a header")
            << QByteArray(" \t SOURCE /m\nGET /x\n \v\f\n") << true << "request line: GET /x";
        QTest::newRow("line of the longest length") << longest + "\n\n"
                                                    << true << "request line: " + QString(longest);
        QTest::newRow("endless header line")
            << "SOURCE /m\r\nX: " + QByteArray(9000, 'b') << false << "request line too long";
        QTest::newRow("header block too large") << headers << false << "request header too large";
        // The read deadline is far, the handshake's overall deadline is not.
        QTest::newRow("request line, then silence")
            << QByteArray("SOURCE /m\r\n") << false << "handshake timeout";
        QTest::newRow("quiet while streaming")
            << request + track("Before", "Silence", 1001) << true << "read timeout";
    }

    // A refused or silent client ends only its own session, without a reply
    // unless the handshake was complete; a source after it is still reported.
    void sessionEnds()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, replied);
        QFETCH(QString, record);
        ogg_server_options options;
        options.read_timeout = std::chrono::milliseconds(replied ? 200 : 5000);
        options.handshake_timeout = std::chrono::milliseconds(200);
        const quint16 port = startListener(options);
        SourceClient client;
        // A refused client may be cut off while it sends.
        QVERIFY(client.connectTo(port) && (client.send(sent, 137) || !replied));
        QCOMPARE(client.receive(okReply.size()), replied ? okReply : QByteArray());
        QVERIFY(client.closedByPeer(3000));
        QTRY_VERIFY2(m_log->text().contains("\tSession 1: " + record + '\n'),
                     qPrintable(m_log->text()));
        SourceClient honest;
        QVERIFY(honest.connectTo(port) && honest.send(request + track("After", "It", 1002)));
        QTRY_VERIFY(m_reports.contains({"After", "It"}));
    }

    // Silent clients fill every place; a garbage stream and a real source still
    // get in, each in place of the oldest silent one, and the rest stay. With the
    // program's signal set-up, the reader of the comment echo may be gone.
    void sessionCap()
    {
        const QuitOnSignal signalSetUp;
        int pipe[2];
        QVERIFY(::pipe(pipe) == 0);
        ::close(pipe[0]);
        std::ofstream echo("/dev/fd/" + std::to_string(pipe[1]));
        ogg_server_options options;
        options.comment_echo = &echo;
        options.max_sessions = 4;
        const quint16 port = startListener(options);
        SourceClient silent[4], garbage, source;
        for (auto& c : silent)
            QVERIFY(c.connectTo(port));
        QTRY_VERIFY(m_log->contains("INF\tCreated session 4 (remote peer 127.0.0.1)"));
        for (SourceClient* c : {&garbage, &source}) {
            QVERIFY(c->connectTo(port) && c->send(request));
            QCOMPARE(c->receive(okReply.size()), okReply);
        }
        QVERIFY(garbage.send(noise(300000), 4096));
        QVERIFY(source.send(m_chain, 1400));
        QTRY_COMPARE(m_reports, m_chainReports);
        QVERIFY(silent[0].closedByPeer(0) && silent[1].closedByPeer(0));
        QVERIFY(!silent[2].closedByPeer(0) && !silent[3].closedByPeer(0));
        QVERIFY(m_log->contains("ERR\tSession 2: dropped for a new connection, too many sessions"));
        QVERIFY(
            m_log->contains("WRN\tSession 5: Corrupt or missing data in bitstream; continuing..."));
        QVERIFY(echo.fail());
        m_thread->stop();
        QVERIFY(silent[3].closedByPeer(2000));
        m_thread.reset();
        ::close(pipe[1]);
    }

    void realSources_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("arguments");
        QTest::newRow("shout") << "shout"
                               << "--format ogg --host 127.0.0.1 --port %1 --mount /live.ogg "
                                  "--pass hackme --tls-mode disabled";
        // It does not wait for the reply, and closes without reading it.
        QTest::newRow("ffmpeg") << "ffmpeg"
                                << "-loglevel error -f data -i pipe:0 -map 0 -c copy -f data "
                                   "-legacy_icecast 1 -content_type application/ogg "
                                   "icecast://source:pw@127.0.0.1:%1/live.ogg";
    }

    void realSources()
    {
        QFETCH(QString, program);
        QFETCH(QString, arguments);
        FENK_REQUIRE_PROGRAM("shout", "libshout-tools"); // both come with scripts/setup
        FENK_REQUIRE_PROGRAM("ffmpeg", "ffmpeg");
        QProcess peer;
        peer.start(program, arguments.arg(startListener()).split(' '));
        QVERIFY(peer.waitForStarted(10000));
        peer.write(m_chain);
        QTRY_COMPARE_WITH_TIMEOUT(m_reports, m_chainReports, 15000);
        peer.closeWriteChannel();
        QVERIFY(peer.waitForFinished(30000));
        QCOMPARE(peer.exitCode(), 0);
    }

    // A 1 MB line is shown shortened, and only once the window is shown; a burst
    // of tracks is drawn a few times only, newest four first; a port change
    // keeps the history.
    void trackView()
    {
        MainDlg window;
        const QPlainTextEdit* view = window.form().plainTextEditTrackInfo;
        QSignalSpy redraws(view, &QPlainTextEdit::textChanged);
        window.showSongMetaDataOnScreen(QString(1 << 20, 'A'), "Long");
        QCoreApplication::processEvents();
        QCOMPARE(view->toPlainText(), QString());
        window.show();
        QTRY_COMPARE(view->toPlainText(), QString(299, 'A') + QChar(0x2026));
        for (int i = 1; i <= 50; ++i)
            window.showSongMetaDataOnScreen(QString::number(i), "T");
        QTRY_COMPARE(view->toPlainText(), "50 - T\n49 - T\n48 - T\n47 - T");
        QVERIFY2(redraws.count() <= 3, qPrintable(QString::number(redraws.count())));
        // A port change empties the view only: the next track brings the others back.
        window.preferences()->icecastPortSpBox->setValue(freePort());
        window.saveSettings();
        QCOMPARE(view->toPlainText(), QString());
        window.showSongMetaDataOnScreen("51", "T");
        QTRY_COMPARE(view->toPlainText(), "51 - T\n50 - T\n49 - T\n48 - T");
    }
};

FENK_TEST_MAIN(TestTraktor)
#include "tst_traktor.moc"
