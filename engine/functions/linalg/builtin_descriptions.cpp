// One-line descriptions of the linalg builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::linalg_descriptions {

// Pairs the name of each linalg builtin with a one-sentence help text, in a single namespace-scope
// constant that is set up during static initialisation, before any code here is called. The names
// are plain strings, so the compiler does not notice when one no longer matches the builtin it
// describes: renaming a builtin means changing its entry by hand. Entries stand in alphabetical
// order by name, which makes a missing or doubled one easy to spot, and each text ends with a full
// stop.
const FunctionDescriptions descriptions{
    {"cholesky", "Cholesky factor of a symmetric positive definite matrix."},
    {"concatMatrix", "Matrices of a tuple joined side by side or stacked."},
    {"det", "Determinant of a square matrix."},
    {"diag", "Diagonal matrix of a vector, or the diagonal of a matrix."},
    {"dot", "Inner product of vectors, or matrix product."},
    {"eig", "Eigenvalues and eigenvectors of a square matrix."},
    {"eye", "The n by n identity matrix."},
    {"flip", "Reverses a vector, or a matrix along rows, columns or both."},
    {"gram", "Gram matrix X'X of a matrix."},
    {"gramSchmidt", "Orthonormalises the columns of a matrix by Gram-Schmidt."},
    {"inverse", "Inverse of a square matrix."},
    {"lu", "LU decomposition with row pivoting."},
    {"norm", "Norm of a vector or matrix."},
    {"qr", "QR decomposition of a matrix."},
    {"repmat", "Matrix tiled a number of times in rows and columns."},
    {"reshape", "Vector as a matrix of given dimensions, or a matrix as a vector."},
    {"schur", "Schur decomposition of a square matrix."},
    {"solve", "Solves the linear system A X = B."},
    {"svd", "Singular value decomposition of a matrix."},
    {"tril", "Lower triangle of a matrix (elements above the k-th diagonal set to 0)."},
    {"triu", "Upper triangle of a matrix (elements below the k-th diagonal set to 0)."},
    {"vectorNorm", "p-norm of all elements, or of each column or row."},
};

}  // namespace vlm::linalg_descriptions
