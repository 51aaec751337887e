// What every contract suite shares: each row's test is named after the row, and long
// texts are compared without printing them whole.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace contract {

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Compares two texts, a long one without printing it whole.
inline void ExpectSameText(const std::string& found, const std::string& expected) {
  EXPECT_TRUE(found == expected) << "expected " << expected.size() << " bytes \""
                                 << expected.substr(0, 80) << "\"..., found " << found.size()
                                 << " bytes \"" << found.substr(0, 80) << "\"...";
}

}  // namespace contract
