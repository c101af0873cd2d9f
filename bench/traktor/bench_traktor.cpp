// Benchmarks of the broadcast listener: ingest in memory, end to end over
// loopback beside a read-and-discard ceiling, memory per idle session, the time
// from a comment page's arrival to the hub's signal and from a metadata request
// to a receiver on another thread.
#include "oggtestdata.h"
#include "sourceclient.h"

#include "eventlog.h"
#include "messanger.h"
#include "ogg_server.h"
#include "ogg_stream_reader.h"
#include "oggthread.h"
#include "trackview.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

// The encoder's arguments for raw mono 16-bit input at 44.1 kHz.
const QStringList rawMonoInput{"-r", "-C", "1", "-R", "44100"};

// Raw mono 44.1 kHz samples of a tone with noise, so that pages are as dense
// as with music.
void writeNoisyTone(const QString& path, int seconds)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray samples(2 * 44100 * seconds, Qt::Uninitialized);
    quint32 x = 12345;
    for (int i = 0; i < samples.size() / 2; ++i) {
        x = x * 1103515245u + 12345u;
        const auto tone = static_cast<qint16>(2000.0 * std::sin(i * 0.07));
        qToLittleEndian<qint16>(qint16(tone ^ ((x >> 16) & 0x3f)), samples.data() + 2 * i);
    }
    f.write(samples);
}

// One realistic track: 40 s of 44.1 kHz mono audio at the encoder's default quality.
struct Material
{
    QTemporaryDir dir;
    QByteArray track;
    QByteArray marker;

    Material()
    {
        const QString rawPath = dir.filePath(QStringLiteral("long.raw"));
        writeNoisyTone(rawPath, 40);
        QProcess p;
        const QString out = dir.filePath(QStringLiteral("long.ogg"));
        p.start(QStringLiteral("oggenc"),
                rawMonoInput + QStringList{"-Q", "-s", "77", "-c", "ARTIST=Bench", "-c",
                                           "TITLE=Long", "-o", out, rawPath});
        p.waitForFinished(120000);
        QFile f(out);
        f.open(QIODevice::ReadOnly);
        track = f.readAll();
        marker = oggtest::encode(dir.path(), {"ARTIST=End", "TITLE=Marker"}, 78);
    }

    // A chain of at least `bytes` bytes, then the marker track.
    QByteArray chain(qint64 bytes) const
    {
        QByteArray out;
        out.reserve(int(bytes + track.size() + marker.size()));
        while (out.size() < bytes)
            out += track;
        return out + marker;
    }
};

Material& material()
{
    static Material m;
    return m;
}

class NullObserver : public ogg_stream_reader::observer
{
public:
    int reports = 0;
    void corrupt_data() override {}
    void stream_started() override {}
    void stream_ended() override {}
    void headers_too_large() override {}
    void no_comment_header() override {}
    void comments(const std::vector<std::string>&) override { ++reports; }
};

double threadCpuSeconds(pthread_t thread)
{
    clockid_t id;
    pthread_getcpuclockid(thread, &id);
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const QByteArray request("SOURCE /live.ogg HTTP/1.0\r\n\r\n");

// A server on its own I/O thread whose reports are counted on that thread.
struct ServerThread
{
    Messanger hub;
    boost::asio::io_context service{1};
    std::unique_ptr<ogg_server> server;
    std::thread thread;
    std::atomic<int> reports{0};
    std::atomic<long long> lastReportNs{0};

    ServerThread()
    {
        QObject::connect(
            &hub, QOverload<QString, QString>::of(&Messanger::sendStat), &hub,
            [this](const QString&, const QString&) {
                lastReportNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   clock_type::now().time_since_epoch())
                                   .count();
                ++reports;
            },
            Qt::DirectConnection);
        ogg_server_options options;
        options.comment_echo = nullptr;
        server = std::make_unique<ogg_server>(
            &hub, service,
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0),
            options);
        thread = std::thread([this] { service.run(); });
    }
    ~ServerThread()
    {
        service.stop();
        thread.join();
        server.reset();
    }
    void waitForReports(int n)
    {
        while (reports.load() < n)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
};

