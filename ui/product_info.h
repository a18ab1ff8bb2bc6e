// Settings of the product shown on the About page: who makes it, where to
// find it, and the holders of the libraries it is built on.
#pragma once

namespace product {

constexpr const char* kMakerName = "The Roduvo developers";
constexpr const char* kCopyrightYears = "2026";
constexpr const char* kWebAddress = "https://roduvo.example.org";
constexpr const char* kSupportEmail = "support@roduvo.example.org";
constexpr const char* kSquirrelHolder = "Alberto Demichelis";
constexpr const char* kQtHolder = "The Qt Company Ltd.";

} // namespace product
