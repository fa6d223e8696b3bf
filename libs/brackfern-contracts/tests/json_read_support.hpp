#pragma once

// Small helpers of the JSON reader's tests.

#include <brackfern/contracts/json_read.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

namespace brackfern::json_read_testing {

// `read` run on the text source of `text`, which must hold nothing more.
template <class Read>
auto on_text(std::string_view text, Read read) {
  return read_document_with(text, read);
}

inline void expect_error(const JsonError& error, std::string_view message, std::size_t line, std::size_t column) {
  EXPECT_EQ(error.message, message);
  EXPECT_EQ(error.line, line);
  EXPECT_EQ(error.column, column);
}

}  // namespace brackfern::json_read_testing
