// The Traktor listener over real sockets on 127.0.0.1: the test's own client,
// real source clients (shout, ffmpeg) and hostile ones.
#include "freeport.h"
#include "logcapture.h"
#include "oggtestdata.h"
#include "peers.h"
#include "sourceclient.h"
#include "testhome.h"

#include "oggthread.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>

#include <memory>
#include <sstream>

using Report = QPair<QString, QString>;
using Reports = QList<Report>;

namespace {

const QByteArray request("SOURCE /live.ogg HTTP/1.0\r\n"
                         "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
                         "Content-Type: application/ogg\r\n"
                         "ice-name: FENK test\r\n"
                         "\r\n");
const QByteArray okReply("HTTP/1.0 200 OK\r\n\r\n");

} // namespace

class TestOggServer : public QObject
{
    Q_OBJECT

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

    // Starts a listener on the given port (0: the system picks one) and returns the
    // port it listens on, or 0.
    quint16 startListener(ogg_server_options options = {}, int port = 0)
    {
        m_thread = std::make_unique<OggThread>(port);
        m_thread->setOptions(options);
        connect(&m_thread->hub, QOverload<QString, QString>::of(&Messanger::sendStat), this,
                &TestOggServer::addReport);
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
        if (m_thread)
            m_thread->stop();
        m_thread.reset();
        // Reports still queued from this test must not reach the next one.
        QCoreApplication::sendPostedEvents();
        m_log.reset();
    }

