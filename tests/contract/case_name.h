// What every contract suite shares: each row's test is named after the row.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace contract {

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace contract
