// The configuration file, beside the executable or in the user's own folder: instrument
// settings, link parameters, DDE mode, the sweep's settings and the places of the windows
// that keep one, read once at start-up, written at shut-down.
#pragma once

#include "qlxbox/config/WindowTable.h"

#include <QString>
#include <cstdint>

class QWidget;

namespace platform {
class AtomicFile;
}

namespace qlxbox::config {

// What the file reaches above itself, connected by start-up: the program's windows (the
// rows with a place kept are the [WINDOWS] section's lines, in its order; the first row is
// the parameter window) and the DDE mode it sets.
struct ConfigPeers {
    WindowTable Windows;
    void (*SetDdeMode)(std::int32_t mode) = nullptr;
};
inline ConfigPeers gConfigPeers;

// The file in use: AppFolder + AppName + "Cfg/" + AppName + ".cfg" while that folder
// exists and may be written, otherwise the user's own (ConfigPlace.h).
QString ConfigurationPath();

// The file is small by design; more than this is read as far as here and never replaced.
constexpr qsizetype ConfigurationReadLimit = 1024 * 1024;

// The file in use, and when start-up read a seed instead (ConfigurationSeedPath), that
// one too: "<file> (read from <seed>)".
QString ConfigurationFileText();

// Never reports: a missing file, or any error on a line, ends reading silently. A FIFO or
// a device is not read, nor is a place of another user's. While the user's own file is not
// there yet, a seed beside the program is read instead.
void LoadConfiguration();
// Replaces the file whole; on failure shows "ConfigMSbrSave" and keeps the old file. A
// refused place adds a fourth line that names the reason.
void SaveConfiguration();

// Section readers, each given one line of its section, spaces trimmed. They raise
// RunTimeError (overflow) for a number too large for its integer.
void ReadWindowsLine(const QString& line);
// A window line for a window not built yet is kept, and given to the window when it is
// built (PlaceAsRead); a line that shows it builds it once the whole file is read.
// A window that is null takes no place, but its fields are still read.
void ApplyWindowFields(const QString& line, QWidget* window, std::int32_t lastFieldIndex);
void ReadSettingsLine(const QString& line);
void ReadUsbLine(const QString& line);
void ReadAdvisorLine(const QString& line);
void ReadMetersLine(const QString& line);
// [SWEEP]: the sweep's settings (gSweepSetup); a value out of its range is not taken.
void ReadSweepLine(const QString& line);
// Gives a window built after the file was read the place the file gave it.
void PlaceAsRead(QWidget& window);

// Section writers, each given the open file. A window never built writes the place it was
// read with, as it would have written it had it been built hidden at start-up.
void WriteWindowsSection(platform::AtomicFile& file);
void WriteWindowLine(platform::AtomicFile& file, const QString& name, QWidget* window, std::int32_t lastFieldIndex);
void WriteSettingsSection(platform::AtomicFile& file);
void WriteUsbSection(platform::AtomicFile& file);
void WriteAdvisorSection(platform::AtomicFile& file);
void WriteMetersSection(platform::AtomicFile& file);
void WriteSweepSection(platform::AtomicFile& file);

}  // namespace qlxbox::config
