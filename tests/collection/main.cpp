// The collection tests' program. It is also its own tag worker: the
// collection starts workers by running /proc/self/exe as "velloran-tag-worker".
#include <gtest/gtest.h>

#include "collection/tag_worker.h"

int main(int argc, char** argv) {
    if (is_tag_worker(argv[0])) return run_tag_worker();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
