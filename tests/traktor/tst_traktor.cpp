// The broadcast listener over real sockets: sources made by oggenc and ffmpeg,
// sent by the test's own client, shout, ices2 and ffmpeg, metadata requests as
// Mixxx sends them, hostile clients; the track view.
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

#include <sys/resource.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

const QByteArray
    request("SOURCE /live.ogg HTTP/1.0\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
            "ice-name: FENK test\r\n\r\n");
const QByteArray okReply("HTTP/1.0 200 OK\r\n\r\n");
// As Mixxx 2.3 sends them (libshout 2.4.1): the source, then track changes.
const QByteArray mixxxSource("SOURCE /live.ogg HTTP/1.0\r\nHost: 127.0.0.1:46383\r\n"
                             "User-Agent: libshout/2.4.1\r\nContent-Type: application/ogg\r\n"
                             "ice-public: 0\r\nice-name: FENK peer test\r\nice-description: \r\n"
                             "ice-genre: \r\nice-url: \r\nice-audio-info: bitrate=128\r\n\r\n");
QByteArray updinfo(const QByteArray& query,
                   const QByteArray& credentials = "Basic c291cmNlOmhhY2ttZQ==")
{
    return "GET /admin/metadata?mode=updinfo&mount=%2flive%2eogg&" + query +
           " HTTP/1.0\r\nUser-Agent: libshout/2.4.1\r\nAuthorization: " + credentials + "\r\n\r\n";
}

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
    QStringList m_chainReports;
    QString m_chainEcho;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<OggThread> m_thread;
    QStringList m_reports;
    QStringList m_sources;
    quint16 m_port = 0;
    // Outlives every listener thread that may echo into it.
    std::ostringstream m_echo;

    quint16 startListener(ogg_server_options options = {})
    {
        if (options.comment_echo == &std::cout)
            options.comment_echo = &m_echo;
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
        if (!client.connectTo(m_port) || !client.send(request))
            return {};
        (void)client.closedByPeer();
        return client.readAll();
    }