void BM_ReaderIngest(benchmark::State& state)
{
    const QByteArray data = material().chain(64 << 20);
    const double cpu0 = threadCpuSeconds(pthread_self());
    for (auto _ : state) {
        NullObserver o;
        ogg_stream_reader reader(o);
        for (int offset = 0; offset < data.size(); offset += 65536) {
            const int n = qMin(65536, data.size() - offset);
            std::memcpy(reader.prepare(size_t(n)), data.constData() + offset, size_t(n));
            reader.commit(size_t(n));
        }
        benchmark::DoNotOptimize(o.reports);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
    const double gigabytes = double(state.iterations()) * double(data.size()) / 1e9;
    state.counters["cpu_s_per_GB"] = (threadCpuSeconds(pthread_self()) - cpu0) / gigabytes;
    state.counters["GB_per_cpu_s"] = gigabytes / (threadCpuSeconds(pthread_self()) - cpu0);
}
BENCHMARK(BM_ReaderIngest)->Unit(benchmark::kMillisecond)->Iterations(5);

void pushOverLoopback(benchmark::State& state, const QByteArray& data, quint16 port,
                      const std::function<void()>& waitDone, const std::function<double()>& cpu)
{
    SourceClient client;
    client.connectTo(port);
    client.send(request);
    client.receive(19);
    const double cpu0 = cpu();
    const auto t0 = clock_type::now();
    client.send(data, 1 << 20);
    waitDone();
    const auto t1 = clock_type::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = double(data.size()) / 1e6 / seconds;
    state.counters["listener_cpu_s_per_GB"] = (cpu() - cpu0) / (double(data.size()) / 1e9);
}

void BM_LoopbackSession(benchmark::State& state)
{
    const QByteArray data = material().chain(256 << 20);
    for (auto _ : state) {
        ServerThread server;
        pushOverLoopback(
            state, data, server.server->port(), [&] { server.waitForReports(1); },
            [&] { return threadCpuSeconds(server.thread.native_handle()); });
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_LoopbackSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The ceiling: a receiver that reads and discards, with the same read size.
void BM_LoopbackReadAndDiscard(benchmark::State& state)
{
    const QByteArray data = material().chain(256 << 20);
    for (auto _ : state) {
        boost::asio::io_context service;
        boost::asio::ip::tcp::acceptor acceptor(service,
                                                {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
        std::atomic<qint64> received{0};
        std::thread reader([&] {
            boost::asio::ip::tcp::socket s(service);
            acceptor.accept(s);
            std::vector<char> buffer(65536);
            char reply[] = "HTTP/1.0 200 OK\r\n\r\n";
            boost::system::error_code ec;
            s.read_some(boost::asio::buffer(buffer), ec);
            boost::asio::write(s, boost::asio::buffer(reply, 19), ec);
            while (!ec)
                received += qint64(s.read_some(boost::asio::buffer(buffer), ec));
        });
        pushOverLoopback(
            state, data, acceptor.local_endpoint().port(),
            [&] {
                while (received.load() < data.size())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            },
            [&] { return threadCpuSeconds(reader.native_handle()); });
        reader.join();
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_LoopbackReadAndDiscard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Heap held per connected client that sends nothing more: waiting for its
// request (arg 0) or streaming after the handshake (arg 1).
void BM_IdleSessionMemory(benchmark::State& state)
{
    const bool handshaken = state.range(0) == 1;
    constexpr int sessions = 200;
    for (auto _ : state) {
        ServerThread server;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto before = mallinfo2().uordblks;
        std::vector<std::unique_ptr<SourceClient>> clients;
        for (int i = 0; i < sessions; ++i) {
            auto c = std::make_unique<SourceClient>();
            c->connectTo(server.server->port());
            if (handshaken) {
                c->send(request);
                c->receive(19);
            }
            clients.push_back(std::move(c));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto after = mallinfo2().uordblks;
        state.counters["bytes_per_session"] = double(after - before) / sessions;
    }
}
BENCHMARK(BM_IdleSessionMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// From writing a track's first pages (identification and comment header) to the
// hub's signal on the listener thread.
void BM_CommentToSignal(benchmark::State& state)
{
    ServerThread server;
    SourceClient client;
    client.connectTo(server.server->port());
    client.send(request);
    client.receive(19);
    const QList<QByteArray> pages = oggtest::pages(material().marker);
    QByteArray head = pages.at(0) + pages.at(1);
    QByteArray tail;
    for (int i = 2; i < pages.size(); ++i)
        tail += pages.at(i);
    int expected = 0;
    for (auto _ : state) {
        const long long t0 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 clock_type::now().time_since_epoch())
                                 .count();
        client.send(head);
        server.waitForReports(++expected);
        state.SetIterationTime(double(server.lastReportNs.load() - t0) / 1e9);
        state.PauseTiming();
        client.send(tail);
        // Let the listener drain the rest of the track before the next one begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CommentToSignal)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// From sending a metadata request (a new connection, as Mixxx makes one per track
// change) to its report reaching a receiver on another thread's event loop, as
// the window is.
void BM_UpdinfoToReceiver(benchmark::State& state)
{
    OggThread listener(0, nullptr, [] {
        ogg_server_options options;
        options.comment_echo = nullptr;
        return options;
    }());
    std::atomic<int> port{0};
    QObject::connect(&listener, &OggThread::listening, [&](int p) { port = p; });
    QThread receiverThread;
    QObject receiver;
    receiver.moveToThread(&receiverThread);
    std::atomic<long long> reportNs{0};
    QObject::connect(&listener.hub, QOverload<QString, QString, QString>::of(&Messanger::sendStat),
                     &receiver, [&](const QString&, const QString&, const QString&) {
                         reportNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        clock_type::now().time_since_epoch())
                                        .count();
                     });
    receiverThread.start();
    listener.start();
    while (port.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SourceClient source;
    source.connectTo(quint16(port.load()));
    source.send("SOURCE /live.ogg HTTP/1.0\r\nUser-Agent: libshout/2.4.1\r\n\r\n");
    source.receive(19);
    source.send(material().marker);
    int n = 0;
    for (auto _ : state) {
        reportNs = 0;
        const QByteArray request =
            "GET /admin/metadata?mode=updinfo&mount=%2flive%2eogg&song=A%20-%20" +
            QByteArray::number(++n) +
            " HTTP/1.0\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n\r\n";
        const long long t0 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 clock_type::now().time_since_epoch())
                                 .count();
        SourceClient client;
        client.connectTo(quint16(port.load()));
        client.send(request);
        while (reportNs.load() == 0)
            std::this_thread::yield();
        state.SetIterationTime(double(reportNs.load() - t0) / 1e9);
        state.PauseTiming();
        client.closedByPeer();
        state.ResumeTiming();
    }
    listener.stop();
    receiverThread.quit();
    receiverThread.wait();
}
BENCHMARK(BM_UpdinfoToReceiver)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 3,200 chained tracks of about 86 KB (275 MB, as a long set broadcasts them),
// 16 different ones in turn so that the log sees different comments.
QByteArray setOfTracks(int tracks)
{
    QList<QByteArray> distinct;
    Material& m = material();
    const QString rawPath = m.dir.filePath(QStringLiteral("short.raw"));
    writeNoisyTone(rawPath, 11);
    for (int k = 0; k < 16; ++k) {
        const QString out = m.dir.filePath(QStringLiteral("short-%1.ogg").arg(k));
        QProcess p;
        p.start(QStringLiteral("oggenc"),
                rawMonoInput + QStringList{"-Q", "-q", "0", "-s", QString::number(1000 + k), "-c",
                                           QStringLiteral("ARTIST=Artist number %1").arg(k), "-c",
                                           QStringLiteral("TITLE=Title number %1").arg(k), "-o",
                                           out, rawPath});
        p.waitForFinished(120000);
        QFile f(out);
        f.open(QIODevice::ReadOnly);
        distinct << f.readAll();
    }
    QByteArray set;
    for (int t = 0; t < tracks; ++t)
        set += distinct.at(t % distinct.size());
    return set;
}

// The whole path as the program runs it: the listener thread with its log sink
// and comment echo, the hub's queued signal, and on this (GUI) thread the
// window's handler that shows the track line in a visible track view. The
// source client's own CPU time is taken out of the process's.
void BM_WholePath(benchmark::State& state)
{
    const int tracks = 3200;
    static const QByteArray set = setOfTracks(tracks);
    QTemporaryDir logDir;
    std::ofstream logFile(logDir.filePath(QStringLiteral("events.log")).toStdString());
    event_log::file_logger sink(logFile);
    event_log::instance().set_sink(&sink);
    std::ofstream echo("/dev/null");
    for (auto _ : state) {
        QPlainTextEdit view;
        view.show();
        TrackView trackView(&view);
        ogg_server_options options;
        options.comment_echo = &echo;
        OggThread listener(0, nullptr, options);
        int port = 0;
        int handled = 0;
        QEventLoop loop;
        QObject::connect(&listener, &OggThread::listening, [&](int p) {
            port = p;
            loop.quit();
        });
        QObject::connect(&listener.hub, QOverload<QString, QString>::of(&Messanger::sendStat),
                         &view, [&](const QString& artist, const QString& title) {
                             trackView.add(artist + QStringLiteral(" - ") + title);
                             if (++handled == tracks)
                                 loop.quit();
                         });
        listener.start(QThread::IdlePriority);
        loop.exec();
        double clientCpu = 0;
        const double cpu0 = processCpuSeconds();
        const auto t0 = clock_type::now();
        std::thread client([&] {
            SourceClient c;
            c.connectTo(quint16(port));
            c.send(request);
            c.receive(19);
            c.send(set, 1 << 16);
            clientCpu = threadCpuSeconds(pthread_self());
        });
        loop.exec();
        const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
        client.join();
        const double cpu = processCpuSeconds() - cpu0 - clientCpu;
        listener.stop();
        state.SetIterationTime(seconds);
        state.counters["tracks"] = handled;
        state.counters["process_cpu_s_per_GB"] = cpu / (double(set.size()) / 1e9);
        state.counters["MB"] = double(set.size()) / 1e6;
    }
    event_log::instance().set_sink(nullptr);
}
BENCHMARK(BM_WholePath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
