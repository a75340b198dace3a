// The program's windows as one table, a row each: what start-up, shut-down, the parameter
// window's menu and minimize, the configuration file and the screenshot tool do with a
// window. The row's shape lives here, below the windows, because the configuration file
// reads it; the rows themselves are in qlxbox/windows/ProgramWindows.cpp, beside the
// windows they build, and start-up hands them to this folder through gConfigPeers.
#pragma once

#include <cstddef>
#include <cstdint>

class QWidget;

namespace qlxbox::config {

struct WindowRow {
    // The window's class: the screenshot tool's name for it and, when its place is kept,
    // its key in the file's [WINDOWS] section.
    const char* Name;
    // The window, or null while it is not built.
    QWidget* (*Built)();
    // Builds it hidden, at the place the file gave it, when it is not built; returns it.
    QWidget& (*Load)();
    // Its bit of the parameter window's CompanionMask; 0 when minimizing leaves it alone.
    std::int32_t CompanionBit;
    // The last field of its [WINDOWS] line (2: visible, top, left; 4: height and width
    // too), or NotPlaced when its place is not kept.
    std::int32_t LastPlaceField;
    // A window never built still gets its line, "Name = 0" when the file gave it none:
    // the lines the file has always shown. Otherwise the line appears once it has a place.
    bool LineAlwaysWritten;
    // ShutdownProgram closes it; the parameter window ends the program by its own close
    // and the documentation is closed by CloseDocumentation.
    bool ClosedAtShutDown;
    // The caption of the parameter window's menu entry that shows it; null for none.
    const char* MenuCaption;
    // What the menu entry does, when more than showing the window.
    void (*ShowFromMenu)();
};

constexpr std::int32_t NotPlaced = -1;

struct WindowTable {
    const WindowRow* Rows = nullptr;
    std::size_t Count = 0;
    const WindowRow* begin() const { return Rows; }
    const WindowRow* end() const { return Rows + Count; }
};

}  // namespace qlxbox::config
