/*
 * Records the member names of one object in a single buffer and reports whether a new name repeats
 * one already seen. Up to 24 names are compared one by one. Past that, every name is indexed into
 * an open-addressed table whose entries are a name's index plus one, hashed with a key read from
 * the random source the first time it is needed. The key is kept through clear(). Callers either
 * add a finished name, or write one into appending() and then call add_appended().
 */
#include "member_names.hpp"

#include <brackfern/contracts/random.hpp>

#include <bit>
#include <cstring>
#include <span>

namespace brackfern::detail {

namespace {

// Objects with more names than this find repeats through the hash table.
constexpr std::size_t kCompareOneByOne = 24;
constexpr std::size_t kFirstSlots = 64;

// SipHash-1-3: a keyed hash whose collisions cannot be chosen without the key.
struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t siphash13(const std::array<std::uint64_t, 2>& key, std::string_view bytes) {
  SipState s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL, key[0] ^ 0x6c7967656e657261ULL,
             key[1] ^ 0x7465646279746573ULL};
  // Rounds the length down to a multiple of 8 so whole words are absorbed first; an 11-byte name
  // gives one word and three tail bytes.
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    std::memcpy(&m, bytes.data() + i, 8);
    s.absorb(m);
  }
  // The tail bytes fill the final word from its low end, and its top byte holds the length's low
  // eight bits.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
  }
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

void MemberNames::clear() {
  text_.clear();
  ends_.clear();
  slots_.clear();
}

std::string& MemberNames::appending() {
  // Drops a repeated name that add_appended() refused.
  text_.resize(ends_.empty() ? 0 : ends_.back());
  return text_;
}

std::string_view MemberNames::last_appended() const {
  return std::string_view(text_).substr(ends_.empty() ? 0 : ends_.back());
}

std::string_view MemberNames::name(std::size_t i) const {
  // Each name starts where the previous one ends: for "ab" then "c", text_ is "abc" and ends_ is
  // {2,3}, so name(1) is substr(2,1).
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

bool MemberNames::add(std::string_view name) {
  appending().append(name);
  return add_appended();
}

bool MemberNames::add_appended() {
  const std::string_view name = last_appended();
  if (slots_.empty()) {
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      if (this->name(i) == name) return false;
    }
    ends_.push_back(text_.size());
    // Adding the 25th name switches to hashing, and every name so far is indexed into 64 slots.
    if (ends_.size() > kCompareOneByOne) rebuild_slots(kFirstSlots);
    return true;
  }
  const std::size_t slot = slot_of(name, hash(name));
  // A taken slot can only hold this same name, since slot_of stops at a match or a free slot.
  if (slots_[slot] != 0) return false;
  ends_.push_back(text_.size());
  slots_[slot] = static_cast<std::uint32_t>(ends_.size());
  // Keeps at most half the slots used, so the probe in slot_of always finds a free slot; at 33
  // names 66 > 64 and the table grows to 128.
  if (ends_.size() * 2 > slots_.size()) rebuild_slots(slots_.size() * 2);
  return true;
}

std::uint64_t MemberNames::hash(std::string_view name) const {
  return siphash13(key_, name);
}

std::size_t MemberNames::slot_of(std::string_view name, std::uint64_t hash) const {
  // The slot count is 64 doubled some number of times, so masking reduces the hash modulo the
  // table size.
  const std::size_t mask = slots_.size() - 1;
  // The table has fewer slots than a size_t counts, so the masked hash fits one.
  for (auto slot = static_cast<std::size_t>(hash & mask);; slot = (slot + 1) & mask) {
    const std::uint32_t entry = slots_[slot];
    if (entry == 0 || this->name(entry - 1) == name) return slot;
  }
}

void MemberNames::rebuild_slots(std::size_t capacity) {
  if (!keyed_) {
    std::array<std::uint8_t, sizeof key_> bytes{};
    if (auto filled = fill_random(bytes); !filled) fatal_random_failure("reading JSON: ", filled.error());
    std::memcpy(key_.data(), bytes.data(), bytes.size());
    keyed_ = true;
  }
  // Every name is reinserted from ends_ into the new table, because its slots depend on the mask.
  slots_.assign(capacity, 0);
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    const std::string_view name = this->name(i);
    slots_[slot_of(name, hash(name))] = static_cast<std::uint32_t>(i + 1);
  }
}

}  // namespace brackfern::detail
