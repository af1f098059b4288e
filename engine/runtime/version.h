// The engine's version: the one place that names it. The server version is the
// first word of the version text; the module reports the version and build date.
#pragma once

namespace vlm {

inline constexpr const char* ENGINE_VERSION = "3.00.4.3";
inline constexpr const char* ENGINE_BUILD_DATE = "2025.10.23";
inline constexpr const char* ENGINE_PLATFORM = "LINUX x86_64";
// "<version> <build date> <platform>", as the version operator reports it.
inline constexpr const char* ENGINE_VERSION_TEXT = "3.00.4.3 2025.10.23 LINUX x86_64";

}  // namespace vlm
