// The parameter window as the pump sees it: the controls it sets and the timer that
// drives it. The window implements it; start-up connects the two.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace qlxbox::commands {

class ParameterView {
public:
    enum class Range { Ig, Id };

    // False when the window has no option at that index.
    virtual bool SelectRange(Range range, std::int32_t index) = 0;
    // The drain-voltage read-out; the window writes the caption.
    virtual void ShowVolts(double volts) = 0;
    // False when the bar refuses the value; the bar is then left as it was.
    virtual bool SetVoltsBar(std::int16_t value) = 0;
    // Marks the read-out when the box did not take the last change: note says why and
    // what the box holds. An empty note takes the mark away.
    virtual void ShowUndelivered(const QString& note) = 0;
    virtual void EnablePumpTimer(int periodMs) = 0;
    virtual void DisablePumpTimer() = 0;

protected:
    ~ParameterView() = default;
};

// A view that is held only as long as its window lives, the way QPointer holds a QObject.
class ParameterViewPointer {
public:
    ParameterViewPointer() = default;
    ParameterViewPointer(std::nullptr_t) {}
    template <class Window>
    ParameterViewPointer(Window* window) : object_(window), view_(window) {}

    ParameterView* data() const { return object_.isNull() ? nullptr : view_; }
    bool isNull() const { return object_.isNull(); }

private:
    QPointer<QObject> object_;
    ParameterView* view_ = nullptr;
};

}  // namespace qlxbox::commands
