// Process harness: resident memory of the program's own windows and libraries with the
// monitor open while the exerciser runs against the virtual instrument for a long time,
// one table after another, the monitor's span changing as a user would change it.
//   LD_LIBRARY_PATH=build/sim build/bench/MonitorRss [minutes] [seconds between samples]
// (bench/monitor_rss.sh sets that up). Prints one "seconds rss_kib frames" line per sample
// and the growth from the end of the first minute to the end.
#include "platform/desktop/MessageBox.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/USBPortM.h"
#include "qlxbox/windows/MonitorF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

long RssKib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class OkBoxes final : public platform::MessageBoxService {
public:
    OkBoxes() { platform::SetMessageBoxService(this); }
    ~OkBoxes() override { platform::SetMessageBoxService(nullptr); }
    platform::MsgAnswer show(const platform::MessageBoxRequest& request) override {
        std::fprintf(stderr, "message: %s\n", request.text.toLocal8Bit().constData());
        ++shown;
        return request.buttons == platform::MsgButtons::Ok ? platform::MsgAnswer::Ok : platform::MsgAnswer::Abort;
    }
    int shown = 0;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace qlxbox::core;
    using namespace qlxbox::link;
    using namespace qlxbox::commands;
    using namespace qlxbox::windows;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QLXSIM_LOG");
    QApplication app(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double every = argc > 2 ? std::atof(argv[2]) : 10.0;
    OkBoxes boxes;

    gLink.SerialNumber = QStringLiteral("QLXBox Control");
    try {
        OpenDeviceLink();
    } catch (const RunTimeError& e) {
        std::fprintf(stderr, "no D2XX library: %s\n", e.Description.toLocal8Bit().constData());
        return 1;
    }
    if (!gLink.Handle) {
        std::fprintf(stderr, "the virtual instrument did not open (LD_LIBRARY_PATH=build/sim?)\n");
        return 1;
    }
    gGate.DdeMode = DdeNoWait;
    QLXBoxF& main = LoadQLXBoxF();
    gPump.PumpWindow = &main;
    auto& exerciser = static_cast<QLXTestF&>(LoadQLXTestF());
    auto& monitor = static_cast<MonitorF&>(LoadMonitorF());
    main.show();
    exerciser.show();
    monitor.show();

    QElapsedTimer clock;
    clock.start();
    const auto sample = [&] {
        std::printf("%8.1f %8ld %12llu\n", static_cast<double>(clock.elapsed()) / 1000.0, RssKib(),
                    static_cast<unsigned long long>(monitor.Model().Frames()));
        std::fflush(stdout);
    };
    long afterFirstMinute = 0;
    qint64 nextSample = 0;
    int run = 0;
    // Each run plays one table for 20 s; the span moves on every run.
    while (static_cast<double>(clock.elapsed()) < minutes * 60000) {
        exerciser.TstOpt[static_cast<std::size_t>(run % SweepCount)]->click();
        monitor.SpanChoice->setCurrentIndex(run % 3);
        const qint64 end = clock.elapsed() + 20000;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (clock.elapsed() >= nextSample) {
                sample();
                nextSample += static_cast<qint64>(every * 1000);
            }
            if (!afterFirstMinute && clock.elapsed() >= 60000) afterFirstMinute = RssKib();
            if (clock.elapsed() >= end || static_cast<double>(clock.elapsed()) >= minutes * 60000)
                exerciser.StopBtn->click();
        });
        watch.start();
        exerciser.StartBtn->click();
        ++run;
    }
    sample();
    const long last = RssKib();
    if (afterFirstMinute)
        std::printf("rss after 1 min %ld KiB, at the end %ld KiB, growth %ld KiB over %d runs; %d message(s)\n",
                    afterFirstMinute, last, last - afterFirstMinute, run, boxes.shown);
    CloseDeviceLink();
    return boxes.shown == 0 ? 0 : 1;
}
