// Names the cases of a parameterised test: a case type derives from
// NamedCase<itself>, its first field is the name, and the suite is
// instantiated with case_name. The test listing and ctest then show
// "SkinRoute/Decisions.GiveTheExpectedBytes/EmbeddedBeatsItsFile", and a
// failure names the case instead of dumping its bytes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

template <typename Case>
struct NamedCase {
    const char* name;

    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

inline constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };
