// The Traktor listener: the handshake framing and the stream reader on bytes,
// then the listener over real sockets on 127.0.0.1 with the test's own client,
// real source clients (shout, ffmpeg) and hostile ones, and both listeners in the window.
#include "fenktestconfig.h"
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
#include "source_request_parser.h"
#include "track_comments.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QRegularExpression>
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

const QList<int> splits{1, 137, 4096, 1 << 30};
const QByteArray request("SOURCE /live.ogg HTTP/1.0\r\n"
                         "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
                         "ice-name: FENK test\r\n"
                         "\r\n");
const QByteArray okReply("HTTP/1.0 200 OK\r\n\r\n");

// Drives the parser as a session does: bytes arrive in chunks, complete lines
// are taken one by one; returns the lines and refusals, and what is left over.
QStringList parseRequest(const QByteArray& input, int chunk, QByteArray* rest)
{
    using S = source_request_parser::status;
    source_request_parser parser(8192, 65536);
    QStringList events;
    QByteArray buffer;
    int offset = 0;
    for (;;) {
        const auto r = parser.next(buffer.constData(), std::size_t(buffer.size()));
        if (r.what == S::need_more) {
            if (offset >= input.size())
                break;
            buffer.append(input.mid(offset, chunk));
            offset += chunk;
        } else if (r.what == S::line || r.what == S::done) {
            buffer.remove(0, int(r.consumed));
            events << QStringLiteral("line:") + QString::fromStdString(r.text);
            if (r.what == S::done)
                break;
        } else {
            events << QStringLiteral("refused %1").arg(int(r.what));
            break;
        }
    }
    *rest = buffer + input.mid(offset);
    return events;
}

// What the reader saw, as text, and the tracks it would report.
class Recorder : public ogg_stream_reader::observer
{
public:
    QStringList events;
    Reports reports;

