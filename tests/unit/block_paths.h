// Runs a test suite once for each of the editor's block paths (memchr, SSE2,
// AVX2), so that one table checks every path that this build and processor
// have; a path that is missing here is reported as skipped, by name.
#pragma once

#include "text/block_scan.h"

#include <gtest/gtest.h>

#include <string>

// The fixture: selects the row's path before each test, and the build's own
// choice again after it.
class on_every_block_path : public ::testing::TestWithParam<block_path> {
  protected:
    void SetUp() override
    {
        if (!select_block_path(GetParam()))
            GTEST_SKIP() << "no such path in this build, or not on this processor";
    }
    void TearDown() override { select_block_path(block_path_unset); }
};

inline std::string block_path_name(const ::testing::TestParamInfo<block_path> &info)
{
    switch (info.param) {
    case block_path_memchr:
        return "memchr";
    case block_path_sse2:
        return "sse2";
    case block_path_avx2:
        return "avx2";
    default:
        return "unset";
    }
}

// Instantiates suite (a class derived from on_every_block_path) for every path.
#define VG_ON_EVERY_BLOCK_PATH(suite)                                                              \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        path, suite, ::testing::Values(block_path_memchr, block_path_sse2, block_path_avx2),       \
        block_path_name)
