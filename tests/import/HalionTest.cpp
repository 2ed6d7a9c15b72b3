#include <gtest/gtest.h>
TEST(Halion, Placeholder) {}
