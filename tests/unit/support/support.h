// Shared helpers for the unit tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <jansson.h>

// A seeded generator; the seed comes from OREHOUND_TEST_SEED when set,
// else from the clock, and is printed so a failure can be replayed.
std::mt19937_64 &test_rng();

// Loads tests/vectors/NAME (a JSON file) and returns its "cases" array;
// the caller owns the returned reference. Fails the test when missing.
json_t *load_vector_cases(const std::string &name);

std::vector<unsigned char> from_hex(const std::string &hex);
std::string to_hex(const unsigned char *p, size_t len);
