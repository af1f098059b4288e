// One-line descriptions of the optimisation builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::optimisation_descriptions {

// Pairs builtin names with help text, kept apart from the FunctionRegistrar tables that bind the
// same names to their code, argument counts and parameter names. The keys are plain string
// literals, so a builtin renamed in its registrar needs the same change here: "integral" appears
// both in this table and in the one in calculus_functions.cpp, and "osqp", "qclp", "scs" and
// "socp" recur in conic_functions.cpp. Entries are in alphabetical order, which makes a duplicate
// or a gap easy to spot.
const FunctionDescriptions descriptions{
    {"brentq", "Root of a function in an interval by Brent's method."},
    {"brute", "Minimum of a function over a grid, optionally refined."},
    {"derivative", "n-th derivative of a function at a point by central differences."},
    {"differentialEvolution", "Global minimum of a function within bounds by differential evolution."},
    {"fmin", "Minimum of a function by the Nelder-Mead simplex method."},
    {"fminBFGS", "Minimum of a function by the BFGS method."},
    {"fminLBFGSB", "Minimum of a function within box bounds by L-BFGS-B."},
    {"fminNCG", "Minimum of a function by the Newton conjugate gradient method."},
    {"fminSLSQP", "Minimum of a function under equality, inequality and bound constraints by SLSQP."},
    {"integral", "Definite integral of a function by adaptive quadrature."},
    {"linprog", "Solves a linear program by the simplex method."},
    {"osqp", "Solves a quadratic program in the OSQP form: bounds on linear constraints."},
    {"qclp", "Solves a linear program with quadratic constraints."},
    {"quadprog", "Solves a convex quadratic program."},
    {"scs", "Solves a cone program in the SCS form."},
    {"socp", "Solves a second-order cone program."},
};

}  // namespace vlm::optimisation_descriptions
