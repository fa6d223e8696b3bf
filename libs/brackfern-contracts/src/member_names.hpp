#pragma once

// The member names of one object as a reader meets them, to find a name that
// repeats an earlier one. The names are copied into one buffer; a few are
// compared one by one, more through a hash table keyed with random bytes, so
// that names chosen to share a hash cannot make the check quadratic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brackfern::detail {

class MemberNames {
 public:
  // Forgets every name; the buffers keep their capacity for the next object.
  void clear();

  // The next name is appended here (decoded) before add_appended() judges it.
  [[nodiscard]] std::string& appending();
  // Adds the name appended since the last add; false when the object already
  // has it (the repeated name then stays readable as last_appended() until
  // the next call).
  [[nodiscard]] bool add_appended();
  [[nodiscard]] std::string_view last_appended() const;

  // Adds `name`; false when the object already has it.
  [[nodiscard]] bool add(std::string_view name);

 private:
  [[nodiscard]] std::string_view name(std::size_t i) const;
  [[nodiscard]] std::uint64_t hash(std::string_view name) const;
  // Index into slots_ of `name`, or of the free slot where it belongs.
  [[nodiscard]] std::size_t slot_of(std::string_view name, std::uint64_t hash) const;
  void rebuild_slots(std::size_t capacity);

  std::string text_;                  // the names, one after another
  std::vector<std::size_t> ends_;     // where each name ends in text_
  std::vector<std::uint32_t> slots_;  // a name's index + 1, 0 for a free slot
  std::array<std::uint64_t, 2> key_{};
  bool keyed_ = false;
};

}  // namespace brackfern::detail
