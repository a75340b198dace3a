// Device scan report: lists the instrument-type devices the D2XX library sees, with
// their serial numbers and descriptions, as plain text for the report window.
#pragma once

#include <QString>

namespace qlxbox {

// Scans the devices and returns the report, every line ended by CR LF. A missing
// library reads as an empty device list.
QString DeviceReportText();

}  // namespace qlxbox