    void broadcast_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<bool>("waitForReply");
        for (const int chunk : {1, 7, 137, 1400, 4096})
            QTest::newRow(qPrintable(QStringLiteral("writes of %1 bytes").arg(chunk)))
                << chunk << true;
        // Clients that do not wait for the reply: the bytes behind the empty line
        // are the stream's first bytes.
        QTest::newRow("request and stream in one segment") << (1 << 30) << false;
    }

    // The whole road of a broadcast: handshake with the exact reply, every track
    // reported in order, each session's records in the event log and the comment
    // texts echoed, one per line and a blank line after each header.
    void broadcast()
    {
        QFETCH(int, chunk);
        QFETCH(bool, waitForReply);
        ogg_server_options options;
        options.comment_echo = &m_echo;
        const quint16 port = startListener(options);
        QVERIFY(port != 0);
        SourceClient client;
        QVERIFY(client.connectTo(port));
        if (waitForReply) {
            QVERIFY(client.send(request, chunk));
            QCOMPARE(client.receive(okReply.size()), okReply);
            QVERIFY(client.send(m_chain, chunk));
        } else {
            QVERIFY(client.send(request + m_chain));
            QCOMPARE(client.receive(okReply.size()), okReply);
        }
        client.close();
        QTRY_COMPARE(m_reports, m_chainReports);
        QTRY_COMPARE(count("INF\tSession 1: stream ended"), oggtest::sampleTracks().size());

        const QStringList records = m_log->records();
        const QStringList expectedStart{
            "INF\tCreated session 1 (remote peer 127.0.0.1)",
            "INF\tSession 1: request line: SOURCE /live.ogg HTTP/1.0",
            "INF\tSession 1: request line: Authorization: (hidden)",
            "INF\tSession 1: request line: Content-Type: application/ogg",
            "INF\tSession 1: request line: ice-name: FENK test",
            "INF\tSession 1: request line: ",
            "INF\tSession 1: new stream started",
            "INF\tSession 1: ARTIST=Foo",
            "INF\tSession 1: TITLE=Bar",
            "INF\tSession 1: stream ended",
            "INF\tSession 1: new stream started"};
        QCOMPARE(records.mid(0, expectedStart.size()), expectedStart);
        QCOMPARE(count("INF\tSession 1: new stream started"), oggtest::sampleTracks().size());
        QVERIFY(records.contains(
            QStringLiteral("INF\tSession 1: ARTIST=Zo\u00eb & R\u00f8yksopp <live>")));
        QVERIFY(!records.join('\n').contains(QLatin1String("WRN")));
        QVERIFY(!records.join('\n').contains(QLatin1String("ERR")));

        m_thread->stop();
        QString echoed;
        for (const oggtest::Track& t : oggtest::sampleTracks())
            echoed += t.comments.join('\n') + QStringLiteral("\n\n");
        QCOMPARE(QString::fromStdString(m_echo.str()), echoed);
    }

    // Joining mid-track: one warning, the cut track is not reported, the next is.
    void clientJoinsMidStream()
    {
        const quint16 port = startListener();
        const QByteArray first =
            oggtest::encode(m_dir.path(), {"ARTIST=Cut", "TITLE=Off"}, 701, 64000);
        const QList<QByteArray> pages = oggtest::pages(first);
        QVERIFY(pages.size() >= 3);
        const QByteArray stream =
            first.mid(pages.at(0).size() + pages.at(1).size() + 17) + track("Whole", "Track", 702);
        SourceClient client;
        QVERIFY(client.connectTo(port));
        QVERIFY(client.send(request));
        QCOMPARE(client.receive(okReply.size()), okReply);
        QVERIFY(client.send(stream, 1400));
        client.close();
        QTRY_COMPARE(m_reports, (Reports{{"Whole", "Track"}}));
        QCOMPARE(count("WRN\tSession 1: Corrupt or missing data in bitstream; continuing..."), 1);
    }

    void twoClientsAtOnce()
    {
        const quint16 port = startListener();
        SourceClient a;
        SourceClient b;
        QVERIFY(a.connectTo(port));
        QVERIFY(b.connectTo(port));
        QVERIFY(a.send(request));
        QVERIFY(b.send(request));
        QCOMPARE(a.receive(okReply.size()), okReply);
        QCOMPARE(b.receive(okReply.size()), okReply);
        QVERIFY(a.send(track("A", "one", 901)));
        QTRY_COMPARE(m_reports.size(), 1);
        QVERIFY(b.send(track("B", "one", 902)));
        QTRY_COMPARE(m_reports.size(), 2);
        QVERIFY(a.send(track("A", "two", 903)));
        QTRY_COMPARE(m_reports, (Reports{{"A", "one"}, {"B", "one"}, {"A", "two"}}));
        QVERIFY(m_log->contains("INF\tCreated session 1 (remote peer 127.0.0.1)"));
        QVERIFY(m_log->contains("INF\tCreated session 2 (remote peer 127.0.0.1)"));
        QCOMPARE(count("INF\tSession 1: new stream started") +
                     count("INF\tSession 2: new stream started"),
                 3);
    }

    void silentClient_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("streaming");
        QTest::newRow("nothing at all") << QByteArray() << false;
        QTest::newRow("headers without the empty line")
            << QByteArray("SOURCE /m\r\nA: b\r\n") << false;
        QTest::newRow("goes quiet while streaming")
            << request + track("Before", "Silence", 1001) << true;
    }

    // A client that stops sending is ended by the (here shortened) read deadline.
    void silentClient()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, streaming);
        ogg_server_options options;
        options.read_timeout = std::chrono::milliseconds(150);
        const quint16 port = startListener(options);
        SourceClient client;
        QVERIFY(client.connectTo(port));
        QVERIFY(client.send(sent));
        if (streaming)
            QCOMPARE(client.receive(okReply.size()), okReply);
        QVERIFY(client.closedByPeer(5000));
        QTRY_VERIFY(m_log->contains("INF\tSession 1: read timeout"));
        // The track was reported before the time-out was logged.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_reports, streaming ? Reports({{"Before", "Silence"}}) : Reports());
        QVERIFY(!m_log->records().join('\n').contains(QLatin1String("ERR")));
    }

    // A slow but steady client is not cut off: every read re-arms the deadline.
    void slowClientWithinDeadline()
    {
        ogg_server_options options;
        options.read_timeout = std::chrono::milliseconds(400);
        const quint16 port = startListener(options);
        SourceClient client;
        QVERIFY(client.connectTo(port));
        QVERIFY(client.send(request));
        QCOMPARE(client.receive(okReply.size()), okReply);
        const QByteArray t = track("Slow", "Steady", 1101);
        for (int offset = 0; offset < t.size(); offset += t.size() / 6 + 1) {
            QVERIFY(client.send(t.mid(offset, t.size() / 6 + 1)));
            QTest::qWait(100);
        }
        QTRY_COMPARE(m_reports, (Reports{{"Slow", "Steady"}}));
        QVERIFY(!m_log->contains("INF\tSession 1: read timeout"));
    }

    void portInUse()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        QCOMPARE(startListener({}, other.serverPort()), quint16(0));
        QCOMPARE(m_failures.size(), 1);
        QCOMPARE(m_failures.first(), QStringLiteral("bind: Address already in use"));
        QVERIFY(m_log->contains("ERR\tException: bind: Address already in use"));
        QTRY_VERIFY(m_thread->isFinished());
    }

    // Refused requests and clients that misbehave end only their own session; a
    // normal broadcast after them is still reported.
    void hostileClients()
    {
        const quint16 port = startListener();
        QByteArray manyHeaders("SOURCE /m\r\n");
        for (int i = 0; i < 200; ++i)
            manyHeaders += "X-Filler: " + QByteArray(500, 'f') + "\r\n";
        const QList<QPair<QByteArray, QString>> refused{
            {"GET /live.ogg HTTP/1.0\r\n\r\n", "invalid request"},
            {"source /live.ogg HTTP/1.0\r\n\r\n", "invalid request"},
            {"SOURCE /" + QByteArray(20000, 'x'), "request line too long"},
            {manyHeaders, "request header too large"}};
        for (int i = 0; i < refused.size(); ++i) {
            SourceClient client;
            QVERIFY(client.connectTo(port));
            client.send(refused.at(i).first);
            // No reply at all: the first thing the client sees is the close.
            QVERIFY(client.closedByPeer());
            QTRY_VERIFY(m_log->contains(
                QStringLiteral("ERR\tSession %1: %2").arg(i + 1).arg(refused.at(i).second)));
        }
        for (int i = 0; i < 20; ++i) {
            SourceClient resetting;
            QVERIFY(resetting.connectTo(port));
            resetting.reset();
        }
        {
            SourceClient garbage;
            QVERIFY(garbage.connectTo(port));
            QVERIFY(garbage.send(request));
            QCOMPARE(garbage.receive(okReply.size()), okReply);
            QByteArray noise(300000, '\0');
            for (int i = 0; i < noise.size(); ++i)
                noise[i] = char((i * 2654435761u) >> 23);
            garbage.send(noise, 4096);
            garbage.send(QByteArray("\r\n\r\n\0\0\0OggS\xff\xff", 13));
            garbage.reset();
        }
        SourceClient honest;
        QVERIFY(honest.connectTo(port));
        QVERIFY(honest.send(request));
        QCOMPARE(honest.receive(okReply.size()), okReply);
        QVERIFY(honest.send(m_chain, 1400));
        honest.close();
        QTRY_COMPARE(m_reports, m_chainReports);
        QVERIFY(m_thread->isRunning());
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
        // Every lower descriptor number taken, and none above allowed: the client's
        // socket exists already, the server's accepted one cannot.
        int highest = 0;
        for (int fd = 0; fd < 65536; ++fd)
            if (fcntl(fd, F_GETFD) != -1)
                highest = fd;
        std::vector<int> fillers;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY);
            if (fd < 0 || fd > highest) {
                if (fd >= 0)
                    ::close(fd);
                break;
            }
            fillers.push_back(fd);
        }
        rlimit original{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &original) == 0);
        rlimit tight = original;
        tight.rlim_cur = rlim_t(highest + 1);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);
        const bool connected = waiting.connectOpened(port);
        const bool failed = QTest::qWaitFor(
            [this] {
                return m_log->contains(
                    QStringLiteral("ERR\tError accepting connection (system:24)"));
            },
            3000);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &original) == 0);
        for (const int fd : fillers)
            ::close(fd);
        QVERIFY(connected);
        QVERIFY2(failed, qPrintable(m_log->records().join('\n')));

        QVERIFY(waiting.send(request + track("After", "Shortage", 1201)));
        QCOMPARE(waiting.receive(okReply.size()), okReply);
        QTRY_COMPARE(m_reports, (Reports{{"After", "Shortage"}}));
        QVERIFY(m_log->contains("INF\tCreated session 1 (remote peer 127.0.0.1)"));
    }

    void shoutBroadcast()
    {
        FENK_REQUIRE_PROGRAM("shout", "libshout-tools");
        const quint16 port = startListener();
        QByteArray five;
        Reports expected;
        for (int i = 1; i <= 5; ++i) {
            five += track(QStringLiteral("Shout %1").arg(i), QStringLiteral("Track %1").arg(i),
                          1300 + i);
            expected << qMakePair(QStringLiteral("Shout %1").arg(i),
                                  QStringLiteral("Track %1").arg(i));
        }
        const QString file = m_dir.filePath(QStringLiteral("five.ogg"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(five);
        f.close();
        QProcess shout;
        shout.setStandardInputFile(file);
        shout.start(QStringLiteral("shout"),
                    {"--format", "ogg", "--host", "127.0.0.1", "--port", QString::number(port),
                     "--mount", "/live.ogg", "--pass", "hackme", "--tls-mode", "disabled"});
        QVERIFY(shout.waitForFinished(30000));
        QCOMPARE(shout.exitCode(), 0);
        QTRY_COMPARE(m_reports, expected);
        // Its empty probe connection is a session of its own.
        QVERIFY(m_log->contains("INF\tCreated session 2 (remote peer 127.0.0.1)"));
        QCOMPARE(count("INF\tSession 2: new stream started"), 5);
    }

    // ffmpeg sends the request and the stream without waiting for the reply. It is
    // fed through a pipe that stays open until the tracks are in, because it closes
    // without reading the reply, and the reset that follows would cut the stream.
    void ffmpegBroadcast()
    {
        FENK_REQUIRE_PROGRAM("ffmpeg", "ffmpeg");
        const quint16 port = startListener();
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-loglevel", "error", "-f", "data", "-i", "pipe:0", "-map", "0", "-c", "copy",
                      "-f", "data", "-legacy_icecast", "1", "-content_type", "application/ogg",
                      QStringLiteral("icecast://source:pw@127.0.0.1:%1/live.ogg").arg(port)});
        QVERIFY(ffmpeg.waitForStarted(10000));
        ffmpeg.write(m_chain);
        QTRY_COMPARE_WITH_TIMEOUT(m_reports, m_chainReports, 15000);
        ffmpeg.closeWriteChannel();
        QVERIFY(ffmpeg.waitForFinished(30000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        QVERIFY(m_log->contains("INF\tSession 1: request line: SOURCE /live.ogg HTTP/1.1"));
    }

    // Restarting on the same port changes nothing; on another port the old one is
    // closed, the new one listens and session numbers begin again.
    void restartOnAnotherPort()
    {
        const quint16 first = startListener();
        QVERIFY(first != 0);
        SourceClient a;
        QVERIFY(a.connectTo(first));
        QVERIFY(a.send(request + track("Old", "Port", 1401)));
        QCOMPARE(a.receive(okReply.size()), okReply);
        QTRY_COMPARE(m_reports.size(), 1);

        m_thread->restart(0);
        QVERIFY(m_thread->isRunning());
        QCOMPARE(m_ports.size(), 1);

        const quint16 second = freePort();
        m_thread->restart(second);
        QTRY_COMPARE(m_ports.size(), 2);
        QCOMPARE(m_ports.last(), int(second));
        QVERIFY(m_thread->isRunning());
        QVERIFY(a.closedByPeer(2000));
        SourceClient refused;
        QVERIFY(!refused.connectTo(first));
        SourceClient b;
        QVERIFY(b.connectTo(second));
        QVERIFY(b.send(request + track("New", "Port", 1402)));
        QTRY_COMPARE(m_reports, (Reports{{"Old", "Port"}, {"New", "Port"}}));
        QCOMPARE(count("INF\tCreated session 1 (remote peer 127.0.0.1)"), 2);
    }

    void stopWhileClientConnected()
    {
        const quint16 port = startListener();
        SourceClient client;
        QVERIFY(client.connectTo(port));
        QVERIFY(client.send(request));
        QCOMPARE(client.receive(okReply.size()), okReply);
        QElapsedTimer timer;
        timer.start();
        m_thread->stop();
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(m_thread->isFinished());
        QVERIFY(client.closedByPeer(2000));
        m_thread->stop(); // stopping a stopped thread returns at once
        QVERIFY(timer.elapsed() < 2000);
    }

    void bindsTheConfiguredAddress()
    {
        QSettings().setValue(QStringLiteral("advanced/ListenAddress"), "127.0.0.2");
        const quint16 port = startListener();
        QSettings().remove(QStringLiteral("advanced/ListenAddress"));
        QVERIFY(port != 0);
        SourceClient wrong;
        QVERIFY(!wrong.connectTo(port, "127.0.0.1"));
        SourceClient right;
        QVERIFY(right.connectTo(port, "127.0.0.2"));
        QVERIFY(right.send(request + track("Bound", "Address", 1501)));
        QTRY_COMPARE(m_reports, (Reports{{"Bound", "Address"}}));
    }
};

FENK_TEST_GUILESS_MAIN(TestOggServer)
#include "tst_oggserver.moc"
