// The engine values of literals as the parser keeps them (LiteralNode's type and
// text): 12, 12l, 1.5f, 65c, "text", `sym, 2024.01.02, 5m, 00i, NULL, true.
#pragma once

#include "engine/script/expressions.h"

namespace vlm::script {

// A new value for the literal; throws SyntaxException naming the literal when its
// text does not read as a value of its type.
ConstantPtr literalValue(const LiteralNode& literal);
// The vector of juxtaposed literals (1 2 3, `a`b): the common type of the elements.
ConstantPtr vectorLiteralValue(const VectorLiteralNode& literal);

}  // namespace vlm::script
