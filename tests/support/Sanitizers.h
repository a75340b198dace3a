// Whether this build runs under AddressSanitizer (and UndefinedBehaviorSanitizer with it).
#pragma once

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A test that uses up the process's file descriptors runs only in the plain build: with no
// descriptor left, UBSan's own vptr check (which opens a pipe) ends the process.
constexpr const char* kNeedsDescriptorsReason =
    "uses up every file descriptor, which the sanitizers' own checks need: plain build only";

}  // namespace testsupport