private Q_SLOTS:
    void initTestCase()
    {
        FENK_REQUIRE_PROGRAM("oggenc", "vorbis-tools");
        FENK_REQUIRE_PROGRAM("shout", "libshout-tools");
        FENK_REQUIRE_PROGRAM("ices2", "ices2");
        FENK_REQUIRE_PROGRAM("ffmpeg", "ffmpeg");
        m_chain = oggtest::sampleChain(m_dir.path(), &m_chainReports, &m_chainEcho);
        QVERIFY(!m_chain.isEmpty());
    }

    void init()
    {
        m_log = std::make_unique<LogCapture>(1);
        m_reports.clear();
        m_sources.clear();
        m_echo.str(std::string());
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qDebug().noquote() << m_log->text();
        m_thread.reset();
        // Reports still queued from this test must not reach the next one.
        QCoreApplication::sendPostedEvents();
        m_log.reset();
    }

    void broadcast_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QStringList>("records");
        const QStringList chain{
            "INF\tSession 1: ARTIST=Zo\u00eb & R\u00f8yksopp <live>",
            "INF\tSession 1: no ARTIST/TITLE in comments: ENCODER=mixxx/libvorbis"};
        QTest::newRow("writes of 1 byte") << m_chain << 1 << m_chainReports << chain;
        QTest::newRow("writes of 1400 bytes") << m_chain << 1400 << m_chainReports << chain;
        // The bytes behind the empty line are the stream's first bytes.
        QTest::newRow("request and stream in one send") << m_chain << 0 << m_chainReports << chain;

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
            << 137 << QStringList{"Main|A", "First|A", "C1|T3"}
            << QStringList{"WRN\tSession 1: Corrupt or missing data in bitstream; continuing...",
                           "WRN\tSession 1: stream headers too large, its comments are skipped"};
    }

    // The exact reply, every track in order, the password kept out of the log,
    // every track's lines written, the echo.
    void broadcast()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, chunk);
        QFETCH(QStringList, reports);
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
            QTRY_VERIFY2(m_log->contains(record), qPrintable(m_log->text()));
        QVERIFY(m_log->contains("INF\tSession 1: request line: Authorization: (hidden)"));
        QTRY_VERIFY(m_log->contains("INF\tSession 1: source on /live.ogg ended (end of file)"));
        QCOMPARE(m_sources, QStringList({"+/live.ogg FENK test", "-/live.ogg"}));
        if (stream != m_chain)
            return;
        QCOMPARE(m_log->records().count("INF\tSession 1: new stream started"), 7);
        QVERIFY(!m_log->text().contains("\tWRN\t") && !m_log->text().contains("\tERR\t"));
        m_thread->stop();
        QCOMPARE(QString::fromStdString(m_echo.str()), m_chainEcho);
    }

    void clients_data()
    {
        // command: a program and its arguments (%1 the port, %2 the test folder);
        // empty: the test's own source, sending head and then input. input: the
        // program's standard input. Each request goes on a connection of its own
        // once the source is connected; replies are their first lines.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArrayList>("requests");
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QString>("record");
        const QString icecast = " icecast://source:hackme@127.0.0.1:%1/live.ogg";
        // In real time, as its sources are live: ffmpeg closes the connection without
        // reading the reply, which resets it and drops what it has not sent yet.
        const QString ffmpeg = "ffmpeg -loglevel error -re -f s16le -ar 48000 -ac 1 -i pipe:0 ";
        const QByteArray second(96000, '\0');
        // It first offers TLS and asks whether credentials are needed.
        QTest::newRow("shout, TLS mode auto")
            << "shout --format ogg --host 127.0.0.1 --port %1 --mount /live.ogg --pass hackme"
            << QByteArray() << m_chain << QByteArrayList() << QStringList() << m_chainReports
            << "Session 2: answered a source request without a body";
        QTest::newRow("ices2, playlist of three files, lower-case names")
            << "ices2 %2/ices.xml" << QByteArray() << QByteArray() << QByteArrayList()
            << QStringList() << QStringList{"One|A", "Two|B", "Three|C"}
            << "source on /live.ogg: IceS 2.0.3 (PUT HTTP/1.1)";
        // Its Ogg is labelled audio/mpeg.
        QTest::newRow("ffmpeg, PUT with 100-continue")
            << "ffmpeg -loglevel error -re -i pipe:0 -c copy -f ogg" + icecast << QByteArray()
            << track("Ff", "Put", 301) << QByteArrayList() << QStringList() << QStringList{"Ff|Put"}
            << "source on /live.ogg: Lavf";
        QTest::newRow("ffmpeg, Ogg Opus by SOURCE")
            << ffmpeg +
                   "-c:a libopus -metadata artist=Op -metadata title=Us -f ogg "
                   "-legacy_icecast 1" +
                   icecast
            << QByteArray() << second << QByteArrayList() << QStringList() << QStringList{"Op|Us"}
            << "Session 1: title=Us";
        QTest::newRow("ffmpeg, MP3, song= with and without an artist")
            << ffmpeg + "-c:a libmp3lame -f mp3" + icecast << QByteArray() << second
            << QByteArrayList{updinfo("song=Mp%20Three%20-%20A%20-%20B"), updinfo("song=Solo")}
            << QStringList{"HTTP/1.0 200 OK", "HTTP/1.0 200 OK"} << QStringList{"Mp Three|A - B"}
            << "Session 3: no artist in song=Solo, not reported";
        QTest::newRow("Mixxx, Latin-1 and UTF-8, a mount without a source")
            << QString() << mixxxSource
            << oggtest::encode(m_dir.path(), {"ENCODER=mixxx/libvorbis"}, 302)
            << QByteArrayList{updinfo(
                                  "artist=Bj%f6rk%20%26%20Sigur%20R%f3s&title=%c1g%e6tis%20byrjun"),
                              updinfo("charset=UTF%2d8&artist=Bj%c3%b6rk%20%26%20Sigur%20R%c3%b3s&"
                                      "title=%c3%"
                                      "81g%c3%a6tis%20byrjun"),
                              updinfo("charset=UTF%2d8&artist=DJ%20Hash%20%26%20Friends&title="
                                      "Track%20%231%"
                                      "20%26%20Co%2e%20%f0%9f%8e%a7%f0%9f%94%a5%20%28Remix%29"),
                              updinfo("song=X").replace("%2flive", "%2fother")}
            << QStringList{"HTTP/1.0 200 OK", "HTTP/1.0 200 OK", "HTTP/1.0 200 OK",
                           "HTTP/1.0 404 Not Found"}
            << QStringList{"Bj\u00f6rk & Sigur R\u00f3s|\u00c1g\u00e6tis byrjun",
                           "Bj\u00f6rk & Sigur R\u00f3s|\u00c1g\u00e6tis byrjun",
                           "DJ Hash & Friends|Track #1 & Co. \U0001F3A7\U0001F525 (Remix)"}
            << "no ARTIST/TITLE in comments: ENCODER=mixxx/libvorbis";
        QTest::newRow("the same track by comment and request, others' credentials")
            << QString() << request << track("Same", "Track", 303)
            << QByteArrayList{updinfo("artist=Same&title=Track"),
                              updinfo("song=A%20-%20B", "Basic c3RyYW5nZXI6eA=="),
                              updinfo("song=A%20-%20B").replace("Authorization", "X"),
                              updinfo("artist=Same").replace("mode=updinfo", "mode=x"),
                              "GET /admin/!POKE HTTP/1.1\r\n\r\n"}
            << QStringList{"HTTP/1.0 200 OK", "HTTP/1.0 401 Unauthorized",
                           "HTTP/1.0 401 Unauthorized", "HTTP/1.0 400 Bad Request",
                           "HTTP/1.0 400 Bad Request"}
            << QStringList{"Same|Track"} << "counted once";
    }

    // Each real client's tracks arrive, in order and once, and the source is
    // announced and its end too. The handshake's deadline is shorter than each
    // stream: a source that streams is never ended by it.
    void clients()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, input);
        QFETCH(QByteArrayList, requests);
        QFETCH(QStringList, replies);
        QFETCH(QStringList, reports);
        QFETCH(QString, record);
        const QString program = command.section(' ', 0, 0);
        ogg_server_options options;
        options.handshake_timeout = std::chrono::milliseconds(1000);
        const quint16 port = startListener(options);
        QProcess peer;
        SourceClient own;
        if (program == "ices2") {
            QStringList files;
            for (int i = 0; i < reports.size(); ++i) {
                const QStringList tags = reports.at(i).split('|');
                QVERIFY(!oggtest::encode(m_dir.path(), {"artist=" + tags[0], "title=" + tags[1]},
                                         310 + i)
                             .isEmpty());
                files << m_dir.filePath(QStringLiteral("track-%1.ogg").arg(310 + i));
            }
            QFile playlist(m_dir.filePath("playlist.txt")), config(m_dir.filePath("ices.xml"));
            QVERIFY(playlist.open(QIODevice::WriteOnly) && config.open(QIODevice::WriteOnly));
            playlist.write((files.join('\n') + '\n').toUtf8());
            config.write(
                QStringLiteral("<ices><background>0</background><logpath>%2</logpath><logfile>"
                               "ices.log</logfile><loglevel>3</loglevel><consolelog>0</consolelog>"
                               "<stream><metadata><name>FENK peer test</name></metadata><input>"
                               "<module>playlist</module><param name=\"type\">basic</param><param "
                               "name=\"file\">%2/playlist.txt</param><param name=\"once\">1</param>"
                               "</input><instance><hostname>127.0.0.1</hostname><port>%1</port>"
                               "<password>hackme</password><mount>/live.ogg</mount></instance>"
                               "</stream></ices>")
                    .arg(port)
                    .arg(m_dir.path())
                    .toUtf8());
        }
        if (program.isEmpty()) {
            QVERIFY(own.connectTo(port) && own.send(head));
            QCOMPARE(own.receive(okReply.size()), okReply);
            QVERIFY(own.send(input));
        } else {
            peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            peer.start(program,
                       command.section(' ', 1).replace("%2", m_dir.path()).arg(port).split(' '));
            QVERIFY(peer.waitForStarted(10000));
            // Some read their input in blocks and send the last one only at its end.
            peer.write(input);
            peer.closeWriteChannel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_sources.isEmpty(), 10000);
        for (int i = 0; i < requests.size(); ++i)
            QCOMPARE(QString(ask(requests.at(i))).section("\r\n", 0, 0), replies.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(m_reports, reports, 15000);
        own.disconnectFromHost();
        QVERIFY(program.isEmpty() || peer.state() == QProcess::NotRunning ||
                peer.waitForFinished(30000));
        QCOMPARE(peer.exitCode(), 0);
        QTRY_COMPARE(m_sources.last(), QStringLiteral("-/live.ogg"));
        QVERIFY2(m_sources.first().startsWith("+/live.ogg "), qPrintable(m_sources.join(',')));
        QVERIFY2(m_log->text().contains(record), qPrintable(m_log->text()));
        QVERIFY2(!m_log->text().contains("\tERR\t"), qPrintable(m_log->text()));
    }

    void sessionEnds_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("record");
        const QByteArray longest = "SOURCE " + QByteArray(8192 - 7, 'a');
        QByteArray headers("SOURCE /m\r\n");
        while (headers.size() < 70000)
            headers += QByteArray(1000, 'h') + "\r\n";
        QTest::newRow("lower-case")
            << QByteArray("source /m\r\n\r\n") << "HTTP/1.0 405 Method Not Allowed"
            << "WRN\tSession 1: refused source /m (405 Method Not Allowed)";
        QTest::newRow("empty first line")
            << QByteArray("\r\nSOURCE /m\r\n\r\n") << "HTTP/1.0 400 Bad Request"
            << "refused \\x0d\\x0a";
        QTest::newRow("another path, cut in the log")
            << "GET /" + QByteArray(200, 'x') + " HTTP/1.1\r\n\r\n"
            << "HTTP/1.0 404 Not Found"
            << "refused GET /" + QString(115, 'x') + "... (404 Not Found)";
        QTest::newRow("blanks before SOURCE, bare line feeds, GET as a header")
            << QByteArray(" \t SOURCE /m\nGET /x\n \v\f\n") << QString(okReply.trimmed())
            << "INF\tSession 1: request line: GET /x";
        QTest::newRow("line of the longest length")
            << longest + "\n\n"
            << QString(okReply.trimmed()) << QString("request line: " + longest);
        QTest::newRow("endless request line")
            << QByteArray(9000, 'b') << "HTTP/1.0 414 URI Too Long"
            << "refused bbbb";
        QTest::newRow("endless header line")
            << "SOURCE /m\r\nX: " + QByteArray(9000, 'b') << "HTTP/1.0 431 Request Header Fields"
            << "(431 Request Header Fields Too Large: a header line is too long)";
        QTest::newRow("header block too large") << headers << "HTTP/1.0 431 Request Header Fields"
                                                << "refused SOURCE /m (431";
        // The read deadline is far, the handshake's overall deadline is not.
        QTest::newRow("request line, then silence")
            << QByteArray("SOURCE /m\r\n") << QString() << "INF\tSession 1: handshake timeout";
        QTest::newRow("quiet while streaming")
            << request + track("Before", "Silence", 1001) << QString(okReply.trimmed())
            << "WRN\tSession 1: sent 0 bytes in 300 ms, fewer than 1024: source on /live.ogg ended";
    }

    // A refused or silent client ends only its own session, with a proper reply
    // where there was a request; a source after it is still reported.
    void sessionEnds()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QString, reply);
        QFETCH(QString, record);
        ogg_server_options options;
        options.read_timeout = std::chrono::milliseconds(5000);
        options.handshake_timeout = std::chrono::milliseconds(300);
        options.stream_check_interval = std::chrono::milliseconds(300);
        const quint16 port = startListener(options);
        SourceClient client;
        // A refused client may be cut off while it sends.
        QVERIFY(client.connectTo(port));
        (void)client.send(sent, 137);
        QVERIFY(client.closedByPeer(3000));
        QCOMPARE(QString(client.readAll()).section("\r\n", 0, 0).left(reply.size()), reply);
        QTRY_VERIFY2(m_log->text().contains(record), qPrintable(m_log->text()));
        SourceClient honest;
        QVERIFY(honest.connectTo(port) && honest.send(request + track("After", "It", 1002)));
        QTRY_VERIFY(m_reports.contains("After|It"));
    }

    // Clients that finish the handshake and go silent, or trickle, fill every
    // place; a real source still gets in, and newcomers after it take the places
    // of the silent ones, never the streaming source's. With the program's
    // signal set-up, the reader of the comment echo may be gone.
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
        SourceClient silent[7], source;
        for (int i = 0; i < 4; ++i) {
            const QByteArray mount = "SOURCE /s" + QByteArray::number(i);
            QVERIFY(silent[i].connectTo(port) && silent[i].send(i < 3 ? mount + "\n\n" : mount));
            QTRY_VERIFY(m_log->text().contains(i < 3 ? "source on /s" + QString::number(i)
                                                     : QString("Created session 4")));
        }
        QVERIFY(source.connectTo(port) && source.send(request));
        QCOMPARE(source.receive(okReply.size()), okReply);
        for (int i = 0; i < m_chain.size(); i += 1400) {
            QVERIFY(source.send(m_chain.mid(i, 1400)));
            if (i / 1400 + 4 < 7)
                QVERIFY(silent[i / 1400 + 4].connectTo(port) && silent[i / 1400 + 4].send("S"));
        }
        QTRY_COMPARE(m_reports, m_chainReports);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(silent[i].closedByPeer(i < 4 ? 1000 : 0), i < 4);
        QVERIFY(source.state() == QAbstractSocket::ConnectedState);
        QVERIFY(m_log->contains("WRN\tSession 1: dropped for a new connection, too many sessions"));
        QVERIFY(echo.fail());
        m_thread->stop();
        QVERIFY(source.closedByPeer(2000));
        m_thread.reset();
        ::close(pipe[1]);
    }

    // With no file descriptor left, accepting fails; the listener says so and
    // accepts again once descriptors are free.
    void acceptRetry()
    {
        ogg_server_options options;
        options.accept_retry_pause = std::chrono::milliseconds(50);
        const quint16 port = startListener(options);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rlimit limit{};
        QVERIFY(fd >= 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        rlimit lowered = limit;
        lowered.rlim_cur = rlim_t(fd); // below every free descriptor
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        const bool connected =
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const bool failed = QTest::qWaitFor(
            [this] {
                return m_log->contains(
                    "ERR\tError accepting connection (too many open files), retrying");
            },
            5000);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        QVERIFY2(connected && failed, qPrintable(m_log->text()));
        QTRY_VERIFY(m_log->contains("INF\tCreated session 1 (remote peer 127.0.0.1)"));
        ::close(fd);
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
