#pragma once

// A helper the document readers of this library share.

#include <brackfern/contracts/json_read.hpp>

#include <expected>
#include <optional>
#include <utility>

namespace quillmere {

// A field reader that stores a successfully read value into `slot`.
template <class T, class Read>
auto store_into(std::optional<T>& slot, Read read) {
  return [&slot, read](brackfern::JsonSource& source) -> std::expected<void, brackfern::JsonError> {
    auto value = read(source);
    if (!value) return std::unexpected(std::move(value.error()));
    slot = std::move(*value);
    return {};
  };
}

}  // namespace quillmere
