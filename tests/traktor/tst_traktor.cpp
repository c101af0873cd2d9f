// The Traktor listener: the stream reader on bytes, then the listener over real
// sockets with its own client, real sources (shout, ffmpeg) and hostile ones,
// and both listeners in the window.
#include "freeport.h"
#include "logcapture.h"
#include "oggtestdata.h"
#include "peers.h"
#include "sourceclient.h"
#include "testhome.h"

#include "maindlg.h"
#include "offlinetwitter.h"
#include "ogg_stream_reader.h"
#include "oggthread.h"
#include "oscmessages.h"
#include "oscthread.h"
#include "prefsdlg.h"
#include "quitonsignal.h"
#include "track_comments.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <sstream>

using Report = QPair<QString, QString>;
using Reports = QList<Report>;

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

// What the reader saw, as text, and the tracks it would report.
struct Recorder : ogg_stream_reader::observer
{
    QStringList events;
    Reports reports;
    void corrupt_data() override { events << "corrupt"; }
    void stream_started() override { events << "start"; }
    void stream_ended() override { events << "end"; }
    void headers_too_large() override { events << "too large"; }
    void comments(const std::vector<std::string>& texts) override
    {
        QStringList list;
        for (const auto& t : texts)
            list << QString::fromStdString(t);
        const track_comments track = track_comments::from(list);
        if (track.reportable())
            reports << qMakePair(track.artist, track.title);
    }
};

} // namespace

class TestTraktor : public QObject
{
    Q_OBJECT

    OfflineTwitter m_twitter;
    QTemporaryDir m_dir;
    QByteArray m_chain;
    Reports m_chainReports;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<OggThread> m_thread;
    Reports m_reports;
    QStringList m_failures;
    QList<int> m_ports;
    // Outlives every listener thread that may echo into it.
    std::ostringstream m_echo;

    // Starts a listener (port 0: the system picks one) and returns its port, or 0.
    quint16 startListener(ogg_server_options options = {}, int port = 0)
    {
        if (options.comment_echo == &std::cout)
            options.comment_echo = &m_echo;
        m_thread = std::make_unique<OggThread>(port, nullptr, options);
        connect(&m_thread->hub, QOverload<QString, QString>::of(&Messanger::sendStat), this,
                [this](const QString& a, const QString& t) { m_reports << qMakePair(a, t); });
        connect(m_thread.get(), &OggThread::listenFailed, this,
                [this](const QString& e) { m_failures << e; });
        connect(m_thread.get(), &OggThread::listening, this, [this](int p) { m_ports << p; });
        m_thread->start();
        (void)QTest::qWaitFor([this] { return !m_ports.isEmpty() || !m_failures.isEmpty(); }, 5000);
        return m_ports.isEmpty() ? 0 : quint16(m_ports.last());
    }

    QByteArray track(const QString& artist, const QString& title, int serial)
    {
        return oggtest::encode(m_dir.path(), {"ARTIST=" + artist, "TITLE=" + title}, serial);
    }

private Q_SLOTS:
    void initTestCase()
    {
        FENK_REQUIRE_PROGRAM("oggenc", "vorbis-tools");
        m_chain = oggtest::sampleChain(m_dir.path(), &m_chainReports);
        QVERIFY(!m_chain.isEmpty());
    }

    void init()
    {
        m_log = std::make_unique<LogCapture>(3);
        m_reports.clear();
        m_failures.clear();
        m_ports.clear();
        m_echo.str(std::string());
    }

    void cleanup()
    {
        m_thread.reset();
        // Reports still queued from this test must not reach the next one.
        QCoreApplication::sendPostedEvents();
        m_log.reset();
    }

    void reader_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<QStringList>("events");
        QStringList each;
        for (int i = 0; i < oggtest::sampleTracks().size(); ++i)
            each << "start"
                 << "end";
        QTest::newRow("sample chain") << m_chain << m_chainReports << each;

        // An encoder that starts the next track without ending the previous one.
        QList<QByteArray> first = oggtest::pages(track("First", "A", 401));
        first.last()[5] = char(first.last()[5] & ~0x04);
        oggtest::renewChecksum(first.last());
        QTest::newRow("no end-of-stream page")
            << first.join() + track("Second", "B", 402) << Reports{{"First", "A"}, {"Second", "B"}}
            << QStringList{"start", "end", "start", "end"};

        // A second stream in the opening group of BOS pages neither ends the Vorbis
        // one nor keeps it from being read.
        QList<QByteArray> vorbis = oggtest::pages(track("Main", "A", 601));
        QByteArray other = oggtest::pages(track("x", "B", 602)).at(0);
        other[27 + static_cast<unsigned char>(other[26])] = 'X';
        oggtest::renewChecksum(other);
        vorbis.insert(1, other);
        QTest::newRow("multiplexed")
            << vorbis.join() << Reports{{"Main", "A"}} << QStringList{"start", "end"};

