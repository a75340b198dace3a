#include "qlxbox/link/DevInfoM.h"

#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/StringM.h"
#include "qlxbox/link/FT_D2XXM.h"

#include <cstdint>
#include <cstring>

namespace qlxbox::link {

using core::Hex8;
using core::RunTimeError;

namespace {

const QString CrLf = QStringLiteral("\r\n");

constexpr FT_DWORD InstrumentIdA = 0x04036001;
constexpr FT_DWORD InstrumentIdB = 0x04036010;

// The buffer's text up to its first NUL (all of it when there is none), without
// leading and trailing spaces. Bytes are taken one for one.
QString BufferText(const char* buffer, std::size_t size) {
    const void* nul = std::memchr(buffer, '\0', size);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : size;
    std::size_t first = 0;
    std::size_t last = length;
    while (first < last && buffer[first] == ' ') ++first;
    while (last > first && buffer[last - 1] == ' ') --last;
    return QString::fromLatin1(buffer + first, static_cast<qsizetype>(last - first));
}

// Only a library that says why a call failed adds this line; the vendor library never does.
QString ErrorLine(const QString& text) {
    return text.isEmpty() ? QString() : QStringLiteral("    Error        = ") + text + CrLf;
}

QString Signed(FT_DWORD value) { return QString::number(static_cast<std::int32_t>(value)); }

}  // namespace

QString DeviceReportText() {
    // Without the library the calls are skipped: status 0 and no devices.
    const d2xx::D2xxCalls* ft = nullptr;
    try {
        ft = &D2xx();
    } catch (const RunTimeError&) {
        ft = nullptr;
    }

    QString report;
    FT_DWORD listed = 0;
    const FT_STATUS listStatus = ft ? ft->CreateDeviceInfoList(&listed) : 0;
    std::int32_t n = 0;
    if (listStatus == 0) {
        n = static_cast<std::int32_t>(listed);
        report = QStringLiteral(" Number of FTDI devices detected: ") + QString::number(n) + CrLf +
                 QStringLiteral(" Supported devices follow:") + CrLf;
    } else {
        report = QStringLiteral("FT_CreateDeviceInfoList() failed.") + CrLf + ErrorLine(DriverLastError());
    }

    for (std::int32_t i = 0; i < n; ++i) {
        FT_DWORD flags = 0, type = 0, id = 0, locationId = 0;
        FT_HANDLE handle = nullptr;
        char serial[d2xx::SerialBufferSize];
        char description[d2xx::DescriptionBufferSize];
        std::memset(serial, ' ', sizeof serial);
        std::memset(description, ' ', sizeof description);
        const FT_STATUS status = ft->GetDeviceInfoDetail(static_cast<FT_DWORD>(i), &flags, &type, &id, &locationId,
                                                         serial, description, &handle);
        if (status != 0) {
            report +=
                QStringLiteral("FT_GetDeviceInfoDetail(") + QString::number(i) + QStringLiteral(") Failed") + CrLf;
            continue;
        }
        if (id != InstrumentIdA && id != InstrumentIdB) continue;
        // The handle is a pointer; it is shown whole, as a signed number of its own width.
        report += CrLf + QStringLiteral("  Dev #") + QString::number(i + 1) + CrLf +
                  QStringLiteral("    Flags        = ") + Signed(flags) + CrLf + QStringLiteral("    Type         = ") +
                  Signed(type) + CrLf + QStringLiteral("    ID           = 0x") + Hex8(static_cast<std::int32_t>(id)) +
                  CrLf + QStringLiteral("    LocId        = 0x") + Hex8(static_cast<std::int32_t>(locationId)) + CrLf +
                  QStringLiteral("    SerialNumber = ") + BufferText(serial, sizeof serial) + CrLf +
                  QStringLiteral("    Description  = ") + BufferText(description, sizeof description) + CrLf +
                  QStringLiteral("    Handle       = ") +
                  QString::number(static_cast<qint64>(reinterpret_cast<std::intptr_t>(handle))) + CrLf +
                  ErrorLine(DriverDeviceNote(static_cast<FT_DWORD>(i)));
    }
    return report;
}

QString DriverLine() { return QStringLiteral("Driver: ") + DriverInUse() + CrLf; }

}  // namespace qlxbox::link
