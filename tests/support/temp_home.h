#pragma once
// Every test gets its own data folder (TIDEWICK_HOME), its own XDG folders and
// a clock set to a fixed local time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/clock.h"

namespace tw::test {

// Default moment of every test: 2026-03-15 10:00:00 Taipei time.
TimePoint default_test_time();

class TempHomeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& root() const { return root_; }
    // Writes a file below the test root (creating folders).
    void write_file(const std::filesystem::path& p, const std::string& data) const;
    static std::string read_file(const std::filesystem::path& p);

private:
    std::filesystem::path root_;
    std::filesystem::path home_;
};

}  // namespace tw::test
