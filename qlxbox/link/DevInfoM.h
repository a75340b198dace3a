// Device scan report: lists the instrument-type devices the D2XX library sees, with
// their serial numbers and descriptions, as plain text for the report window.
#pragma once

#include <QString>

namespace qlxbox::link {

// Scans the devices and returns the report below its driver line, every line ended by
// CR LF. A missing library reads as an empty device list. Where the library tells why a
// listed device could not be read, or why the list could not be built, an "Error" line
// follows that device's block or the failure line.
QString DeviceReportText();

// The report's first line: "Driver: " and the library in use with its version.
QString DriverLine();

}  // namespace qlxbox::link