    void corrupt_data() override { events << QStringLiteral("corrupt"); }
    void stream_started() override { events << QStringLiteral("start"); }
    void stream_ended() override { events << QStringLiteral("end"); }
    void headers_too_large() override { events << QStringLiteral("too large"); }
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

public Q_SLOTS:
    void addReport(QString artist, QString title) { m_reports << qMakePair(artist, title); }

private:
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
                &TestTraktor::addReport);
        connect(m_thread.get(), &OggThread::listenFailed, this,
                [this](const QString& e) { m_failures << e; });
        connect(m_thread.get(), &OggThread::listening, this, [this](int p) { m_ports << p; });
        m_thread->start();
        (void)QTest::qWaitFor([this] { return !m_ports.isEmpty() || !m_failures.isEmpty(); }, 5000);
        return m_ports.isEmpty() ? 0 : quint16(m_ports.last());
    }

    int count(const QString& record) const { return m_log->records().count(record); }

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

    void requestLines_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("request, header, empty line, stream bytes")
            << QByteArray("SOURCE /live.ogg HTTP/1.0\r\nContent-Type: a/b\r\n\r\n") +
                   QByteArray("OggS\0\2", 6)
            << QStringList{"line:SOURCE /live.ogg HTTP/1.0", "line:Content-Type: a/b", "line:"}
            << QByteArray("OggS\0\2", 6);
        QTest::newRow("spaces before SOURCE, bare line feeds, later GET")
            << QByteArray(" \t SOURCE /m\nGET /x\n \v\f\n")
            << QStringList{"line:SOURCE /m", "line:GET /x", "line:"} << QByteArray();
        QTest::newRow("empty first line")
            << QByteArray("\r\nSOURCE /m\r\n\r\n") << QStringList{"refused 3"} << QByteArray();
        QTest::newRow("lower-case source")
            << QByteArray("source /m\r\n\r\n") << QStringList{"refused 3"} << QByteArray();
        QTest::newRow("line of exactly the longest length")
            << QByteArray("SOURCE ") + QByteArray(8192 - 7, 'a') + "\n\n"
            << QStringList{"line:SOURCE " + QString(8192 - 7, 'a'), "line:"} << QByteArray();
        QTest::newRow("endless header line")
            << QByteArray("SOURCE /m\r\nX: ") + QByteArray(9000, 'b')
            << QStringList{"line:SOURCE /m", "refused 4"} << QByteArray();
        QByteArray many("SOURCE /m\r\n");
        while (many.size() < 70000)
            many += QByteArray(1000, 'h') + "\r\n";
        QStringList manyLines{"line:SOURCE /m"};
        while (manyLines.size() < 66)
            manyLines << "line:" + QString(1000, 'h');
        QTest::newRow("header block beyond its allowance")
            << many << manyLines + QStringList{"refused 5"} << QByteArray();
    }

    void requestLines()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, expected);
        QFETCH(QByteArray, rest);
        for (const int chunk : splits) {
            QByteArray left;
            QCOMPARE(parseRequest(input, chunk, &left), expected);
            if (!expected.last().startsWith(QLatin1String("refused")))
                QCOMPARE(left, rest);
        }
    }

    void reader_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<QStringList>("events");

        const int tracks = oggtest::sampleTracks().size();
        QStringList each;
        for (int i = 0; i < tracks; ++i)
            each << "start"
                 << "end";
        QTest::newRow("sample chain") << m_chain << m_chainReports << each;

        // An encoder that starts the next track without ending the previous one.
        QTest::newRow("no end-of-stream page")
            << oggtest::withoutEos(track("First", "A", 401)) + track("Second", "B", 402)
            << Reports{{"First", "A"}, {"Second", "B"}}
            << QStringList{"start", "end", "start", "end"};

        // A stream beside the Vorbis one, in the group of BOS pages that opens a
        // multiplexed broadcast, neither ends it nor keeps it from being read.
        const QList<QByteArray> vorbis = oggtest::pages(track("Main", "A", 601));
        QByteArray other = oggtest::pages(track("x", "B", 602)).at(0);
        other[27 + static_cast<unsigned char>(other[26])] = 'X';
        oggtest::renewChecksum(other);
        QByteArray multiplexed = vorbis.at(0) + other;
        for (int i = 1; i < vorbis.size(); ++i)
            multiplexed += vorbis.at(i);
        QTest::newRow("multiplexed")
            << multiplexed << Reports{{"Main", "A"}} << QStringList{"start", "end"};

        // A flipped bit in the comment page fails its checksum; garbage between tracks.
        QByteArray damaged = track("B1", "T2", 502);
        const int flipped = oggtest::pages(damaged).at(0).size() + 40;
        damaged[flipped] = char(damaged[flipped] ^ 0x10);
        QByteArray garbage(3000, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919) & 0xff);
        QTest::newRow("damaged") << track("A1", "T1", 501) + garbage + damaged +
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
        for (const int chunk : splits) {
            Recorder r;
            ogg_stream_reader reader(r);
            for (int offset = 0; offset < stream.size(); offset += chunk) {
                const int n = qMin(chunk, stream.size() - offset);
                std::memcpy(reader.prepare(std::size_t(n)), stream.constData() + offset,
                            std::size_t(n));
                reader.commit(std::size_t(n));
            }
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

    // The whole road of a broadcast: the exact reply, every track reported in
    // order, the session's records (repeated ones counted) and the echo.
    void broadcast()
    {
        QFETCH(int, chunk);
        QFETCH(bool, waitForReply);
        const quint16 port = startListener();
        SourceClient client;
        QVERIFY(client.connectTo(port));
        QVERIFY(client.send(waitForReply ? request : request + m_chain, chunk));
        QCOMPARE(client.receive(okReply.size()), okReply);
        if (waitForReply)
            QVERIFY(client.send(m_chain, chunk));
        client.close();
        QTRY_COMPARE(m_reports, m_chainReports);
        QTRY_VERIFY(m_log->contains("INF\tSession 1: stream ended (6 more times)"));

        const QStringList records = m_log->records();
        const QStringList expectedStart{
            "INF\tCreated session 1 (remote peer 127.0.0.1)",
            "INF\tSession 1: request line: SOURCE /live.ogg HTTP/1.0",
            "INF\tSession 1: request line: Authorization: (hidden)",
            "INF\tSession 1: request line: ice-name: FENK test",
            "INF\tSession 1: request line: ",
            "INF\tSession 1: new stream started",
            "INF\tSession 1: ARTIST=Foo",
            "INF\tSession 1: TITLE=Bar",
            "INF\tSession 1: stream ended",
            QStringLiteral("INF\tSession 1: ARTIST=Zo\u00eb & R\u00f8yksopp <live>")};
        QCOMPARE(records.mid(0, expectedStart.size()), expectedStart);
        QCOMPARE(count("INF\tSession 1: new stream started"), 1);
        QVERIFY(m_log->contains("INF\tSession 1: new stream started (6 more times)"));
        QVERIFY(!records.join('\n').contains(QRegularExpression("WRN|ERR")));

        m_thread->stop();
        QString echoed;
        for (const oggtest::Track& t : oggtest::sampleTracks())
            echoed += t.comments.join('\n') + QStringLiteral("\n\n");
        QCOMPARE(QString::fromStdString(m_echo.str()), echoed);
    }

    void sessionEnds_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("replied");
        QTest::addColumn<QString>("record");
        QTest::newRow("GET") << QByteArray("GET /live.ogg HTTP/1.0\r\n\r\n") << false
                             << "ERR\tSession 1: invalid request";
        // The read deadline is far, the handshake's overall deadline is not.
        QTest::newRow("request line, then silence")
            << QByteArray("SOURCE /m\r\n") << false << "INF\tSession 1: handshake timeout";
        QTest::newRow("goes quiet while streaming")
            << request + track("Before", "Silence", 1001) << true << "INF\tSession 1: read timeout";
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
        QVERIFY(client.send(sent));
        if (replied)
            QCOMPARE(client.receive(okReply.size()), okReply);
        QVERIFY(client.closedByPeer(3000));
        QTRY_VERIFY2(m_log->contains(record), qPrintable(m_log->records().join('\n')));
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
        std::vector<std::unique_ptr<SourceClient>> silent(4);
        for (auto& c : silent) {
            c = std::make_unique<SourceClient>();
            QVERIFY(c->connectTo(port));
        }
        QTRY_COMPARE(count("INF\tCreated session 4 (remote peer 127.0.0.1)"), 1);
        SourceClient garbage;
        QVERIFY(garbage.connectTo(port));
        QVERIFY(garbage.send(request));
        QCOMPARE(garbage.receive(okReply.size()), okReply);
        QByteArray noise(300000, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 2654435761u) >> 23);
        QVERIFY(garbage.send(noise, 4096));
        SourceClient source;
        QVERIFY(source.connectTo(port));
        QVERIFY(source.send(request));
        QCOMPARE(source.receive(okReply.size()), okReply);
        QVERIFY(source.send(m_chain, 1400));
        QTRY_COMPARE(m_reports, m_chainReports);
        QVERIFY(silent[0]->closedByPeer(0) && silent[1]->closedByPeer(0));
        QVERIFY(!silent[2]->closedByPeer(0) && !silent[3]->closedByPeer(0));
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
        QVERIFY(waiting.open());
        int highest = 0;
        for (int fd = 0; fd < 65536; ++fd)
            if (fcntl(fd, F_GETFD) != -1)
                highest = fd;
        std::vector<int> fillers;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0 && fd <= highest;)
            fillers.push_back(fd);
        rlimit original{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &original) == 0);
        rlimit tight = original;
        tight.rlim_cur = rlim_t(highest + 1);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);
        const bool connected = waiting.connectOpened(port);
        const bool failed = QTest::qWaitFor(
            [this] { return m_log->contains("ERR\tError accepting connection (system:24)"); },
            3000);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &original) == 0);
        for (const int fd : fillers)
            ::close(fd);
        QVERIFY(connected);
        QVERIFY(failed);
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
        // It does not wait for the reply; the pipe stays open until the tracks are
        // in, as it closes without reading the reply.
        QTest::newRow("ffmpeg") << "ffmpeg"
                                << "-loglevel error -f data -i pipe:0 -map 0 -c copy -f data "
                                   "-legacy_icecast 1 -content_type application/ogg "
                                   "icecast://source:pw@127.0.0.1:%1/live.ogg";
    }

    void realSources()
    {
        QFETCH(QString, program);
        QFETCH(QString, arguments);
        if (program == QLatin1String("shout"))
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
        QVERIFY(client.connectTo(quint16(m_ports.last())));
        QVERIFY(client.send(request));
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
        QSettings().setValue(QStringLiteral("icecast/Port"), traktor ? port : otherPort);
        QSettings().setValue(QStringLiteral("ableton/Port"), traktor ? otherPort : port);
        QSettings().setValue(QStringLiteral("ableton/MasterClip"), true);
        {
            MainDlg window;
            window.show();
            auto* thread = traktor ? static_cast<AsioServerThread*>(window.findChild<OggThread*>())
                                   : window.findChild<OscThread*>();
            if (busyAtStart) {
                // Waiting on the thread handles no events: its failure stays queued.
                QVERIFY(thread->wait(5000));
                port = freePort();
                (traktor ? window.preferences()->icecastPortSpBox
                         : window.preferences()->abeltonPortSpBox)
                    ->setValue(port);
                Q_EMIT window.preferences()->closeDlg();
            } else
                QCOMPARE(thread->priority(), QThread::IdlePriority);
            SourceClient client;
            QVERIFY(QTest::qWaitFor([&] { return client.connectTo(port); }, 5000));
            if (traktor) {
                QVERIFY(client.send(request + track("Artist", "Title", 1601)));
                QTRY_COMPARE(window.form().plainTextEditTrackInfo->toPlainText(),
                             QStringLiteral("Artist - Title"));
                QCOMPARE(
                    window.preferences()->infoLbl->text(),
                    QStringLiteral("Listening for OGG on port %1\nListening for OSC on port %2\n")
                        .arg(port)
                        .arg(otherPort));
            } else {
                oscmsg::Recorder recorder(window.findChild<OscThread*>()->hub);
                QVERIFY(client.send(oscmsg::tempo(120)));
                QTRY_COMPARE(recorder.events, QStringList{"tempo:120.000000"});
            }
        }
        SourceClient late;
        QVERIFY(!late.connectTo(port));
    }

    // The track view: newest first, four lines, long lines cut, not drawn while
    // hidden, and a burst of tracks drawn a few times only.
    void trackView()
    {
        MainDlg window;
        const QPlainTextEdit* view = window.form().plainTextEditTrackInfo;
        QSignalSpy redraws(view, &QPlainTextEdit::textChanged);
        window.showSongMetaDataOnScreen(QString(1 << 20, 'A'), QStringLiteral("Long"));
        QCoreApplication::processEvents();
        QCOMPARE(view->toPlainText(), QString());
        window.show();
        QTRY_COMPARE(view->toPlainText(), QString(299, 'A') + QChar(0x2026));
        for (int i = 1; i <= 50; ++i)
            window.showSongMetaDataOnScreen(QString::number(i), QStringLiteral("T"));
        QTRY_COMPARE(view->toPlainText(), QStringLiteral("50 - T\n49 - T\n48 - T\n47 - T"));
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
