// One-line descriptions of the interpolation builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::interpolation_descriptions {

// Pairs the name of each listed builtin with the one line of text that describes it. The names
// repeat, as plain strings, the first field of the FunctionRegistrar entries beside the
// implementations, as with "neville" or "rdp", so renaming a builtin means changing both places.
// Model names such as "pwlf" or "linearInterpolate", which select a predictor for predict, are
// separate from these keys and do not belong here. Entries stand in alphabetical order.
const FunctionDescriptions descriptions{
    {"cubicSpline", "Fits a cubic interpolating spline through points."},
    {"cubicSplinePredict", "Values or derivatives of a fitted cubic spline."},
    {"dividedDifference", "Newton divided differences of points."},
    {"interpolate", "Fills the nulls of a vector by linear, pad, nearest or polynomial interpolation."},
    {"kroghInterpolate", "Value or derivative of the Krogh interpolating polynomial at new points."},
    {"kroghInterpolateFit", "Fits the Krogh interpolating polynomial as a model."},
    {"linearInterpolateFit", "Fits a piecewise-linear interpolation model."},
    {"loess", "Locally weighted (LOESS) smoothing of points."},
    {"neville", "Value of the interpolating polynomial at a point by Neville's method."},
    {"piecewiseLinFit", "Fits a continuous piecewise-linear function with optimal breakpoints."},
    {"pwlfPredict", "Values of a fitted piecewise-linear function."},
    {"rdp", "Simplifies a line of points by the Ramer-Douglas-Peucker method."},
    {"splev", "Value or derivative of a B-spline at points."},
    {"spline", "Cubic spline through points evaluated at new points."},
    {"splrep", "Fits an interpolating or least-squares B-spline."},
};

}  // namespace vlm::interpolation_descriptions