        // A flipped bit in the comment page fails its checksum; garbage between tracks.
        QByteArray damaged = track("B1", "T2", 502);
        damaged.data()[oggtest::pages(damaged).at(0).size() + 40] ^= 0x10;
        QTest::newRow("damaged") << track("A1", "T1", 501) + noise(3000) + damaged +
                                        track("C1", "T3", 503)
                                 << Reports{{"A1", "T1"}, {"C1", "T3"}}
                                 << QStringList{"start",   "end", "corrupt", "start",
                                                "corrupt", "end", "start",   "end"};

        // One packet that never ends is given up at the cap; the next track is read.
        QTest::newRow("endless packet")
            << oggtest::endlessPacket(801, 3 << 20) + track("After", "Endless", 802)
            << Reports{{"After", "Endless"}}
            << QStringList{"start", "too large", "end", "start", "end"};
    }

    // Every split of the bytes gives the same reports and events.
    void reader()
    {
        QFETCH(QByteArray, stream);
        QFETCH(Reports, reports);
        QFETCH(QStringList, events);
        for (const int chunk : {1, 137, 4096, 1 << 30}) {
            Recorder r;
            ogg_stream_reader reader(r);
            for (int offset = 0; offset < stream.size(); offset += chunk)
                reader.feed(stream.constData() + offset,
                            size_t(qMin(chunk, stream.size() - offset)));
            QCOMPARE(r.reports, reports);
            QCOMPARE(r.events, events);
        }
    }

    void broadcast_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<bool>("waitForReply");
        QTest::newRow("writes of 1 byte") << 1 << true;
        QTest::newRow("writes of 1400 bytes") << 1400 << true;
        // The bytes behind the empty line are the stream's first bytes.
        QTest::newRow("request and stream in one segment") << (1 << 30) << false;
    }

    // The exact reply, every track in order, the session's records (password
    // hidden, repeats counted) and the echo.
    void broadcast()
    {
        QFETCH(int, chunk);
        QFETCH(bool, waitForReply);
        {
            SourceClient client;
            QVERIFY(client.connectTo(startListener()));
            QVERIFY(client.send(waitForReply ? request : request + m_chain, chunk));
            QCOMPARE(client.receive(okReply.size()), okReply);
            if (waitForReply)
                QVERIFY(client.send(m_chain, chunk));
        }
        QTRY_COMPARE(m_reports, m_chainReports);
        QTRY_VERIFY(m_log->contains("INF\tSession 1: stream ended (6 more times)"));
        const QStringList expected{
            "INF\tCreated session 1 (remote peer 127.0.0.1)",
            "INF\tSession 1: request line: SOURCE /live.ogg HTTP/1.0",
            "INF\tSession 1: request line: Authorization: (hidden)",
            "INF\tSession 1: request line: ice-name: FENK test",
            "INF\tSession 1: request line: ",
            "INF\tSession 1: new stream started",
            "INF\tSession 1: ARTIST=Foo",
            "INF\tSession 1: TITLE=Bar",
            "INF\tSession 1: stream ended",
            QString("INF\tSession 1: ARTIST=Zo\u00eb & R\u00f8yksopp <live>")};
        QCOMPARE(m_log->records().mid(0, expected.size()), expected);
        QVERIFY(m_log->contains("INF\tSession 1: new stream started (6 more times)"));
        QCOMPARE(m_log->records().count("INF\tSession 1: new stream started"), 1);
        QVERIFY(!m_log->text().contains("\tWRN\t") && !m_log->text().contains("\tERR\t"));
        m_thread->stop();
        QString echoed;
        for (const oggtest::Track& t : oggtest::sampleTracks())
            echoed += t.first.join('\n') + "\n\n";
        QCOMPARE(QString::fromStdString(m_echo.str()), echoed);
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
        QTest::newRow("GET") << QByteArray("GET / HTTP/1.0\r\n\r\n") << false << "invalid request";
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
        QVERIFY(client.connectTo(port));
        client.send(sent, 137); // a refused client may be cut off while it sends
        QCOMPARE(client.receive(okReply.size()), replied ? okReply : QByteArray());
        QVERIFY(client.closedByPeer(3000));
        QTRY_VERIFY2(m_log->text().contains("\tSession 1: " + record + '\n'),
                     qPrintable(m_log->text()));
        SourceClient honest;
        QVERIFY(honest.connectTo(port));
        QVERIFY(honest.send(request + track("After", "It", 1002)));
        QTRY_COMPARE(m_reports.value(m_reports.size() - 1), Report("After", "It"));
    }

    // Silent clients fill every place; a garbage stream and a real source still
    // get in, each in place of the oldest silent one, and the rest stay.
    void sessionCap()
    {
        ogg_server_options options;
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
    }

    // Running out of file descriptors fails an accept; once descriptors are free
    // again the listener accepts again, the waiting connection included.
    void acceptResumesAfterFailure()
    {
        ogg_server_options options;
        options.accept_retry_pause = std::chrono::milliseconds(50);
        const quint16 port = startListener(options);
        SourceClient waiting;
        int highest = 0;
        for (int fd = 0; fd < 65536; ++fd)
            highest = fcntl(fd, F_GETFD) != -1 ? fd : highest;
        std::vector<int> fillers;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0 && fd <= highest;)
            fillers.push_back(fd);
        rlimit original{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &original) == 0);
        rlimit tight = original;
        tight.rlim_cur = rlim_t(highest + 1);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);
        const bool connected = waiting.connectTo(port);
        const bool failed = QTest::qWaitFor(
            [this] { return m_log->contains("ERR\tError accepting connection (system:24)"); },
            3000);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &original) == 0);
        for (const int fd : fillers)
            ::close(fd);
        QVERIFY(connected && failed);
        QVERIFY(waiting.send(request + track("After", "Shortage", 1201)));
        QTRY_COMPARE(m_reports, (Reports{{"After", "Shortage"}}));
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
        if (program == "shout")
            FENK_REQUIRE_PROGRAM("shout", "libshout-tools");
        else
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

    // A port in use ends the thread with the reason; another port brings it back
    // (the same port again changes nothing), and a stop closes connections at once.
    void lifecycle()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        QCOMPARE(startListener({}, other.serverPort()), quint16(0));
        QCOMPARE(m_failures, QStringList{"bind: Address already in use"});
        QVERIFY(m_log->contains("ERR\tException: bind: Address already in use"));
        QVERIFY(m_thread->wait(5000));
        m_thread->restart(0);
        QTRY_COMPARE(m_ports.size(), 1);
        m_thread->restart(0);
        SourceClient client;
        QVERIFY(client.connectTo(quint16(m_ports.last())) && client.send(request));
        QCOMPARE(client.receive(okReply.size()), okReply);
        QElapsedTimer timer;
        timer.start();
        m_thread->stop();
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(client.closedByPeer(2000));
        QCOMPARE(m_ports.size(), 1);
    }

    void window_data()
    {
        QTest::addColumn<bool>("traktor");
        QTest::addColumn<bool>("busyAtStart");
        QTest::newRow("Traktor") << true << false;
        QTest::newRow("Traktor, port taken at start") << true << true;
        QTest::newRow("Ableton, port taken at start") << false << true;
    }

    // The window's listeners: started on the stored ports at idle priority, moved
    // by the preferences (also after a failed listen whose failure has not
    // reached the window yet), closed with the window.
    void window()
    {
        QFETCH(bool, traktor);
        QFETCH(bool, busyAtStart);
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        quint16 port = busyAtStart ? squatter.serverPort() : freePort();
        const quint16 otherPort = freePort();
        QSettings().setValue("icecast/Port", traktor ? port : otherPort);
        QSettings().setValue("ableton/Port", traktor ? otherPort : port);
        QSettings().setValue("ableton/MasterClip", true);
        {
            MainDlg window;
            window.show();
            PrefsDlg& prefs = *window.preferences();
            auto* thread = traktor ? static_cast<AsioServerThread*>(window.findChild<OggThread*>())
                                   : window.findChild<OscThread*>();
            if (busyAtStart) {
                // Waiting on the thread handles no events: its failure stays queued.
                QVERIFY(thread->wait(5000));
                (traktor ? prefs.icecastPortSpBox : prefs.abeltonPortSpBox)
                    ->setValue(port = freePort());
                Q_EMIT prefs.closeDlg();
            } else
                QCOMPARE(thread->priority(), QThread::IdlePriority);
            auto client = std::make_unique<SourceClient>();
            QTRY_VERIFY((client = std::make_unique<SourceClient>())->connectTo(port));
            if (traktor) {
                QVERIFY(client->send(request + track("Artist", "Title", 1601)));
                QTRY_COMPARE(window.form().plainTextEditTrackInfo->toPlainText(), "Artist - Title");
                QCOMPARE(prefs.infoLbl->text(),
                         QString("Listening for OGG on port %1\nListening for OSC on port %2\n")
                             .arg(port)
                             .arg(otherPort));
            } else {
                oscmsg::Recorder recorder(window.findChild<OscThread*>()->hub);
                QVERIFY(client->send(oscmsg::tempo(120)));
                QTRY_COMPARE(recorder.events, QStringList{"tempo:120.000000"});
            }
        }
        QVERIFY(!SourceClient().connectTo(port));
    }

    // A 1 MB line is shown shortened, and only once the window is shown; a burst
    // of tracks is drawn a few times only, newest four first.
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
    }

    // With the program's signal set-up, the listener keeps reading tracks after
    // the reader of the comment echo has gone.
    void survivesClosedEchoReader()
    {
        const QuitOnSignal signalSetUp;
        int pipe[2];
        QVERIFY(::pipe(pipe) == 0);
        ::close(pipe[0]);
        std::ofstream echo("/dev/fd/" + std::to_string(pipe[1]));
        ogg_server_options options;
        options.comment_echo = &echo;
        SourceClient source;
        QVERIFY(source.connectTo(startListener(options)));
        QVERIFY(source.send(request + track("One", "1", 1701) + track("Two", "2", 1702)));
        QTRY_COMPARE(m_reports, (Reports{{"One", "1"}, {"Two", "2"}}));
        QVERIFY(echo.fail());
        m_thread.reset();
        ::close(pipe[1]);
    }
};

FENK_TEST_MAIN(TestTraktor)
#include "tst_traktor.moc"
