// The floor for a start: a Qt Widgets hello-world that says "window" on its standard
// output when its window is first painted, and ends. bench/StartupPairBench starts it
// beside QLXBox.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <unistd.h>

namespace {

class HelloWindow final : public QLabel {
public:
    HelloWindow() : QLabel(QStringLiteral("Hello, world")) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (painted_) return;
        painted_ = true;
        static const char line[] = "window\n";
        if (::write(STDOUT_FILENO, line, sizeof line - 1) < 0) QCoreApplication::exit(1);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    HelloWindow window;
    window.show();
    return app.exec();
}
