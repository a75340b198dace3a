// The error that operations raise to their callers: a run-time error number and a
// description, numbered as users of lab software know them from their dialogs.
#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <string>

namespace qlxbox::core {

namespace ErrorNumber {
constexpr std::int32_t Overflow = 6;
constexpr std::int32_t SubscriptOutOfRange = 9;
constexpr std::int32_t FloatingPoint = 11;
constexpr std::int32_t LibraryLoad = 48;
constexpr std::int32_t FileNotFound = 53;
}  // namespace ErrorNumber

class RunTimeError : public std::exception {
public:
    RunTimeError(std::int32_t number, QString description)
        : Number(number), Description(std::move(description)), what_(Description.toStdString()) {}

    const char* what() const noexcept override { return what_.c_str(); }

    std::int32_t Number;
    QString Description;

private:
    std::string what_;
};

inline RunTimeError OverflowError() { return {ErrorNumber::Overflow, QStringLiteral("Overflow")}; }
inline RunTimeError SubscriptOutOfRangeError() {
    return {ErrorNumber::SubscriptOutOfRange, QStringLiteral("Subscript out of range")};
}
inline RunTimeError FloatingPointError() {
    return {ErrorNumber::FloatingPoint, QStringLiteral("Floating-point error")};
}
inline RunTimeError LibraryLoadError(const QString& library) {
    return {ErrorNumber::LibraryLoad, QStringLiteral("Error in loading DLL: ") + library};
}
inline RunTimeError FileNotFoundError(const QString& file) {
    return {ErrorNumber::FileNotFound, QStringLiteral("File not found: ") + file};
}

}  // namespace qlxbox::core
