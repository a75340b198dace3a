// A private X server for tests that need a real desktop (window list, xdotool clicks).
#pragma once

#include <QProcess>
#include <QString>

namespace testsupport {

class Xvfb {
public:
    Xvfb();   // starts Xvfb on a free display; check started() before use
    ~Xvfb();  // stops it

    bool started() const { return !display_.isEmpty(); }
    QString display() const { return display_; }  // for example ":93"

    // Points this process's Qt (to be created after the call) at the private display.
    void useForThisProcess() const;

private:
    QProcess process_;
    QString display_;
};

}  // namespace testsupport
