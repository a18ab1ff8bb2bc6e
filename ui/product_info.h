// What the About page shows: the product's facts (product_facts.h, set in
// cmake/RoduvoProductInfo.cmake) and the holders of the libraries it is
// built on.
#pragma once

#include "product_facts.h"

namespace product {

constexpr const char* kSquirrelHolder = "Alberto Demichelis";
constexpr const char* kQtHolder = "The Qt Company Ltd.";

} // namespace product
