#include <gtest/gtest.h>
TEST(Collection, Placeholder) {}
