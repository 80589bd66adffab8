#pragma once
// The text of a double in documents (JSON and XML): six significant digits in the general
// form of C's "%g" (plain decimals for a decimal exponent from -4 to 5, exponent form
// otherwise, trailing zeros dropped, a signed exponent of at least two digits), always with a
// full stop, whatever the process locale.
#include <QString>

QString documentDoubleText(double value);
