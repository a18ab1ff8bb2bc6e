// Settings of the product shown on the About page: who makes it, where to
// find it, and the holders of the libraries it is built on.
#pragma once

namespace product {

// The reverse-DNS application id (of kWebAddress): the desktop entry, icon
// and AppStream metainfo are named after it (the build reads it from here).
constexpr const char* kApplicationId = "org.example.roduvo";
constexpr const char* kMakerName = "The Roduvo developers";
constexpr const char* kCopyrightYears = "2026";
constexpr const char* kWebAddress = "https://roduvo.example.org";
constexpr const char* kSupportEmail = "support@roduvo.example.org";
constexpr const char* kSquirrelHolder = "Alberto Demichelis";
constexpr const char* kQtHolder = "The Qt Company Ltd.";

} // namespace product
