// One-line descriptions of the ml builtins that this folder registers
// (FunctionDescriptions, engine/functions/registry.h): a builtin added here gets its
// line here too.
#include "engine/functions/registry.h"

namespace vlm::ml_descriptions {

// Pairs a builtin's name with one sentence of help text, in a single table built during static
// initialization. Nothing here registers or runs a builtin; the entries are plain data. The key
// has to be spelled exactly as the builtin is registered, letter case included, so renaming one
// means editing both places. Entries stand in alphabetical order by name, which makes a duplicate
// or a gap easy to spot when a line is added.
const FunctionDescriptions descriptions{
    {"adaBoostClassifier", "Trains an AdaBoost (SAMME) classifier of decision trees."},
    {"adaBoostRegressor", "Trains an AdaBoost.R2 regressor of decision trees."},
    {"elasticNetCV", "Elastic net regression with the penalty chosen by cross-validation."},
    {"gaussianNB", "Trains a Gaussian naive Bayes classifier."},
    {"glm", "Fits a generalized linear model by iteratively reweighted least squares."},
    {"gmm", "Fits a Gaussian mixture model by expectation maximization."},
    {"kmeans", "Clusters rows by k-means."},
    {"knn", "A k-nearest-neighbours classifier or regressor."},
    {"lassoCV", "Lasso regression with the penalty chosen by cross-validation."},
    {"loadModel", "Reads a model that saveModel wrote."},
    {"logisticRegression", "Fits a two-class logistic regression."},
    {"multinomialNB", "Trains a multinomial naive Bayes classifier."},
    {"pca", "Principal component analysis of table columns or a matrix."},
    {"predict", "Predictions of a trained model for the rows of X."},
    {"randomForestClassifier", "Trains a random forest classifier."},
    {"randomForestRegressor", "Trains a random forest regressor."},
    {"saveModel", "Writes a model to a file."},
};

}  // namespace vlm::ml_descriptions
