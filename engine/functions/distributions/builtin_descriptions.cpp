// One-line descriptions of the distributions builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::distributions_descriptions {

// Maps each builtin name to its help line, built once at program start. The keys have to match,
// letter for letter, the names in the registrars tables of distribution_functions.cpp and
// random_functions.cpp, including the exclamation mark that separates "shuffle!" from "shuffle".
// The names run in alphabetical order, which makes a gap easy to spot: the Kolmogorov and Zipf
// distributions have a cdf line but no inv line, because no such inverses are registered. "normal"
// and "randNormal" carry the same text because one template implements both.
const FunctionDescriptions descriptions{
    {"cdfBeta", "Cumulative distribution function of the beta distribution."},
    {"cdfBinomial", "Cumulative distribution function of the binomial distribution."},
    {"cdfChiSquare", "Cumulative distribution function of the chi-squared distribution."},
    {"cdfExp", "Cumulative distribution function of the exponential distribution."},
    {"cdfF", "Cumulative distribution function of the F distribution."},
    {"cdfGamma", "Cumulative distribution function of the gamma distribution."},
    {"cdfKolmogorov", "Cumulative distribution function of the Kolmogorov distribution."},
    {"cdfLogistic", "Cumulative distribution function of the logistic distribution."},
    {"cdfNormal", "Cumulative distribution function of the normal distribution."},
    {"cdfPoisson", "Cumulative distribution function of the Poisson distribution."},
    {"cdfStudent", "Cumulative distribution function of Student's t distribution."},
    {"cdfUniform", "Cumulative distribution function of the uniform distribution."},
    {"cdfWeibull", "Cumulative distribution function of the Weibull distribution."},
    {"cdfZipf", "Cumulative distribution function of the Zipf distribution."},
    {"invBeta", "Quantile function (inverse CDF) of the beta distribution."},
    {"invBinomial", "Quantile function (inverse CDF) of the binomial distribution."},
    {"invChiSquare", "Quantile function (inverse CDF) of the chi-squared distribution."},
    {"invExp", "Quantile function (inverse CDF) of the exponential distribution."},
    {"invF", "Quantile function (inverse CDF) of the F distribution."},
    {"invGamma", "Quantile function (inverse CDF) of the gamma distribution."},
    {"invLogistic", "Quantile function (inverse CDF) of the logistic distribution."},
    {"invNormal", "Quantile function (inverse CDF) of the normal distribution."},
    {"invPoisson", "Quantile function (inverse CDF) of the Poisson distribution."},
    {"invStudent", "Quantile function (inverse CDF) of Student's t distribution."},
    {"invUniform", "Quantile function (inverse CDF) of the uniform distribution."},
    {"invWeibull", "Quantile function (inverse CDF) of the Weibull distribution."},
    {"normal", "Random draws from a normal distribution."},
    {"rand", "Random draws: integers below X, doubles below X, or elements of a vector."},
    {"randBeta", "Random draws from a beta distribution."},
    {"randBinomial", "Random draws from a binomial distribution."},
    {"randChiSquare", "Random draws from a chi-squared distribution."},
    {"randDiscrete", "Random draws of the elements of a vector with given probabilities."},
    {"randExp", "Random draws from an exponential distribution."},
    {"randF", "Random draws from an F distribution."},
    {"randGamma", "Random draws from a gamma distribution."},
    {"randLogistic", "Random draws from a logistic distribution."},
    {"randMultivariateNormal", "Random draws from a multivariate normal distribution as a matrix."},
    {"randNormal", "Random draws from a normal distribution."},
    {"randPoisson", "Random draws from a Poisson distribution."},
    {"randStudent", "Random draws from Student's t distribution."},
    {"randUniform", "Random draws from a uniform distribution."},
    {"randWeibull", "Random draws from a Weibull distribution."},
    {"sample", "Elements drawn without replacement: a count, or a fraction of them."},
    {"setRandomSeed", "Reseeds the random number generator of the session."},
    {"shuffle", "The elements in random order."},
    {"shuffle!", "Puts the elements in random order, in place."},
};

}  // namespace vlm::distributions_descriptions
