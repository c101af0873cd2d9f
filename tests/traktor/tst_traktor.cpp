// The broadcast listener over real sockets: sources made by oggenc and ffmpeg,
// sent by the test's own client, shout, ices2 and ffmpeg, metadata requests as
// Mixxx sends them, hostile clients.
#include "fenktestconfig.h"
#include "files.h"
#include "freeport.h"
#include "logcapture.h"
#include "oggtestdata.h"
#include "peers.h"
#include "sourceclient.h"
#include "testhome.h"

#include "oggthread.h"
#include "quitonsignal.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>

namespace {

const QByteArray // its mount percent-encoded, which is still /live.ogg
    request("SOURCE /live%2Eogg HTTP/1.0\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
            "ice-name: FENK test\r\n\r\n");
const QByteArray okReply("HTTP/1.0 200 OK\r\n\r\n");
QByteArray updinfo(const QByteArray& query,
                   const QByteArray& credentials = "Basic c291cmNlOmhhY2ttZQ==")
{
    return "GET /admin/metadata?mode=updinfo&mount=%2flive%2eogg&" + query +
           " HTTP/1.0\r\nUser-Agent: libshout/2.4.1\r\n" +
           (credentials.isEmpty() ? "" : "Authorization: " + credentials + "\r\n") + "\r\n";
}

} // namespace

