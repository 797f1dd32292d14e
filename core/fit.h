// The least-squares slope that every fit of log counts is made with.
#pragma once

#include <span>

// The least-squares slope of values[i] against i.
double simple_linear_regression(std::span<const double> values);