class TestTraktor : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_chain;
    QStringList m_chainReports;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<OggThread> m_thread;
    // The captured request heads of tests/data/broadcast/requests.txt by name.
    QMap<QString, QByteArray> m_requests;
    QStringList m_reports;
    QStringList m_sources;
    quint16 m_port = 0;

    quint16 startListener(ogg_server_options options = {})
    {
        m_log = std::make_unique<LogCapture>(1);
        m_reports = m_sources = QStringList();
        options.comment_echo = options.comment_echo == &std::cout ? nullptr : options.comment_echo;
        m_thread = std::make_unique<OggThread>(0, nullptr, options);
        connect(&m_thread->hub, QOverload<QString, QString, QString>::of(&Messanger::sendStat),
                this, [this](const QString& a, const QString& t, const QString& mount) {
                    m_reports << a + '|' + t + (mount == "/live.ogg" ? "" : '|' + mount);
                });
        connect(&m_thread->hub, &Messanger::sourceChanged, this,
                [this](const QString& mount, const QString& client) {
                    m_sources << (client.isEmpty() ? "-" + mount : "+" + mount + ' ' + client);
                });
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

    // The whole reply to one request on a connection of its own.
    QByteArray ask(const QByteArray& request)
    {
        SourceClient client;
        const bool done = client.connectTo(m_port) && client.send(request) && client.closedByPeer();
        return done ? client.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        FENK_REQUIRE_PROGRAM("oggenc", "vorbis-tools");
        FENK_REQUIRE_PROGRAM("shout", "libshout-tools");
        FENK_REQUIRE_PROGRAM("ices2", "ices2");
        FENK_REQUIRE_PROGRAM("ffmpeg", "ffmpeg");
        m_chain = oggtest::sampleChain(m_dir.path(), &m_chainReports);
        QVERIFY(!m_chain.isEmpty());
        const QString requests = readFile(FENK_TEST_DATA_DIR "/broadcast/requests.txt");
        for (const QString& block : requests.split("---- ", Qt::SkipEmptyParts))
            m_requests[block.section('\n', 0, 0)] =
                block.section('\n', 1).toUtf8().replace("\n", "\r\n");
        QStringList playlist; // the chain's tracks, one file each, for ices2
        for (int serial = 101; QFile::exists(m_dir.filePath(QString("track-%1.ogg").arg(serial)));)
            playlist << m_dir.filePath(QString("track-%1.ogg\n").arg(serial++));
        QVERIFY(writeFile(m_dir.filePath("playlist.txt"), playlist.join("").toUtf8()));
    }

    void cleanup()
    {
        m_thread.reset();
        // Reports still queued from this test must not reach the next one.
        QCoreApplication::sendPostedEvents();
        m_log.reset();
    }

    void clients_data()
    {
        // command: a program and its arguments (%1 the port, %2 the test folder), fed
        // input; or the test's own source sends head, then input in writes of chunk
        // bytes (0: all in one). Then each request ("status request") goes on a
        // connection of its own and must be answered with that status.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<QByteArrayList>("requests");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QString>("record");
        const QString noTags = "no ARTIST/TITLE in comments: ENCODER=mixxx/libvorbis";
        for (const int chunk : {1, 1400, 0})
            QTest::newRow(qPrintable(QStringLiteral("own source, writes of %1 bytes").arg(chunk)))
                << QString() << request << m_chain << chunk << QByteArrayList() << m_chainReports
                << noTags;
        // A stream begun and ended on one page inside the Vorbis one's opening BOS
        // group neither ends it nor keeps it from being read.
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
            << QString() << request
            << main.join() + first.join() + QByteArray(3000, 'x') + damaged +
                   oggtest::packetStream(801, 3 << 20) + track("C1", "T3", 503)
            << 137 << QByteArrayList() << QStringList{"Main|A", "First|A", "C1|T3"}
            << "WRN\tSession 1: Corrupt or missing data in bitstream; continuing...\n"
               "WRN\tSession 1: stream headers too large, its comments are skipped";
        const QString icecast = " icecast://source:hackme@127.0.0.1:%1/live.ogg";
        // Live, as ffmpeg's close without reading the reply drops what it has not sent.
        const QString ffmpeg = "ffmpeg -loglevel error -re -f s16le -ar 48000 -ac 1 -i pipe:0 ";
        const QByteArray second(96000, '\0');
        const QString bjork = "Bj\u00f6rk & Sigur R\u00f3s|\u00c1g\u00e6tis byrjun";
        // It offers TLS first and asks whether credentials are needed.
        QTest::newRow("shout, TLS mode auto")
            << "shout --format ogg --host 127.0.0.1 --port %1 --mount /live.ogg --pass hackme"
            << QByteArray() << m_chain << 0 << QByteArrayList() << m_chainReports
            << "Session 2: answered a source request without a body";
        QTest::newRow("ices2, a playlist of the same tracks")
            << "ices2 %2/ices.xml" << QByteArray() << QByteArray() << 0 << QByteArrayList()
            << m_chainReports << "source on /live.ogg: IceS 2.0.3 (PUT HTTP/1.1)";
        QTest::newRow("ffmpeg, PUT with 100-continue, its Ogg labelled audio/mpeg")
            << "ffmpeg -loglevel error -re -i pipe:0 -c copy -f ogg" + icecast << QByteArray()
            << track("Ff", "Put", 301) << 0 << QByteArrayList() << QStringList{"Ff|Put"}
            << "source on /live.ogg: Lavf";
        QTest::newRow("ffmpeg, Ogg Opus by SOURCE")
            << ffmpeg +
                   "-c:a libopus -metadata artist=Op -metadata title=Us -f ogg "
                   "-legacy_icecast 1" +
                   icecast
            << QByteArray() << second << 0 << QByteArrayList() << QStringList{"Op|Us"}
            << "Session 1: title=Us";
        QTest::newRow("ffmpeg, Ogg FLAC by PUT")
            << ffmpeg + "-c:a flac -metadata artist=Fl -metadata title=Ac -f ogg" + icecast
            << QByteArray() << second << 0 << QByteArrayList() << QStringList{"Fl|Ac"}
            << "Session 1: title=Ac";
        QTest::newRow("ffmpeg, MP3, song= with and without an artist")
            << ffmpeg + "-c:a libmp3lame -f mp3" + icecast << QByteArray() << second << 0
            << QByteArrayList{"200 " + updinfo("song=Mp%20Three%20-%20A%20-%20B"),
                              "200 " + updinfo("song=Solo")}
            << QStringList{"Mp Three|A - B"} << "Session 3: no artist in song=Solo, not reported";
        QTest::newRow("Mixxx, Latin-1 and UTF-8, a mount without a source")
            << QString() << m_requests["mixxx source"]
            << oggtest::encode(m_dir.path(), {"ENCODER=mixxx/libvorbis"}, 302) << 1400
            << QByteArrayList{"200 " + m_requests["mixxx latin-1"],
                              "200 " + m_requests["mixxx utf-8"],
                              "200 " + m_requests["mixxx utf-8 beyond the BMP"],
                              "404 " + updinfo("song=X").replace("%2flive", "%2fother")}
            << QStringList{bjork, bjork,
                           "DJ Hash & Friends|Track #1 & Co. \U0001F3A7\U0001F525 (Remix)"}
            << noTags;
        // It takes no reply but 100 Continue, and writes lower-case names.
        QTest::newRow("liquidsoap's PUT")
            << QString() << m_requests["liquidsoap put"]
            << oggtest::encode(m_dir.path(), {"artist=Liq", "title=Soap"}, 304) << 1400
            << QByteArrayList() << QStringList{"Liq|Soap"}
            << "source on /live.ogg: Liquidsoap/2.1.3 (Unix; OCaml 4.13.1) (PUT HTTP/1.0)";
        QTest::newRow("the same track by comment and request, others' credentials")
            << QString() << request << track("Same", "Track", 303) << 1400
            << QByteArrayList{"200 " + updinfo("artist=Same&title=Track"),
                              "401 " + updinfo("song=A%20-%20B", "Basic c3RyYW5nZXI6eA=="),
                              "401 " + updinfo("song=A%20-%20B", ""),
                              "400 " + updinfo("artist=Same").replace("mode=updinfo", "mode=x"),
                              "400 GET /admin/!POKE HTTP/1.1\r\n\r\n"}
            << QStringList{"Same|Track"} << "counted once";
        // Hostile or broken clients, without a source: each is answered or timed out
        // alone, and the log says why.
        const auto alone = [](const char* name, const QByteArray& request, const QString& record) {
            QTest::newRow(name) << QString() << QByteArray() << QByteArray() << 0
                                << QByteArrayList{request} << QStringList() << record;
        };
        alone("lower-case", "405 source /m\r\n\r\n",
              "WRN\tSession 1: refused source /m (405 Method Not Allowed)");
        alone("empty first line", "400 \r\nSOURCE /m\r\n\r\n", "refused \\x0d\\x0a");
        alone("another path, cut in the log",
              "404 GET /" + QByteArray(200, 'x') + " HTTP/1.1\r\n\r\n",
              "refused GET /" + QString(115, 'x') + "... (404 Not Found)");
        alone("blanks before SOURCE, bare line feeds, GET as a header",
              "200  \t SOURCE /m\nGET /x\n \v\f\n", "INF\tSession 1: request line: GET /x");
        const QByteArray longest = "SOURCE " + QByteArray(8192 - 7, 'a');
        alone("line of the longest length", "200 " + longest + "\n\n", "request line: " + longest);
        alone("endless request line", "414 " + QByteArray(9000, 'b'), "refused bbbb");
        alone("endless header line", "431 SOURCE /m\r\nX: " + QByteArray(9000, 'b'),
              "(431 Request Header Fields Too Large: a header line is too long)");
        alone("header block too large",
              "431 SOURCE /m\r\n" + QByteArray("h: 1\r\n").repeated(12000),
              "refused SOURCE /m (431");
        // The read deadline is far, the handshake's overall deadline is not.
        alone("request line, then silence", "    SOURCE /m\r\n",
              "INF\tSession 1: handshake timeout");
        QTest::newRow("a source that falls silent")
            << QString() << request << track("Before", "Silence", 1001) << 0 << QByteArrayList()
            << QStringList{"Before|Silence"}
            << "WRN\tSession 1: sent 0 bytes in 2 s, fewer than 1024: source on /live.ogg ended";
    }

    // Each client's tracks arrive, in order and once, and the source is announced
    // and its end too; the log says what happened, without the password, and
    // writes every track's lines. The handshake's deadline is shorter than each
    // stream: a source that streams is never ended by it, but one that stops is.
    void clients()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, input);
        QFETCH(int, chunk);
        QFETCH(QByteArrayList, requests);
        QFETCH(QStringList, reports);
        QFETCH(QString, record);
        const QString program = command.section(' ', 0, 0);
        ogg_server_options options;
        options.handshake_timeout = std::chrono::seconds(1);
        options.stream_check_interval = std::chrono::seconds(2);
        const quint16 port = startListener(options);
        const auto fill = [&](QString text) {
            return text.replace("%2", m_dir.path()).replace("%1", QString::number(port));
        };
        QVERIFY(writeFile(m_dir.filePath("ices.xml"),
                          fill(readFile(FENK_TEST_DATA_DIR "/broadcast/ices.xml")).toUtf8()));
        QProcess peer;
        SourceClient own;
        if (!head.isEmpty()) {
            QVERIFY(own.connectTo(port) &&
                    own.send(chunk ? head : head + input, chunk ? chunk : 1 << 30));
            const QByteArray reply =
                head.contains("100-continue") ? "HTTP/1.1 100 Continue\r\n\r\n" : okReply;
            QCOMPARE(own.receive(reply.size()), reply);
            QVERIFY(!chunk || own.send(input, chunk));
        } else if (!program.isEmpty()) {
            peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            peer.start(program, fill(command.section(' ', 1)).split(' '));
            QVERIFY(peer.waitForStarted(10000));
            // Some read their input in blocks and send the last one only at its end.
            peer.write(input);
            peer.closeWriteChannel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_sources.isEmpty() || (command + head).isEmpty(), 10000);
        for (const QByteArray& r : requests)
            QCOMPARE(ask(r.mid(4)).mid(9, 3), r.left(3).trimmed());
        QTRY_COMPARE_WITH_TIMEOUT(m_reports, reports, 15000);
        for (const QString& line : record.split('\n'))
            QTRY_VERIFY2(m_log->text().contains(line), qPrintable(m_log->text()));
        own.disconnectFromHost();
        QVERIFY((peer.state() == QProcess::NotRunning || peer.waitForFinished(30000)) &&
                peer.exitCode() == 0);
        if (!(command + head).isEmpty())
            QTRY_VERIFY2(m_sources.size() > 1 && m_sources.first().startsWith("+/live.ogg ") &&
                             m_sources.last() == "-/live.ogg" &&
                             m_log->text().contains(": source on /live.ogg ended"),
                         qPrintable(m_sources.join(',')));
        const QString log = m_log->text();
        QVERIFY2(!log.contains("\tERR\t") && !log.contains("c291cmNl"), qPrintable(log));
        QVERIFY(input != m_chain || log.count(": new stream started\n") == 7);
    }

    // Clients that finish the handshake and go silent, or trickle, fill every place;
    // a real source still gets in. Newcomers take the places of those silent longest,
    // never the streaming source's, even when it was silent longer than they. With
    // the program's signal set-up, the reader of the comment echo may be gone.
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
        SourceClient clients[8], source;
        for (int i = 0; i < 4; ++i)
            QVERIFY(clients[i].connectTo(port) &&
                    clients[i].send("SOURCE /s" + QByteArray::number(i) + (i < 3 ? "\n\n" : "")));
        QTRY_VERIFY(m_log->text().count(": source on /s") == 3 &&
                    m_log->contains("INF\tCreated session 4 (remote peer 127.0.0.1)"));
        QVERIFY(source.connectTo(port) && source.send(request));
        QCOMPARE(source.receive(okReply.size()), okReply);
        QVERIFY(source.send(m_chain.left(m_chain.size() / 2)));
        QTRY_VERIFY(!m_reports.isEmpty());
        for (int i = 4; i < 8; ++i) {
            QVERIFY(clients[i].connectTo(port) && clients[i].send("S"));
            QTRY_VERIFY(m_log->text().contains("Created session " + QString::number(i + 2)));
        }
        QVERIFY(source.send(m_chain.mid(m_chain.size() / 2)));
        QTRY_COMPARE(m_reports, m_chainReports);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(clients[i].closedByPeer(i < 5 ? 1000 : 0), i < 5);
        QVERIFY(echo.fail());
        m_thread.reset();
        ::close(pipe[1]);
    }

    // With no file descriptor left, accepting fails; the listener says so and
    // accepts again once descriptors are free.
    void acceptRetry()
    {
        ogg_server_options options;
        options.accept_retry_pause = std::chrono::milliseconds(50);
        const sockaddr_in to{AF_INET, htons(startListener(options)), {htonl(INADDR_LOOPBACK)}, {}};
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        rlimit limit{};
        QVERIFY(fd >= 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        const rlimit lowered{rlim_t(fd), limit.rlim_max}; // below every free descriptor
        const bool failed = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0 &&
                            ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                            QTest::qWaitFor([this] {
                                return m_log->text().contains("(too many open files), retry");
                            });
        ::setrlimit(RLIMIT_NOFILE, &limit);
        QVERIFY2(failed, qPrintable(m_log->text()));
        QTRY_VERIFY(m_log->contains("INF\tCreated session 1 (remote peer 127.0.0.1)"));
        ::close(fd);
    }
};

FENK_TEST_GUILESS_MAIN(TestTraktor)
#include "tst_traktor.moc"
